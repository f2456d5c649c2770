#include "sdk/pay/FileAside.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include <orb/platform/Clock.h>
#include <orb/platform/Log.h>

namespace ORB::PayInternal {
namespace {

std::string TimeSuffix() {
    const std::time_t t = std::chrono::system_clock::to_time_t(Platform::GetClock().Now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool MoveAside(const std::string& path, const std::string& what, const std::string& why) {
    const std::string base = path + ".unreadable-" + TimeSuffix();
    std::string aside = base;
    for (int n = 1; Exists(aside); ++n) aside = base + "-" + std::to_string(n);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        Log::Error(what + " unreadable (" + why + ") and not moved aside: " + std::strerror(errno) +
                   "; it is not written");
        return false;
    }
    Log::Error(what + " unreadable (" + why + "); kept as " + aside);
    return true;
}

}  // namespace ORB::PayInternal
