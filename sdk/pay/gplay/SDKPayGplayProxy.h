#pragma once
// The Google Play store proxy, registered under "gplay". It drives the store through
// the billing façade (Platform::Billing::CurrentBackend()), keeps every completed
// purchase in the completed-payment file until the pay service verified it, consumes a
// purchase only after its verification answered "0", and re-sends unverified purchases
// from a 15-second heartbeat, each with its own retry backoff. A record leaves the file
// only on the pay service's word ("0", or a refusal it marks final), never because the
// store stopped listing it. Main thread only; store listeners and timer ticks post their
// work to ThreadManager::RunInMainThread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <orb/pay/SDKPayV3Proxy.h>
#include <orb/platform/Billing.h>
#include <orb/platform/Timers.h>

#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/PayFileFormat.h"

namespace ORB {

class SDKPayGplayProxy : public SDKPayV3Proxy {
  public:
    // Creates the proxy and registers it (Register(this)).
    explicit SDKPayGplayProxy(std::string _mode);

    // The single instance; nullptr until BootstrapInit() ran.
    static SDKPayGplayProxy* _inst;
    static inline const char* const ORB_GPLAY_PATH = "ORB_GPLAY_PATH";

    // Creates and registers the proxy once (the start-up registration).
    static void BootstrapInit();

    void Init(InitCallBack CallBack, const std::string& Extension) override;
    void ProductList(const std::vector<std::string>& Products, GetProductListCallBack CallBack,
                     const std::string& Extension) override;
    void Buy(const BuyItemInfo& Info, const std::string& orderID, BuyItemCallBack CallBack,
             const std::string& Extension) override;
    void ConsumeProduct(const std::string& CPProductID, const std::string& ORBOrderID,
                        const std::string& Extensions) override;
    std::string CreatePayload(const BuyItemInfo& Info, const std::string& JsonParam) override;
    // From the record's own pace: "verify after" minus now; none when that has passed
    // (the next heartbeat sends it) or the record is gone.
    std::optional<std::int64_t> VerifyAgainInSeconds(const std::string& ORBOrderID) override;

    // ---- state (main thread) ---------------------------------------------------
    InitCallBack _initCallBack;
    GetProductListCallBack _getProductList;
    BuyItemCallBack _buyItemCallback;
    bool IsInit = false;
    std::shared_ptr<Platform::Billing::BillingClient> _billing_client;
    // The products of the last successful product query.
    std::optional<std::vector<Platform::Billing::ProductDetails>> mSkuDetailsList;
    std::string ORB_PAY_ORDER;
    std::unique_ptr<Platform::IntervalTimer> heartBeatTimer;
    std::int32_t heartBeatInterval = 0;

    // ---- steps (main thread) ---------------------------------------------------
    std::shared_ptr<Platform::Billing::BillingClient> mBillingClient();
    void QueryPurchase();
    // One heartbeat: every stored purchased record that is due and not being verified.
    void HeartbeatStep();
    void VerifyStoredPurchases();  // the heartbeat, the records in memory
    static std::string GetCompletePaymentPath();
    // Adds (or updates by "purchase_token") a record. False when it could not even be
    // queued for the disk (an unreadable file is kept); whether the write landed is
    // reported to onDurable on the main thread.
    bool SaveCompletePayment(const Gplay::PayRecord& dict,
                             Gplay::CompletedPaymentStore::Durable onDurable = nullptr);

    // Tests: back to a freshly constructed proxy (registration kept); work posted by
    // the old store connection is dropped.
    static void ResetForTesting();
    // Drops the store connection, the timers and every pending step, as ResetForTesting().
    void Forget();

  private:
    struct Launch {
        std::string orderId;
        std::string cpProduct;
        BuyItemCallBack callback;
    };
    class StateListener;
    class PurchasesListener;

    void NativeInitialize();
    void StartConnectionAttempt(bool fromInit);
    void OnSetupFinished(const Platform::Billing::BillingResult& result, bool fromInit);
    void OnDisconnected();
    void ScheduleReconnect();
    void DoInitCallback(SDKPayV3ErrorCode code, const std::string& message, const std::string& data);
    void InitHeartBeat();
    void OnDestroy();
    void NativeGetProductList(const std::vector<std::string>& Products, GetProductListCallBack CallBack);
    void NativeBuyItem(const BuyItemInfo& Info, const std::string& orderID, BuyItemCallBack CallBack);
    void onPurchasesUpdated(const Platform::Billing::BillingResult& result,
                            const std::vector<Platform::Billing::Purchase>& purchases);
    void HandlePayResultSuccess(const std::vector<Platform::Billing::Purchase>& purchases);
    void StorePurchases(const std::vector<Platform::Billing::Purchase>& purchases);  // the records in memory
    void HandlePayResultFailure(const Launch* launch, const std::string& Reason);
    void OnOwnedPurchases(const Platform::Billing::BillingClient::PurchasesResult& owned);
    void NativeConsumePurchase(const std::string& PurchaseToken);
    void RequestVerify(const std::string& purchaseToken);
    void OnVerified(const std::string& orderId, const std::string& code, const std::string& message,
                    std::int64_t retryAfterSeconds);
    void OnRefusedForGood(const std::string& orderId);
    void ClearPayOrderPreference(const std::string& orderId);
    std::optional<Launch> TakeLaunch(const std::string& orderId);
    // The launches a store report answers: those of the orders it names, or, for a
    // failure or an empty report, the one launched last. With pending true when every
    // purchase of the order is pending.
    std::vector<std::pair<Launch, bool>> TakeAnsweredLaunches(
        const Platform::Billing::BillingResult& result,
        const std::vector<Platform::Billing::Purchase>& purchases);
    void ListenToPayEvents();
    // Runs fn on the main thread while the proxy's generation is still gen.
    static void Post(std::uint64_t gen, std::function<void(SDKPayGplayProxy&)> fn);
    // Runs fn on this proxy once the completed-payment records are in memory (at once when
    // they are: start-up reads them off the main thread); dropped when the proxy was
    // replaced meanwhile.
    void WithRecords(std::function<void(SDKPayGplayProxy&)> fn);
    // The proxy of generation gen, or nullptr when it was replaced. Main thread.
    static SDKPayGplayProxy* OfGeneration(std::uint64_t gen);

    std::uint64_t generation_ = 0;  // work posted for an older generation is dropped
    std::shared_ptr<StateListener> stateListener_;
    std::shared_ptr<PurchasesListener> purchasesListener_;
    bool connecting_ = false;
    bool connected_ = false;
    bool reconnecting_ = false;
    bool reconnectScheduled_ = false;
    int reconnectAttempt_ = 0;      // reconnects since the connection was last up
    std::vector<Launch> launches_;  // launched purchases waiting for their outcome, oldest first
    std::map<std::string, std::chrono::system_clock::time_point> verifying_;  // order id -> sent at

    // A purchase the service did not accept yet waits before it is sent again: 15 s,
    // doubling, at most an hour. Kept for this run only, so every start (and every Init)
    // sends at once and begins again at 15 s.
    struct RetryBackoff {
        int failures = 0;
        std::chrono::system_clock::time_point notBefore;
        std::set<std::string> codesLogged;  // each refusal code is logged once per purchase
    };
    std::unordered_map<std::string, RetryBackoff> backoff_;  // by order id
};

// The start-up registration of the Google Play proxy.
void RegisterSDKPayGplayProxy();

}  // namespace ORB
