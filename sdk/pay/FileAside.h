#pragma once
// Keeps a file that exists but cannot be read or parsed beside its place instead of
// letting the next write replace it: renamed to path + ".unreadable-" + UTC time.
#include <string>

namespace ORB::Internal {

// True when the file was moved (the move is logged, with why); false when it could
// not be, and then nothing may be written in its place.
bool MoveAside(const std::string& path, const std::string& what, const std::string& why);

}  // namespace ORB::Internal
