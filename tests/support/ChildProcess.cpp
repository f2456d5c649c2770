#include "support/ChildProcess.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "TestEmulator.h"

namespace ORB::Test {

const std::vector<std::string>& Emulator() {
    // A CMake list (the build's CMAKE_CROSSCOMPILING_EMULATOR), empty on a native build.
    static const std::vector<std::string> emulator = [] {
        std::vector<std::string> parts;
        const std::string list = ORB_TEST_EMULATOR;
        std::string::size_type start = 0;
        while (start < list.size()) {
            const auto end = list.find(';', start);
            parts.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return parts;
    }();
    return emulator;
}

std::vector<std::string> TargetCommand(std::vector<std::string> argv) {
    argv.insert(argv.begin(), Emulator().begin(), Emulator().end());
    return argv;
}

std::string SelfPath() {
    // Under qemu-user this names the emulated program, not the emulator.
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(path, static_cast<std::size_t>(n));
}

SelfExec::SelfExec(const std::vector<std::string>& args) {
    argv_ = {SelfPath()};
    argv_.insert(argv_.end(), args.begin(), args.end());
    argv_ = TargetCommand(std::move(argv_));
    for (auto& a : argv_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
}

void SelfExec::Exec(int failure) const noexcept {
    ::execv(pointers_[0], pointers_.data());
    ::_exit(failure);
}

}  // namespace ORB::Test
