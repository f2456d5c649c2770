#pragma once
/// @file
/// Keeps the account and character tokens fresh while a character is selected: every
/// hour the account token is refreshed, then the character token is fetched again.
/// Started by a successful SDKAuth::SetCharacterInfo, stopped at the start of the next
/// one and when the application quits. Reports nothing to the game.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <orb/core/V3Events.h>

namespace ORB {
namespace Platform {
class IntervalTimer;
}

/// Keeps the session's tokens fresh: an hourly timer whose tick (posted to the main
/// thread) refreshes the account token and then the character token. Started by
/// character selection; stopped by "OnApplicationQuit".
class SDKAuthRefreshManager {
  public:
    /// The one manager, created on first use.
    static SDKAuthRefreshManager& Manager();

    /// Main thread. A running timer keeps its cycle; a stopped one starts a full interval.
    static void Start();
    /// Main thread. Stops the timer; nothing more is refreshed.
    static void Stop();

    /// Trace lines "[SDKAuthRefreshManager] : ..." (never token values); off.
    static inline std::atomic<bool> enableLog{false};
    /// Milliseconds between refreshes: one hour, the longest interval; each game's
    /// intervals are drawn a little shorter (never longer), so a fleet spreads out.
    static constexpr int refreshInterval = 3600000;

    /// True once the manager has been started.
    bool isInit() const { return isInit_; }
    /// True while the timer runs.
    bool IsRunning() const { return running_; }

    SDKAuthRefreshManager(const SDKAuthRefreshManager&) = delete;
    SDKAuthRefreshManager& operator=(const SDKAuthRefreshManager&) = delete;

  private:
    SDKAuthRefreshManager();
    ~SDKAuthRefreshManager();

    void PrivateStart();
    void PrivateStop();
    /// The timer tick (timer worker thread): posts the refresh to the main thread.
    void RefreshToken(std::uint64_t cycle);
    void RefreshTokenOnMainThread();
    void SendRefresh();
    void RetrySoonAfterPassingFailure();
    void RefreshTokenCallback(bool success, const std::string& message,
                              const std::optional<std::string>& data);
    void RefreshCharacterToken();
    void RefreshCharacterTokenCallback(bool success, const std::string& message,
                                       const std::optional<std::string>& data);
    static void Log(const std::string& message);
    static void OnApplicationQuit(const std::optional<V3EventArgs>& args);

    bool isInit_ = false;
    bool running_ = false;
    /// Counts the timer's (re)starts and stops, so that a tick posted before a stop
    /// does not run after it.
    std::uint64_t cycle_ = 0;
    // A refusal's Retry-After: no refresh goes out before this (main thread).
    std::chrono::system_clock::time_point notBefore_{};
    bool deferred_ = false;  // a tick's refresh waits for notBefore_
    // Passing failures in a row (no answer, a cut-off one, 5xx, 429) and whether their
    // quick retry is due (main thread).
    int passingFailures_ = 0;
    bool retryPending_ = false;
    std::unique_ptr<Platform::IntervalTimer> refreshTokenTimer;

    friend struct SDKAuthRefreshManagerInternal;
};

}  // namespace ORB
