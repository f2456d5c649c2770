#include <orb/auth/SDKAuthRefreshManager.h>

#include <chrono>
#include <memory>

#include <orb/auth/SDKAuthImplement.h>
#include <orb/auth/SDKGateway.h>
#include <orb/core/SDKCore.h>
#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Clock.h>
#include <orb/platform/Json.h>
#include <orb/platform/Log.h>
#include <orb/platform/Timers.h>

#include "platform/ProcessWide.h"
#include "sdk/auth/AuthText.h"
#include "sdk/auth/SDKAuthInternal.h"
#include "sdk/auth/SDKGatewayInternal.h"
#include "sdk/core/Http2Internal.h"
#include "sdk/core/RetryPolicy.h"
#include "sdk/core/SDKCoreInternal.h"

namespace ORB {

namespace {
const char* const kQuitEvent = "OnApplicationQuit";

// The device clock's current second since 1970; a fraction goes to the nearest
// second, halves to the even one.
std::int64_t CurrentSecond() {
    constexpr std::int64_t kNanos = 1000000000;
    const std::int64_t since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Platform::GetClock().Now().time_since_epoch())
            .count();
    std::int64_t seconds = since / kNanos;
    std::int64_t rest = since % kNanos;
    if (rest < 0) {
        rest += kNanos;
        --seconds;
    }
    if (rest > kNanos / 2 || (rest == kNanos / 2 && seconds % 2 != 0)) ++seconds;
    return seconds;
}

// Either step's refusal may name its moment; the next tick's refresh waits for it.
void WaitOutRetryAfter(const Internal::TextOutcome& outcome,
                       std::chrono::system_clock::time_point& notBefore) {
    if (!outcome.retryAfter) return;
    const auto wait = Core::Retry::AtLeastRetryAfter(std::chrono::milliseconds(0), *outcome.retryAfter,
                                                     Core::Retry::NextDraw());
    notBefore = Platform::GetClock().Now() + wait;
}

// Whether the request whose completion runs now failed for a reason that may pass by
// itself: no connection, a time-out, a cut-off answer, the service busy (5xx, 429). A
// refusal of the credentials (4xx) does not pass by trying again.
bool FailedInPassing() {
    const Internal::CompletionDetail* detail = Internal::CurrentCompletion();
    if (detail == nullptr) return false;
    using Kind = Internal::CompletionDetail::Kind;
    switch (detail->kind) {
        case Kind::Connect:
        case Kind::TimeOut:
        case Kind::Transfer:
            return true;
        case Kind::HttpStatus:
            return detail->httpStatus >= 500 || detail->httpStatus == 429;
        default:
            return false;
    }
}
}  // namespace

SDKAuthRefreshManager& SDKAuthRefreshManager::Manager() {
    // Never released: a tick may still be on its way to the main thread at exit.
    static Platform::Internal::ProcessWide<SDKAuthRefreshManager> manager(
        [] { return new SDKAuthRefreshManager(); });
    return manager.Get();
}

SDKAuthRefreshManager::SDKAuthRefreshManager() = default;
SDKAuthRefreshManager::~SDKAuthRefreshManager() = default;

void SDKAuthRefreshManager::Start() {
    Manager().PrivateStart();
}
void SDKAuthRefreshManager::Stop() {
    Manager().PrivateStop();
}

void SDKAuthRefreshManager::PrivateStart() {
    if (isInit_ && refreshTokenTimer) {
        if (running_) return;  // keeps its current cycle
    } else {
        refreshTokenTimer = std::make_unique<Platform::IntervalTimer>();
    }
    const std::uint64_t cycle = ++cycle_;
    running_ = true;
    // Hourly on average, never later than the hour, each game at its own moments.
    auto first = std::make_shared<bool>(true);
    refreshTokenTimer->Start(
        [first] {
            const bool isFirst = *first;
            *first = false;
            return Core::Retry::TokenRefresh(isFirst, Core::Retry::NextDraw());
        },
        [this, cycle] { RefreshToken(cycle); });
    Log("start");
    if (!isInit_) {
        V3SDKManager::Manager().RegisterEvent(kQuitEvent, &SDKAuthRefreshManager::OnApplicationQuit, this);
        isInit_ = true;
    }
}

void SDKAuthRefreshManager::PrivateStop() {
    if (!isInit_ || !refreshTokenTimer) return;
    refreshTokenTimer->Stop();
    running_ = false;
    retryPending_ = false;  // its task sees the new cycle and does nothing
    passingFailures_ = 0;
    ++cycle_;
    Log("stop");
}

void SDKAuthRefreshManager::OnApplicationQuit(const std::optional<V3EventArgs>&) {
    Manager().PrivateStop();
}

void SDKAuthRefreshManager::RefreshToken(std::uint64_t cycle) {
    // Timer worker thread: the session records belong to the main thread.
    ThreadManager::RunInMainThread([this, cycle] {
        if (cycle != cycle_ || !running_) return;  // stopped since this tick fired
        RefreshTokenOnMainThread();
    });
}

void SDKAuthRefreshManager::RefreshTokenOnMainThread() {
    Log("tick");
    if (retryPending_) return;  // a retry comes sooner than this tick's refresh would
    SendRefresh();
}

