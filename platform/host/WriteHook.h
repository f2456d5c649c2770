#pragma once
// The crash tests' hook into WriteFileAtomically (not installed): called at each step
// of a write, after every chunk that reached the temporary file and before and after
// the rename, so a test can kill the process at exactly that point.
#include <cstddef>
#include <functional>
#include <string>

namespace ORB::Platform {

enum class WriteStage { ChunkWritten, BeforeRename, AfterRename };
using WriteHook = std::function<void(WriteStage stage, std::size_t written, std::size_t total)>;
// An empty hook switches it off; the process reset does too.
void SetWriteHookForTesting(WriteHook hook);

// A broken or full disk on demand (root ignores file modes, so a test cannot make a real
// write fail). Asked once per write with the file's path; a failure with an errno makes
// that write fail at its stage as the disk would: ChunkWritten as the data's write()
// (ENOSPC: the disk is full), BeforeRename as the fsync (EIO). The write then fails like
// a real one: the old file stays, no temporary is left. AfterRename or errno 0: no fault.
struct WriteFailure {
    WriteStage stage = WriteStage::ChunkWritten;
    int error = 0;
};
using WriteFault = std::function<WriteFailure(const std::string& path)>;
// An empty function switches it off; the process reset does too.
void SetWriteFaultForTesting(WriteFault fault);

}  // namespace ORB::Platform
