#pragma once
// The game's facilities in memory and a silent log: benchmarks measure the SDK, not
// a disk or a log sink.
#include <map>
#include <string>

#include <orb/platform/Host.h>

namespace ORB::Bench {

class MemoryHost : public ORB::Platform::Host {
  public:
    void Log(ORB::Platform::LogLevel, const std::string&) override {}
    bool HasPreference(const std::string& key) override { return prefs_.count(key) != 0; }
    std::string GetPreference(const std::string& key, const std::string& fallback) override {
        auto it = prefs_.find(key);
        return it == prefs_.end() ? fallback : it->second;
    }
    void SetPreference(const std::string& key, const std::string& value) override { prefs_[key] = value; }
    void DeletePreference(const std::string& key) override { prefs_.erase(key); }
    void SavePreferences() override {}
    std::string PersistentDataPath() override { return "/tmp"; }
    std::string DeviceUniqueIdentifier() override { return "BENCH_DEVICE"; }

  private:
    std::map<std::string, std::string> prefs_;
};

}  // namespace ORB::Bench
