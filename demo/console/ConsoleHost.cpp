/*
 * Wraps another host: storage and identity calls pass straight through, while log lines are
 * masked, kept in a bounded ring and then sent to the echo or, without one, to the inner host. One
 * mutex guards the ring, the mask and the callbacks, but callbacks are copied under it and run
 * after it is released. Readers can poll by sequence number to fetch only newer lines.
 */
#include "console/ConsoleHost.h"

namespace ORB::Demo {

std::string LevelPrefix(Platform::LogLevel level) {
    switch (level) {
        case Platform::LogLevel::Warning:
            return "[Warning] ";
        case Platform::LogLevel::Error:
            return "[Error] ";
        case Platform::LogLevel::Info:
            break;
    }
    return "";
}

// A limit of 0 becomes 1, so the ring always has a slot to overwrite and the modulo in Log never
// divides by zero.
ConsoleHost::ConsoleHost(std::shared_ptr<Platform::Host> inner, std::size_t maxLines)
    : inner_(std::move(inner)), maxLines_(maxLines == 0 ? 1 : maxLines) {}

void ConsoleHost::SetEcho(Echo echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = std::move(echo);
}

void ConsoleHost::SetSecretsProvider(SecretsProvider provider, std::thread::id mainThread) {
    std::lock_guard<std::mutex> lock(mutex_);
    provider_ = std::move(provider);
    mainThread_ = mainThread;
}

void ConsoleHost::Log(Platform::LogLevel level, const std::string& line) {
    // A line logged while the provider runs uses the secrets known so far.
    static thread_local bool inProvider = false;
    SecretsProvider provider;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (provider_ && !inProvider && std::this_thread::get_id() == mainThread_) provider = provider_;
    }
    // Outside the lock: the provider reads SDK state, which only the main thread writes.
    std::vector<std::string> secrets;
    // Running this unlocked also lets the provider log: the nested Log call sees inProvider, skips
    // the provider and takes the mutex without deadlock.
    if (provider) {
        inProvider = true;
        secrets = provider();
        inProvider = false;
    }

    Echo echo;
    std::string masked;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (provider) mask_.SetSecrets(std::move(secrets));
        masked = mask_.Apply(line);
        // With maxLines_ 3 and A, B, C stored, D overwrites slot 0 and first_ becomes 1, so
        // reading from first_ gives B, C, D.
        if (lines_.size() < maxLines_) {
            lines_.push_back({level, masked});
        } else {
            lines_[first_] = {level, masked};
            first_ = (first_ + 1) % maxLines_;
        }
        ++total_;
        echo = echo_;
    }
    if (echo) {
        echo(level, masked);
    } else if (inner_) {
        inner_->Log(level, masked);
    }
}

std::vector<LogLine> ConsoleHost::Lines() const {
    return LinesSince(0);
}

std::uint64_t ConsoleHost::TotalLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

std::vector<LogLine> ConsoleHost::LinesSince(std::uint64_t from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sequence number of the oldest kept line: after 8 lines with 3 kept it is 5, so from = 6
    // starts one slot past first_. While nothing is kept the loop does not run, so the modulo by
    // lines_.size() is never reached.
    const std::uint64_t oldest = total_ - lines_.size();
    if (from < oldest) from = oldest;
    std::vector<LogLine> out;
    for (std::uint64_t seq = from; seq < total_; ++seq) {
        out.push_back(lines_[(first_ + static_cast<std::size_t>(seq - oldest)) % lines_.size()]);
    }
    return out;
}

bool ConsoleHost::HasPreference(const std::string& key) {
    return inner_->HasPreference(key);
}
std::string ConsoleHost::GetPreference(const std::string& key, const std::string& fallback) {
    return inner_->GetPreference(key, fallback);
}
void ConsoleHost::SetPreference(const std::string& key, const std::string& value) {
    inner_->SetPreference(key, value);
}
void ConsoleHost::DeletePreference(const std::string& key) {
    inner_->DeletePreference(key);
}
void ConsoleHost::SavePreferences() {
    inner_->SavePreferences();
}
std::string ConsoleHost::PersistentDataPath() {
    return inner_->PersistentDataPath();
}
std::string ConsoleHost::DeviceUniqueIdentifier() {
    return inner_->DeviceUniqueIdentifier();
}

}  // namespace ORB::Demo
