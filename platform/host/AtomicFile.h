#pragma once
// Whole-file reads and crash-safe writes for every file the SDK keeps on the device.
// A write goes to a temporary file in the same folder, is flushed to the disk and then
// renamed over the old file, so a crash or power loss leaves the old or the new
// content, never a torn file.
#include <optional>
#include <string>

namespace ORB::Platform {

// Replaces the file's content. False (the old file untouched) when any step fails;
// error then says why.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error = nullptr);

// Creates the file with this content only when it does not exist yet (the first of
// several writers wins). True when this call created it.
bool CreateFileExclusively(const std::string& path, const std::string& content, std::string* error = nullptr);

// The file's whole content; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Creates the folder and its parents; true when it exists afterwards.
bool EnsureDirectory(const std::string& path);

}  // namespace ORB::Platform
