// Verification of completed store purchases at the pay service, the hand-back to the
// store proxy for consumption, and the quick repeats of verifications that could not
// be answered.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/pay/PayServiceCode.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Log.h>
#include <orb/platform/Timers.h>

#include "platform/ProcessWide.h"
#include "sdk/core/RetryPolicy.h"
#include "sdk/pay/OrderStore.h"
#include "sdk/pay/PayInternal.h"

namespace ORB {
namespace {

// A verification that failed or was answered "5004" is sent again after 1, 2, 4, 8 and
// 16 seconds (each spread by the game's jitter); after that the store proxy's own re-sending takes over. A
// purchase gets this series once per run: the proxy re-sends it every few seconds anyway, and a new series
// for each of those sends would multiply the traffic while the service is down.
constexpr int kRepeats = Core::Retry::kVerificationRepeats;

struct RepeatChain {
    int done = 0;             // repeats scheduled so far
    std::uint64_t token = 0;  // tells this series' timers from those of an ended one
    bool over = false;        // answered, or every repeat spent
};

// Main thread only. Entries stay once their series is over (one small entry per
// purchase that ever needed repeating).
std::unordered_map<std::string, RepeatChain>& Chains() {
    static Platform::Internal::ProcessWide<std::unordered_map<std::string, RepeatChain>> chains(
        [] { return new std::unordered_map<std::string, RepeatChain>(); });
    return chains.Get();
}
std::uint64_t gNextToken = 0;

// By provider name; main thread only.
std::unordered_map<std::string, Internal::FinalRefusalListener>& FinalRefusalListeners() {
    static Platform::Internal::ProcessWide<std::unordered_map<std::string, Internal::FinalRefusalListener>>
        listeners([] { return new std::unordered_map<std::string, Internal::FinalRefusalListener>(); });
    return listeners.Get();
}

// Order id -> the Retry-After of its latest verification answer (main thread).
std::unordered_map<std::string, std::optional<std::chrono::seconds>>& AskedWaits() {
    static Platform::Internal::ProcessWide<
        std::unordered_map<std::string, std::optional<std::chrono::seconds>>>
        waits([] { return new std::unordered_map<std::string, std::optional<std::chrono::seconds>>(); });
    return waits.Get();
}

// One purchase, one series: keyed by provider and server order id (the whole text
// when it names no order).
std::string PurchaseKey(const std::string& data, const std::string& provider) {
    Json parsed = JsonUtil::Parse(data);
    std::string id;
    if (parsed.is_object()) {
        auto it = parsed.find("order_id");
        if (it != parsed.end() && it->is_string()) id = it->get<std::string>();
    }
    return provider + '\n' + (id.empty() ? "text:" + data : "order:" + id);
}

// The running series of key when token is its own.
RepeatChain* RunningChain(const std::string& key, std::uint64_t token) {
    auto it = Chains().find(key);
    if (it == Chains().end() || it->second.over || it->second.token != token) return nullptr;
    return &it->second;
}

void RunVerification(const std::string& data, const std::string& provider,
                     std::optional<std::uint64_t> chain);

// token: the series this attempt belongs to; none for a call from a store proxy.
// Returns the seconds until the repeat it scheduled, or none when it scheduled none.
std::optional<std::int64_t> ScheduleRepeat(const std::string& key, const std::string& data,
                                           const std::string& provider, std::optional<std::uint64_t> token,
                                           std::optional<std::chrono::seconds> retryAfter) {
    RepeatChain* chain = nullptr;
    if (token) {
        chain = RunningChain(key, *token);
        if (!chain) return std::nullopt;
        if (chain->done >= kRepeats) {
            chain->over = true;
            return std::nullopt;
        }
    } else {
        // Being repeated already, or had its series: the proxy's re-sending carries on.
        if (Chains().count(key)) return std::nullopt;
        chain = &Chains().emplace(key, RepeatChain{0, ++gNextToken, false}).first->second;
    }
    std::optional<std::chrono::milliseconds> asked;
    if (retryAfter) asked = *retryAfter;
    const auto scheduled = Core::Retry::VerificationRepeat(chain->done, Core::Retry::NextDraw());
    const auto delay = Core::Retry::AtLeastRetryAfter(scheduled, asked, Core::Retry::NextDraw());
    ++chain->done;
    const std::uint64_t chainToken = chain->token;
    Platform::RunDelayed(delay, [data, provider, chainToken] {
        ThreadManager::RunInMainThread(
            [data, provider, chainToken] { RunVerification(data, provider, chainToken); });
    });
    return static_cast<std::int64_t>((delay.count() + 999) / 1000);  // whole seconds, rounded up
}

void EndChain(const std::string& key) {
    auto it = Chains().find(key);
    if (it != Chains().end()) it->second.over = true;
}

std::string CreateIapInfo(const std::string& JsonParam) {
    if (JsonParam.empty()) return "";
    Json param = JsonUtil::Parse(JsonParam);
    return "iap_data=" + JsonUtil::MemberTextOrThrow(param, "iap_data") +
           "&signature=" + JsonUtil::MemberTextOrThrow(param, "signature");
}

struct VerdictListeners {
    std::uint64_t next = 0;
    std::vector<std::pair<std::uint64_t, SDKPayV3::PayVerdictCallBack>> list;
};

// Main thread only.
VerdictListeners& Listeners() {
    static Platform::Internal::ProcessWide<VerdictListeners> listeners([] { return new VerdictListeners(); });
    return listeners.Get();
}

// Tells the store proxy (and the game) how the service answered: "0" accepted; any
// other error code as the service gave it; "-1" when no answer came. repeatIn: the
// pay logic's own next attempt, when it scheduled one.
void FireVerified(const std::string& orderId, const std::string& productId, const std::string& code,
                  const std::string& message, const std::string& provider,
                  std::optional<std::int64_t> repeatIn, bool markedFinal = false,
                  std::optional<std::chrono::seconds> retryAfter = std::nullopt) {
    // The store proxy reads the asked wait while it hears the event; it is gone after.
    AskedWaits()[orderId] = retryAfter;
    struct Forget {
        const std::string& id;
        ~Forget() { AskedWaits().erase(id); }
    } forget{orderId};
    try {
        V3SDKManager::Manager().FireEvent(std::string(SDKPayV3::OnPayOrderVerified),
                                          V3EventArgs{orderId, productId, code, message});
    } catch (const std::exception& e) {
        Log::Error(std::string("OnPayOrderVerified listener failed: ") + e.what());
    }
    if (Listeners().list.empty()) return;
    PayVerdict verdict;
    verdict.order_id = orderId;
    verdict.product_id = productId;
    verdict.code = code;
    verdict.service_code = ParsePayServiceCode(code);
    verdict.message = message;
    // Accepted, or refused with the service's mark that no attempt can turn it round.
    verdict.final = IsFinal(verdict.service_code) || markedFinal;
    if (!verdict.final) {
        // The store proxy has set its own pace from the event above; the earlier of
        // the two attempts is the next one.
        std::optional<std::int64_t> proxyIn;
        if (SDKPayV3Proxy* proxy = SDKPayV3Proxy::P(provider)) proxyIn = proxy->VerifyAgainInSeconds(orderId);
        verdict.resend_in_seconds = repeatIn;
        if (proxyIn && (!repeatIn || *proxyIn < *repeatIn)) verdict.resend_in_seconds = proxyIn;
    }
    // A copy: a listener may add or remove listeners.
    const auto listeners = Listeners().list;
    for (const auto& [id, listener] : listeners) {
        try {
            if (listener) listener(verdict);
        } catch (const std::exception& e) {
            Log::Error(std::string("verdict listener failed: ") + e.what());
        }
    }
}

void OnVerifyAnswer(const Internal::TextOutcome& outcome, const std::string& data,
                    const std::string& provider, const std::string& orderId, const std::string& productId,
                    const std::string& storedCPProduct, std::optional<std::uint64_t> chain) {
    const bool success = outcome.success;
    const std::string& message = outcome.message;
    const std::optional<std::string>& body = outcome.content;
    const std::string key = PurchaseKey(data, provider);
    const Json answer = success ? JsonUtil::Parse(body.value_or("")) : Json();
    const std::string errorCode = success ? Internal::AnswerText(answer, "error_code") : "";
    if (!success || errorCode == "5004") {
        const std::optional<std::int64_t> repeatIn =
            ScheduleRepeat(key, data, provider, chain, outcome.retryAfter);
        FireVerified(orderId, productId, success ? errorCode : "-1",
                     success ? Internal::AnswerText(answer, "error_msg") : message, provider, repeatIn, false,
                     outcome.retryAfter);
        return;
    }
    // Answered: a repeat still waiting for this purchase has nothing left to do.
    EndChain(key);
    if (errorCode == "0") {
        // Paid: the next purchase's order check must not cancel it.
        PayOrderStore::DeleteOrder(orderId);
        if (SDKPayV3Proxy* proxy = SDKPayV3Proxy::P(provider))
            proxy->ConsumeProduct(storedCPProduct, orderId, data);
    }
    // Any other code: the store proxy keeps the purchase and sends it again later,
    // unless the service marked the refusal final.
    const auto mark = answer.find("final");
    const bool markedFinal =
        errorCode != "0" && mark != answer.end() && mark->is_boolean() && mark->get<bool>();
    if (markedFinal) {
        auto listener = FinalRefusalListeners().find(provider);
        if (listener != FinalRefusalListeners().end() && listener->second) listener->second(orderId);
    }
    FireVerified(orderId, productId, errorCode, Internal::AnswerText(answer, "error_msg"), provider,
                 std::nullopt, markedFinal);
}

void RunLoadedVerification(const std::string& data, const std::string& provider,
                           std::optional<std::uint64_t> chain);

// The stored order record goes with the purchase: the local order list must be in memory.
void RunVerification(const std::string& data, const std::string& provider,
                     std::optional<std::uint64_t> chain) {
    PayOrderStore::WhenLoaded([data, provider, chain] { RunLoadedVerification(data, provider, chain); });
}

void RunLoadedVerification(const std::string& data, const std::string& provider,
                           std::optional<std::uint64_t> chain) {
    if (chain && !RunningChain(PurchaseKey(data, provider), *chain)) return;  // answered meanwhile
    std::string orderId;
    std::string productId;
    try {
        const Json parsed = JsonUtil::Parse(data);
        if (!parsed.is_object()) throw JsonError("the purchase is not a JSON object");
        orderId = SafeGetString(parsed, "order_id");
        productId = SafeGetString(parsed, "product_id");
        // Nothing the service could match: no request goes out.
        if (orderId.empty()) throw JsonError("the purchase names no order");
        const std::optional<Json> stored = PayOrderStore::GetOrderInfoFromList(orderId);
        const BuyItemInfo record = BuyItemInfo::DictToBuyItemInfo(stored ? &*stored : nullptr);

        auto answer = [data, provider, orderId, productId, cp = record.CPProduct,
                       chain](const Internal::TextOutcome& outcome) {
            OnVerifyAnswer(outcome, data, provider, orderId, productId, cp, chain);
        };
        if (record.PayToken.empty() && provider == "gplay") {
            Internal::HonourExtWithOrderId(provider, orderId, CreateIapInfo(data), answer);
            return;
        }
        // A provider without a registered proxy has no payload to offer: it goes empty.
        std::string payload;
        if (SDKPayV3Proxy* proxy = SDKPayV3Proxy::P(record.Provider))
            payload = proxy->CreatePayload(record, data);
        const std::string clientId =
            Internal::CharCount(record.ClientID) <= 5 ? Internal::AppClientId() : record.ClientID;
        const std::string cpProduct = record.CPProduct.empty() ? productId : record.CPProduct;
        const std::string product = record.ProductID.empty() ? productId : record.ProductID;
        const std::string quantity = record.Quantity.empty() ? "1" : record.Quantity;
        Internal::VerifyOrder(clientId, provider, record.PayToken, product, quantity, payload, cpProduct,
                              answer, "", record.ExtensionInfo);
    } catch (const std::exception& e) {
        Log::Error(std::string("HandleVerifyOrder catch = ") + e.what());
        // A repeat that cannot even be built ends its series; the store proxy sends again.
        if (chain) EndChain(PurchaseKey(data, provider));
        FireVerified(orderId, productId, "-1", e.what(), provider, std::nullopt);
    }
}

}  // namespace

void Internal::SetFinalRefusalListener(const std::string& provider, FinalRefusalListener listener) {
    FinalRefusalListeners()[provider] = std::move(listener);
}

std::optional<std::chrono::seconds> Internal::AskedWait(const std::string& orderId) {
    auto it = AskedWaits().find(orderId);
    if (it == AskedWaits().end()) return std::nullopt;
    return it->second;
}

void Internal::ResetVerificationStateForTesting() {
    AskedWaits().clear();
    Chains().clear();
    Listeners().list.clear();
    ++gNextToken;  // timers of the old series find no series of theirs
}

std::uint64_t SDKPayV3::AddVerdictListener(PayVerdictCallBack listener) {
    const std::uint64_t id = ++Listeners().next;
    Listeners().list.emplace_back(id, std::move(listener));
    return id;
}

void SDKPayV3::RemoveVerdictListener(std::uint64_t id) {
    auto& list = Listeners().list;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first != id) continue;
        list.erase(it);
        return;
    }
}

void SDKPayV3::HandleVerifyOrder(const std::string& data, const std::string& provider) {
    RunVerification(data, provider, std::nullopt);
}

}  // namespace ORB
