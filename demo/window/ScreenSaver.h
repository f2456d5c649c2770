#pragma once
// The desktop's stand-in for a phone's "never sleep": the X11 screen saver's
// timer is reset now and then while the console runs. (Xlib stays in its own
// file: its macros clash with ordinary names.)
#include <chrono>

namespace ORB::Demo {

class ScreenSaverInhibitor {
  public:
    void Tick(bool neverSleep);

  private:
    std::chrono::steady_clock::time_point next_{};
};

}  // namespace ORB::Demo
