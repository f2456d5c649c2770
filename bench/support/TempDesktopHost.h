#pragma once
// The desktop host a game gets, on a fresh temporary data folder: benchmarks pay for
// the real preference and device-id files, as a game would. The folder goes when the
// object does.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <orb/platform/Host.h>

namespace ORB::Bench {

class TempDesktopHost {
  public:
    TempDesktopHost() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orb-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        host_ = std::make_shared<ORB::Platform::DesktopHost>(dir_);
        ORB::Platform::SetHost(host_);
    }
    ~TempDesktopHost() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDesktopHost(const TempDesktopHost&) = delete;
    TempDesktopHost& operator=(const TempDesktopHost&) = delete;
    const std::string& Dir() const { return dir_; }
    ORB::Platform::DesktopHost& Host() { return *host_; }

  private:
    std::string dir_;
    std::shared_ptr<ORB::Platform::DesktopHost> host_;
};

}  // namespace ORB::Bench
