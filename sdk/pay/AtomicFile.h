#pragma once
// Whole-file replacement that a crash cannot tear: the text goes to a temporary file
// in the same folder, is flushed to the disk, and is then renamed over the old file.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ORB::PayFiles {

// Replaces the file at path by text. Returns "" on success, otherwise the reason;
// the old file is then untouched and no temporary file is left behind.
std::string WriteFileAtomically(const std::string& path, const std::string& text);

// The whole file as text; nullopt when it does not exist. Throws std::runtime_error
// when it exists but cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Crash tests only: called at each step of a write (after every chunk written to the
// temporary file, before and after the rename).
enum class WriteStage { ChunkWritten, BeforeRename, AfterRename };
using WriteHook = std::function<void(WriteStage stage, std::size_t written, std::size_t total)>;
void SetWriteHookForTesting(WriteHook hook);

}  // namespace ORB::PayFiles
