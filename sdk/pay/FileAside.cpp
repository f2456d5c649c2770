/*
 * Renames an unreadable file to a free name stamped with the clock's current second, and logs the
 * outcome either way.
 */
#include "sdk/pay/FileAside.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <orb/platform/Clock.h>
#include <orb/platform/Log.h>

#include "platform/UtcTime.h"

namespace ORB::Internal {
namespace {

std::string TimeSuffix() {
    const auto now = std::chrono::floor<std::chrono::seconds>(Platform::GetClock().Now().time_since_epoch());
    return Platform::UtcText(now.count(), Platform::UtcLayout::Compact);
}

// lstat() does not follow links, so a dangling link also counts as a taken name.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool MoveAside(const std::string& path, const std::string& what, const std::string& why) {
    const std::string base = path + ".unreadable-" + TimeSuffix();
    std::string aside = base;
    // rename() silently replaces an existing target, so a taken name must be skipped: a second
    // file in the same second gets "-1", a third "-2".
    for (int n = 1; Exists(aside); ++n) aside = base + "-" + std::to_string(n);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        Log::Error(what + " unreadable (" + why + ") and not moved aside: " + std::strerror(errno) +
                   "; it is not written");
        return false;
    }
    Log::Error(what + " unreadable (" + why + "); kept as " + aside);
    return true;
}

}  // namespace ORB::Internal