void SDKAuthRefreshManager::RetrySoonAfterPassingFailure() {
    if (retryPending_ || !running_) return;
    retryPending_ = true;
    const auto wait = Core::Retry::TokenRefreshRetry(++passingFailures_, Core::Retry::NextDraw());
    const std::uint64_t cycle = cycle_;
    Platform::RunDelayed(wait, [this, cycle] {
        ThreadManager::RunInMainThread([this, cycle] {
            if (cycle != cycle_ || !running_ || !retryPending_) return;
            retryPending_ = false;
            Log("retry");
            SendRefresh();
        });
    });
}

void SDKAuthRefreshManager::SendRefresh() {
    const auto now = Platform::GetClock().Now();
    if (deferred_) return;  // a refresh already waits for the service's moment
    if (now < notBefore_) {
        // The service asked for a longer wait than the timer's: this tick's refresh
        // goes out when the wait is over.
        deferred_ = true;
        const std::uint64_t cycle = cycle_;
        Platform::RunDelayed(std::chrono::duration_cast<std::chrono::milliseconds>(notBefore_ - now),
                             [this, cycle] {
                                 ThreadManager::RunInMainThread([this, cycle] {
                                     deferred_ = false;
                                     if (cycle != cycle_ || !running_) return;
                                     RefreshTokenOnMainThread();
                                 });
                             });
        return;
    }
    auto& manager = V3SDKManager::Manager();
    if (manager.AccountToken().empty()) {
        ORB::Log::Error("ORBERROR : AccountToken is empty");
        return;
    }
    auto& engine = SDKAuthImplement::SharedManager();
    StringMap param;
    param.Set("access_token", manager.AuthResultInfo()->access_token);
    param.Set("client_id", engine.ClientID());
    param.Set("scopes", engine.JoinedDefaultScope());
    Log("request account token");
    Internal::AccountRequest("auth2", "/refresh/token", SDKCore::Method::Get, std::move(param),
                             [this](const Internal::TextOutcome& outcome) {
                                 WaitOutRetryAfter(outcome, notBefore_);
                                 if (!outcome.success && FailedInPassing()) RetrySoonAfterPassingFailure();
                                 RefreshTokenCallback(outcome.success, outcome.message, outcome.content);
                             });
}

void SDKAuthRefreshManager::RefreshTokenCallback(bool success, const std::string&,
                                                 const std::optional<std::string>& data) {
    Log(std::string("account token response, success = ") + (success ? "true" : "false"));
    if (!success) return;  // the next tick tries again
    try {
        if (!data) return;
        const Json body = JsonUtil::Parse(*data);
        const std::string jwt = JsonUtil::MemberTextOrThrow(&body, "jwt");
        const std::string expireAt = JsonUtil::MemberTextOrThrow(&body, "expire_at");
        auto record = V3SDKManager::Manager().AuthResultInfo();
        if (!jwt.empty()) record->jwt = jwt;
        if (!expireAt.empty()) {
            const auto value = AuthText::ParseDecimal<std::int64_t>(expireAt);
            if (!value) return;  // not a whole number: the character step is skipped
            record->expire_at = *value;
        }
        RefreshCharacterToken();
    } catch (const std::exception&) {
        // An unusable answer ends this refresh; what was stored stays.
    }
}

void SDKAuthRefreshManager::RefreshCharacterToken() {
    auto& manager = V3SDKManager::Manager();
    if (manager.AccountToken().empty()) {
        ORB::Log::Error("Account token is empty!");
        return;
    }
    // expire_at is whole seconds since 1970; 0 means the service named no expiry.
    const std::int64_t expireAt = manager.AuthResultInfo()->expire_at;
    if (expireAt != 0 && expireAt <= CurrentSecond()) {
        ORB::Log::Error("Account token expire_at " + std::to_string(expireAt) + "!");
        return;
    }
    const std::string characterId = manager.CharacterInfo()->CharacterId;
    if (characterId.empty()) {
        ORB::Log::Error("characterId is empty!");
        return;
    }
    Log("request character token");
    Internal::AuthorizeCharacter(characterId, SDKAuthImplement::SharedManager().JoinedDefaultScope(), false,
                                 std::nullopt, [this](const Internal::TextOutcome& outcome) {
                                     WaitOutRetryAfter(outcome, notBefore_);
                                     RefreshCharacterTokenCallback(outcome.success, outcome.message,
                                                                   outcome.content);
                                 });
}

void SDKAuthRefreshManager::RefreshCharacterTokenCallback(bool success, const std::string&,
                                                          const std::optional<std::string>& data) {
    Log(std::string("character token response, success = ") + (success ? "true" : "false"));
    if (success) {
        V3SDKManager::Manager().GateWayResultInfo()->SetGateway2Info(data);
        passingFailures_ = 0;
    } else if (FailedInPassing()) {
        RetrySoonAfterPassingFailure();
    }
}

void SDKAuthRefreshManager::Log(const std::string& message) {
    if (enableLog) ORB::Log::Info("[SDKAuthRefreshManager] : " + message);
}

void SDKAuthRefreshManagerInternal::Reset() {
    auto& m = SDKAuthRefreshManager::Manager();
    m.PrivateStop();
    if (m.isInit_) V3SDKManager::Manager().UnregisterEvent(kQuitEvent, &m);
    m.refreshTokenTimer.reset();
    m.isInit_ = false;
    m.running_ = false;
    m.deferred_ = false;
    m.retryPending_ = false;
    m.passingFailures_ = 0;
    m.notBefore_ = {};
    ++m.cycle_;
}

}  // namespace ORB
