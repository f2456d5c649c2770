/*
 * Builds the command line and environment for running this test program again, then starts it in
 * place of the process or as a child. The SelfExec constructor does all the work that allocates
 * and leaves two null-terminated pointer arrays. Exec() and Spawn() only read them, so one object
 * can start several children.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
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
        // "a;-b;c" gives three parts. An empty part in the middle is kept, while a ';' at the very
        // end adds nothing.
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
    // readlink() writes no terminating zero, so the length has to come from n.
    return std::string(path, static_cast<std::size_t>(n));
}

SelfExec::SelfExec(const std::vector<std::string>& args, const Environment& env) {
    argv_ = {SelfPath()};
    argv_.insert(argv_.end(), args.begin(), args.end());
    argv_ = TargetCommand(std::move(argv_));
    // Pointers are taken only once argv_ is complete: a growing vector moves its strings, and
    // short strings may hold their characters inside the object.
    for (auto& a : argv_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);

    // The '=' is part of the comparison, so overriding "PATH" does not also drop "PATH_EXTRA=1".
    auto overridden = [&env](const std::string& entry) {
        for (const auto& [name, value] : env)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e)) env_.emplace_back(*e);
    for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
    for (auto& e : env_) envPointers_.push_back(e.data());
    envPointers_.push_back(nullptr);
}

void SelfExec::Exec(int failure) const noexcept {
    ::execve(pointers_[0], pointers_.data(), envPointers_.data());
    ::_exit(failure);
}

pid_t SelfExec::Spawn(bool quiet) const {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (quiet) ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // No PATH search happens here, so the first element, the emulator if there is one, must be a
    // usable path. Errors come back as the return value, and pid means nothing then.
    const int error =
        ::posix_spawn(&pid, pointers_[0], &actions, nullptr, pointers_.data(), envPointers_.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace ORB::Test
