#pragma once
// A host for the fuzz targets: no log output (a fuzzer runs millions of inputs),
// preferences in memory, files under one scratch folder in RAM when there is one.
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/Host.h>

namespace ORB::Fuzz {

class QuietHost : public Platform::Host {
  public:
    QuietHost() {
        const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir_ = base + "/orb-fuzz-" + std::to_string(::getpid());
        Platform::EnsureDirectory(dir_);
    }
    void Log(Platform::LogLevel, const std::string&) override {}
    bool HasPreference(const std::string& key) override { return prefs_.count(key) != 0; }
    std::string GetPreference(const std::string& key, const std::string& fallback) override {
        auto it = prefs_.find(key);
        return it == prefs_.end() ? fallback : it->second;
    }
    void SetPreference(const std::string& key, const std::string& value) override { prefs_[key] = value; }
    void DeletePreference(const std::string& key) override { prefs_.erase(key); }
    void SavePreferences() override {}
    std::string PersistentDataPath() override { return dir_; }
    std::string DeviceUniqueIdentifier() override { return "0123456789abcdef0123456789abcdef"; }

  private:
    std::string dir_;
    std::map<std::string, std::string> prefs_;
};

// Installs the quiet host once per process; returns it.
inline QuietHost& InstallQuietHost() {
    static auto host = [] {
        auto h = std::make_shared<QuietHost>();
        Platform::SetHost(h);
        return h;
    }();
    return *host;
}

}  // namespace ORB::Fuzz
