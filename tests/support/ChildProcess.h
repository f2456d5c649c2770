#pragma once
// Starting programs of this build from a test. On a cross build the test programs run
// under an emulator (qemu-user; CTest starts them through it), and the kernel cannot
// start an ARM program by itself, so a child program of this build is started through
// the same emulator. On a native build the commands are the program itself.
//
//   RunProcess(TargetCommand({ORB_PAYFILE_TOOL, "dump", file}));   // a tool of the build
//
//   const SelfExec child({"--gtest_filter=Crash.DISABLED_Child"},    // before fork()
//                        {{"ORB_CHILD_DIR", dir}});
//   if (::fork() == 0) child.Exec();                                 // this program afresh
//   const pid_t pid = SelfExec({"--gtest_filter=Game.*"}).Spawn();   // same, no fork()
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace ORB::Test {

// The emulator and its arguments the test programs of this build run under; empty on
// a native build.
const std::vector<std::string>& Emulator();

// argv of a program built for the target, as the command that runs it here.
std::vector<std::string> TargetCommand(std::vector<std::string> argv);

// The running test program's own file.
std::string SelfPath();

// This test program started afresh with the given arguments (after argv[0]) and this
// process's environment with `env` set on top. Made before fork(), so the child only
// calls execve(): after a fork of a threaded process anything that may allocate or lock
// (setenv() included) can hang the child on a lock another thread held at the fork.
class SelfExec {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    explicit SelfExec(const std::vector<std::string>& args, const Environment& env = {});
    SelfExec(const SelfExec&) = delete;
    SelfExec& operator=(const SelfExec&) = delete;

    // Replaces the process; if that fails, ends it with exit code `failure`.
    [[noreturn]] void Exec(int failure = 127) const noexcept;

    // Starts it as a child with posix_spawn() and returns its pid (-1 on failure);
    // `quiet` sends its stdout to /dev/null. No fork() of this threaded process runs,
    // so a child cannot stop on a lock (the allocator's, a sanitizer's) a thread of
    // this one held at the fork. For a child that needs no set-up before it starts.
    pid_t Spawn(bool quiet = false) const;

  private:
    std::vector<std::string> argv_;
    std::vector<char*> pointers_;
    std::vector<std::string> env_;
    std::vector<char*> envPointers_;
};

}  // namespace ORB::Test
