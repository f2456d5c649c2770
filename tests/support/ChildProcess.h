#pragma once
// Starting programs of this build from a test. On a cross build the test programs run
// under an emulator (qemu-user; CTest starts them through it), and the kernel cannot
// start an ARM program by itself, so a child program of this build is started through
// the same emulator. On a native build the commands are the program itself.
//
//   RunProcess(TargetCommand({ORB_PAYFILE_TOOL, "dump", file}));   // a tool of the build
//
//   const SelfExec child({"--gtest_filter=Crash.DISABLED_Child"});  // before fork()
//   if (::fork() == 0) child.Exec();                                 // this program afresh
#include <string>
#include <vector>

namespace ORB::Test {

// The emulator and its arguments the test programs of this build run under; empty on
// a native build.
const std::vector<std::string>& Emulator();

// argv of a program built for the target, as the command that runs it here.
std::vector<std::string> TargetCommand(std::vector<std::string> argv);

// The running test program's own file.
std::string SelfPath();

// This test program started afresh with the given arguments (after argv[0]). Made
// before fork(), so the child only calls execv(), which is safe after a fork of a
// threaded process.
class SelfExec {
  public:
    explicit SelfExec(const std::vector<std::string>& args);
    SelfExec(const SelfExec&) = delete;
    SelfExec& operator=(const SelfExec&) = delete;

    // Replaces the process; if that fails, ends it with exit code `failure`.
    [[noreturn]] void Exec(int failure = 127) const noexcept;

  private:
    std::vector<std::string> argv_;
    std::vector<char*> pointers_;
};

}  // namespace ORB::Test
