#pragma once
/// @file
/// Whole-file reads and crash-safe writes for every file the SDK keeps on the device.
/// A write goes to a temporary file in the same folder, is flushed to the disk and then
/// renamed over the old file, so a crash or power loss leaves the old or the new
/// content, never a torn file.
#include <cstddef>
#include <optional>
#include <string>

namespace ORB::Platform {

/// Replaces the file's content. False (the old file untouched, no temporary left) when
/// any step fails; error then says why.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error = nullptr);

/// Creates the file with this content only when it does not exist yet (the first of
/// several writers wins). True when this call created it. The complete content appears
/// under the name or nothing does; with durable false nothing is flushed to the disk
/// (no fsync: the caller makes it durable later, say by a WriteFileAtomically of the
/// same content on the writer thread).
bool CreateFileExclusively(const std::string& path, const std::string& content, std::string* error = nullptr,
                           bool durable = true);

/// Moves a file that cannot be used out of the way, keeping it beside the old name:
/// path + ".damaged-" + the UTC time (YYYYMMDDTHHMMSSZ), with "-2", "-3", ... when that
/// name is taken. Returns the new name; "" (error set) when it could not be moved, in
/// which case nothing may be written in its place.
std::string MoveAside(const std::string& path, std::string* error = nullptr);

/// The file's whole content; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

/// The same, for callers that must not mistake a file they cannot read for one that is
/// not there (and then replace it): a missing file is Missing, any other failure Failed.
enum class ReadStatus { Ok, Missing, Failed };
/// A read file.
struct FileContent {
    /// What the read found.
    ReadStatus status = ReadStatus::Missing;
    std::string content;  ///< Ok only
    std::string error;    ///< Failed only
};
/// Reads path whole.
FileContent ReadFile(const std::string& path);

/// Creates the folder and its parents; true when it exists afterwards.
bool EnsureDirectory(const std::string& path);

}  // namespace ORB::Platform
