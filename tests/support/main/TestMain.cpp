// The main() of every test program: GoogleTest's own, except that on a cross build the
// command line GoogleTest keeps starts with the emulator. Death tests in the
// "threadsafe" style start the program again from that command (execv of its first
// word), and the kernel cannot start an ARM program without the emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"

int main(int argc, char** argv) {
    std::vector<std::string> command(argv, argv + argc);
    if (!ORB::Test::Emulator().empty() && argc > 0) {
        command[0] = ORB::Test::SelfPath();
        command = ORB::Test::TargetCommand(std::move(command));
    }
    std::vector<char*> args;
    for (auto& word : command) args.push_back(word.data());
    args.push_back(nullptr);
    int count = static_cast<int>(command.size());
    ::testing::InitGoogleTest(&count, args.data());
    return RUN_ALL_TESTS();
}
