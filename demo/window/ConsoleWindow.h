#pragma once
#include "console/Options.h"

namespace ORB::Demo {

// The console in a Dear ImGui window on GLFW + OpenGL 3; runs until the window
// closes (or, with a script and a screenshot, until the script has finished and
// the picture is saved). Returns the exit status.
int RunWindow(const Options& options);

}  // namespace ORB::Demo
