#pragma once
// The console's engine host: preferences, data path and device id come from a
// DesktopHost; every log line (the console's and the SDK's) is masked, kept for
// the window's log pane and echoed (to stdout in scripted mode, else to the
// desktop host's stderr sink).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orb/platform/Host.h>

#include "console/LogMask.h"

namespace ORB::Demo {

struct LogLine {
    Platform::LogLevel level;
    std::string text;
};

class ConsoleHost : public Platform::Host {
  public:
    using Echo = std::function<void(Platform::LogLevel, const std::string&)>;
    using SecretsProvider = std::function<std::vector<std::string>()>;

    explicit ConsoleHost(std::shared_ptr<Platform::Host> inner, std::size_t maxLines = 5000);

    // Where each (masked) line goes besides the pane; empty: the inner host's log.
    void SetEcho(Echo echo);
    // Called on the main thread before each line is masked, so a token is masked
    // even in the line logged right after it arrived. Other threads use the
    // values of the last main-thread call.
    void SetSecretsProvider(SecretsProvider provider,
                            std::thread::id mainThread = std::this_thread::get_id());

    // Lines kept so far (the oldest dropped beyond maxLines); `total` counts every line ever written.
    std::vector<LogLine> Lines() const;
    std::uint64_t TotalLines() const;
    // Lines with sequence number >= from (0-based over all lines ever written) still kept.
    std::vector<LogLine> LinesSince(std::uint64_t from) const;

    void Log(Platform::LogLevel level, const std::string& line) override;
    bool HasPreference(const std::string& key) override;
    std::string GetPreference(const std::string& key, const std::string& fallback = "") override;
    void SetPreference(const std::string& key, const std::string& value) override;
    void DeletePreference(const std::string& key) override;
    void SavePreferences() override;
    std::string PersistentDataPath() override;
    std::string DeviceUniqueIdentifier() override;

  private:
    std::shared_ptr<Platform::Host> inner_;
    const std::size_t maxLines_;

    mutable std::mutex mutex_;
    Echo echo_;
    SecretsProvider provider_;
    std::thread::id mainThread_;
    LogMask mask_;
    std::vector<LogLine> lines_;  // ring of at most maxLines_, oldest at first_
    std::size_t first_ = 0;
    std::uint64_t total_ = 0;
};

// "[Warning] " / "[Error] " before lines of those levels, nothing for information.
std::string LevelPrefix(Platform::LogLevel level);

}  // namespace ORB::Demo
