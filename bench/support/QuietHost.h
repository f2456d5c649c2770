#pragma once
// The desktop host on a given data folder with its log lines dropped: the pay
// benchmarks switch folders per size and would otherwise time the log sink.
#include <string>

#include <orb/platform/Host.h>

namespace ORB::Bench {

class QuietHost : public ORB::Platform::DesktopHost {
  public:
    explicit QuietHost(const std::string& dir) : DesktopHost(dir), dir_(dir) {}
    std::string PersistentDataPath() override { return dir_; }
    void Log(ORB::Platform::LogLevel, const std::string&) override {}

  private:
    std::string dir_;
};

}  // namespace ORB::Bench
