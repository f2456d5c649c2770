#pragma once
// LogCapture: while it lives, the SDK's host is a recording host. Every log line is
// kept with its level (and still echoed to stderr unless echo is false); preferences,
// the data path and the device id go to a DesktopHost on a private temporary folder,
// so tests never touch the user's real files. The previous host comes back when it
// goes out of scope. Thread-safe: lines may come from timer or HTTP threads.
//
//   ORB::Test::LogCapture log;
//   ... code under test ...
//   EXPECT_TRUE(log.Contains("SetAuth2Info is null"));            // one whole line
//   EXPECT_TRUE(log.Contains("SetAuth2Info is null", Level::Error)); // ... at that level
//   EXPECT_TRUE(log.AnyLineContains("V3SDKError"));               // part of a line
//   EXPECT_FALSE(log.AnyLineContains(secretToken));               // secrets never logged
//   log.Lines(); log.Lines(Level::Warning); log.Count(Level::Error); log.Clear();
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/Host.h>

#include "support/TempDir.h"

namespace ORB::Test {

class LogCapture {
  public:
    using Level = Platform::LogLevel;
    struct Line {
        Level level;
        std::string text;
    };

    explicit LogCapture(bool echo = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, in order (optionally only those of one level).
    std::vector<Line> Lines() const;
    std::vector<std::string> Lines(Level level) const;
    // Some line equals text exactly (and has that level, when given).
    bool Contains(const std::string& text, std::optional<Level> level = std::nullopt) const;
    // Some line holds fragment anywhere (and has that level, when given).
    bool AnyLineContains(const std::string& fragment, std::optional<Level> level = std::nullopt) const;
    std::size_t Count(std::optional<Level> level = std::nullopt) const;
    void Clear();
    // The folder the capturing host keeps preferences and the device id in.
    std::string DataPath() const;

    class RecordingHost;

  private:
    TempDir dir_;  // before host_: the folder exists while the host is made
    std::shared_ptr<RecordingHost> host_;
    std::shared_ptr<Platform::Host> previous_;
};

}  // namespace ORB::Test
