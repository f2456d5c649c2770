// orb-demo: the ORB SDK's test console, as a window or as a scripted session.
#include <iostream>
#include <string>
#include <vector>

#include "ConsoleWindow.h"
#include "console/Options.h"
#include "console/Session.h"

int main(int argc, char** argv) {
    using namespace ORB::Demo;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ParseOptions(args, &error);
    if (!options) {
        std::cerr << "orb-demo: " << error << "\n\n" << Usage();
        return kExitUsage;
    }
    if (options->help) {
        std::cout << Usage();
        return kExitOk;
    }
    return options->Windowed() ? RunWindow(*options) : RunHeadless(*options);
}
