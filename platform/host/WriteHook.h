#pragma once
// The crash tests' hook into WriteFileAtomically (not installed): called at each step
// of a write, after every chunk that reached the temporary file and before and after
// the rename, so a test can kill the process at exactly that point.
#include <cstddef>
#include <functional>

namespace ORB::Platform {

enum class WriteStage { ChunkWritten, BeforeRename, AfterRename };
using WriteHook = std::function<void(WriteStage stage, std::size_t written, std::size_t total)>;
// An empty hook switches it off; the process reset does too.
void SetWriteHookForTesting(WriteHook hook);

}  // namespace ORB::Platform
