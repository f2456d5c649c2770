/*
 * Replaces the SDK's host with one that stores log lines in memory and hands everything else to a
 * DesktopHost. LogCapture installs it on construction and restores the earlier host on
 * destruction. Lines come in through RecordingHost::Log, and the queries search a copy from
 * Snapshot(), so logging threads are not held up while text is compared.
 */
#include "support/LogCapture.h"

#include <cstdio>
#include <mutex>

#include <orb/platform/FileWriter.h>

#include "support/TempDir.h"

namespace ORB::Test {

class LogCapture::RecordingHost : public Platform::Host {
  public:
    RecordingHost(bool echo, const std::string& dir) : echo_(echo), dir_(dir), files_(dir) {}

    void Log(Level level, const std::string& line) override {
        {
            // The lock covers only the store and not the echo, so with several threads stderr may
            // show lines in another order than Lines() does.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({level, line});
        }
        if (echo_) {
            // The level's number is the index, so the names must follow the enum's order, and a
            // new level needs an entry here.
            static const char* const names[] = {"I", "W", "E"};
            std::fprintf(stderr, "[log %s] %s\n", names[static_cast<int>(level)], line.c_str());
        }
    }
    bool HasPreference(const std::string& key) override { return files_.HasPreference(key); }
    std::string GetPreference(const std::string& key, const std::string& fallback) override {
        return files_.GetPreference(key, fallback);
    }
    void SetPreference(const std::string& key, const std::string& value) override {
        files_.SetPreference(key, value);
    }
    void DeletePreference(const std::string& key) override { files_.DeletePreference(key); }
    void SavePreferences() override { files_.SavePreferences(); }
    std::string PersistentDataPath() override { return files_.PersistentDataPath(); }
    std::string DeviceUniqueIdentifier() override { return files_.DeviceUniqueIdentifier(); }

    std::vector<Line> Snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    std::string Dir() const { return dir_; }

  private:
    const bool echo_;
    const std::string dir_;
    Platform::DesktopHost files_;
    // Guards lines_ only; calls to files_ are made without it. Mutable so that the const
    // Snapshot() can lock it.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

LogCapture::LogCapture(bool echo)
    : host_(std::make_shared<RecordingHost>(echo, dir_.Path())), previous_(Platform::CurrentHost()) {
    Platform::SetHost(host_);
}

LogCapture::~LogCapture() {
    // Nested captures must end in reverse order, or this would put back the host of a capture that
    // has already ended.
    Platform::SetHost(previous_);
    // Queued saves land before the folder goes.
    Platform::FileWriter::Flush();
    // The host object itself stays alive (a thread may still be logging through it);
    // its lines and folder go now.
    host_->Clear();
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    return host_->Snapshot();
}

std::vector<std::string> LogCapture::Lines(Level level) const {
    std::vector<std::string> out;
    for (const auto& l : host_->Snapshot())
        if (l.level == level) out.push_back(l.text);
    return out;
}

// Without a level, a match at any level counts.
bool LogCapture::Contains(const std::string& text, std::optional<Level> level) const {
    for (const auto& l : host_->Snapshot())
        if (l.text == text && (!level || l.level == *level)) return true;
    return false;
}

// An empty fragment matches every line, so the call then only tells whether a line of that level
// exists.
bool LogCapture::AnyLineContains(const std::string& fragment, std::optional<Level> level) const {
    for (const auto& l : host_->Snapshot())
        if (l.text.find(fragment) != std::string::npos && (!level || l.level == *level)) return true;
    return false;
}

std::size_t LogCapture::Count(std::optional<Level> level) const {
    std::size_t n = 0;
    for (const auto& l : host_->Snapshot())
        if (!level || l.level == *level) ++n;
    return n;
}

void LogCapture::Clear() {
    host_->Clear();
}

std::string LogCapture::DataPath() const {
    return host_->Dir();
}

}  // namespace ORB::Test
