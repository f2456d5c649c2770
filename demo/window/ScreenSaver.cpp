/*
 * Repeated Tick calls restart X11's idle countdown, at most once per 30 seconds.
 */
#include "ScreenSaver.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>

namespace ORB::Demo {

void ScreenSaverInhibitor::Tick(bool neverSleep) {
    if (!neverSleep) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::seconds(30);
    // Without an X11 display this does nothing, and next_ still delays the retry.
    if (Display* display = glfwGetX11Display()) XResetScreenSaver(display);
}

}  // namespace ORB::Demo
