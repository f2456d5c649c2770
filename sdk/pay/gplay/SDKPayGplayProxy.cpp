#include "sdk/pay/gplay/SDKPayGplayProxy.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Clock.h>
#include <orb/platform/Json.h>
#include <orb/platform/Log.h>

#include "platform/ProcessWide.h"
#include "sdk/core/RetryPolicy.h"
#include "sdk/pay/PayInternal.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"

namespace ORB {
namespace {

namespace Billing = Platform::Billing;
using Code = SDKPayV3ErrorCode;

const char* const kProvider = "gplay";
// A verification whose answer never came is sent again after this long.
constexpr std::chrono::minutes kVerifyAnswerTimeout{5};

// The store's answer to a launched purchase, as the buy report's data: its response
// code, and whether buying again may go through without the player changing anything
// (a passing outage may; a cancel, an owned item or a developer error does not).
std::string StoreFacts(int responseCode) {
    using R = Billing::ResponseCode;
    bool retryable = false;
    switch (static_cast<R>(responseCode)) {
        case R::SERVICE_DISCONNECTED:
        case R::SERVICE_UNAVAILABLE:
        case R::ERROR:
        case R::NETWORK_ERROR:
            retryable = true;
            break;
        default:
            break;
    }
    Json facts = Json::object();
    facts["store_code"] = responseCode;
    facts["retryable"] = retryable;
    return JsonUtil::Write(facts);
}

Billing::Preferences* ActivityPreferences() {
    std::shared_ptr<Billing::Backend> backend = Billing::CurrentBackend();
    if (!backend) {
        Log::Error("mCurrentActivity error!");
        return nullptr;
    }
    return &backend->ActivityPreferences();
}

}  // namespace

SDKPayGplayProxy* SDKPayGplayProxy::_inst = nullptr;

namespace {
// Main thread. Generations count on across the proxies of a run, so work posted for an
// earlier proxy never passes for a later one's.
std::uint64_t gLastGeneration = 0;
}  // namespace

// ---- listeners: store threads only post ------------------------------------------

class SDKPayGplayProxy::StateListener : public Billing::BillingClientStateListener {
  public:
    StateListener(std::uint64_t gen, bool fromInit) : gen_(gen), fromInit_(fromInit) {}
    void OnBillingSetupFinished(const Billing::BillingResult& result) override {
        const bool fromInit = fromInit_;
        Post(gen_, [result, fromInit](SDKPayGplayProxy& p) { p.OnSetupFinished(result, fromInit); });
    }
    void OnBillingServiceDisconnected() override {
        Post(gen_, [](SDKPayGplayProxy& p) { p.OnDisconnected(); });
    }

  private:
    std::uint64_t gen_;
    bool fromInit_;
};

class SDKPayGplayProxy::PurchasesListener : public Billing::PurchasesUpdatedListener {
  public:
    explicit PurchasesListener(std::uint64_t gen) : gen_(gen) {}
    void OnPurchasesUpdated(const Billing::BillingResult& result,
                            const std::vector<Billing::Purchase>& purchases) override {
        Post(gen_, [result, purchases](SDKPayGplayProxy& p) { p.onPurchasesUpdated(result, purchases); });
    }

  private:
    std::uint64_t gen_;
};

SDKPayGplayProxy* SDKPayGplayProxy::OfGeneration(std::uint64_t gen) {
    SDKPayGplayProxy* p = _inst;
    // The generation is read here, on the main thread, where it is written.
    return p && p->generation_ == gen ? p : nullptr;
}

void SDKPayGplayProxy::Post(std::uint64_t gen, std::function<void(SDKPayGplayProxy&)> fn) {
    ThreadManager::RunInMainThread([gen, fn = std::move(fn)] {
        if (SDKPayGplayProxy* p = OfGeneration(gen)) fn(*p);
    });
}

void SDKPayGplayProxy::WithRecords(std::function<void(SDKPayGplayProxy&)> fn) {
    Gplay::CompletedPaymentStore::Shared().WhenLoaded([gen = generation_, fn = std::move(fn)] {
        if (SDKPayGplayProxy* p = OfGeneration(gen)) fn(*p);
    });
}

// ---- construction and registration ----------------------------------------------

SDKPayGplayProxy::SDKPayGplayProxy(std::string _mode)
    : SDKPayV3Proxy(std::move(_mode)),
      ORB_PAY_ORDER("ORB_PAY_ORDER"),
      heartBeatInterval(15000),
      generation_(++gLastGeneration) {
    Register(this);
}

void SDKPayGplayProxy::BootstrapInit() {
    // Lives for the whole run, as the registry expects. A process reset (tests) stops
    // its work; the next start-up makes a new one with the new registry.
    static Platform::Internal::ProcessWide<SDKPayGplayProxy> instance(
        [] { return new SDKPayGplayProxy(kProvider); },
        [](SDKPayGplayProxy& p) {
            p.Forget();
            _inst = nullptr;
        });
    if (!_inst) _inst = &instance.Get();
}

void RegisterSDKPayGplayProxy() {
    SDKPayGplayProxy::BootstrapInit();
}

void SDKPayGplayProxy::ListenToPayEvents() {
    V3SDKManager::Manager().RegisterEvent(
        std::string("OnPayOrderVerified"),
        [this](const std::optional<V3EventArgs>& args) {
            if (!args || args->size() < 4) return;
            try {
                const std::string orderId = std::any_cast<std::string>((*args)[0]);
                const std::optional<std::chrono::seconds> asked = Internal::AskedWait(orderId);
                OnVerified(orderId, std::any_cast<std::string>((*args)[2]),
                           std::any_cast<std::string>((*args)[3]), asked ? asked->count() : 0);
            } catch (const std::bad_any_cast&) {
            }
        },
        this);
    Internal::SetFinalRefusalListener(kProvider, [](const std::string& orderId) {
        if (_inst) _inst->OnRefusedForGood(orderId);
    });
}

void SDKPayGplayProxy::ResetForTesting() {
    Gplay::CompletedPaymentStore::Shared().ResetForTesting();
    if (_inst) _inst->Forget();
}

void SDKPayGplayProxy::Forget() {
    if (heartBeatTimer) heartBeatTimer->Stop();
    _initCallBack = nullptr;
    _getProductList = nullptr;
    _buyItemCallback = nullptr;
    IsInit = false;
    _billing_client.reset();
    mSkuDetailsList.reset();
    heartBeatTimer.reset();
    stateListener_.reset();
    purchasesListener_.reset();
    connecting_ = connected_ = reconnecting_ = reconnectScheduled_ = false;
    reconnectAttempt_ = 0;
    launches_.clear();
    verifying_.clear();
    backoff_.clear();
    generation_ = ++gLastGeneration;
    V3SDKManager::Manager().UnregisterEvent(std::string("OnPayOrderVerified"), this);
}

// ---- connection -------------------------------------------------------------------

std::shared_ptr<Billing::BillingClient> SDKPayGplayProxy::mBillingClient() {
    if (_billing_client) return _billing_client;
    try {
        std::shared_ptr<Billing::Backend> backend = Billing::CurrentBackend();
        if (!backend) throw std::runtime_error("no billing backend");
        if (!purchasesListener_) purchasesListener_ = std::make_shared<PurchasesListener>(generation_);
        _billing_client = backend->NewClient(purchasesListener_);
    } catch (const std::exception&) {
        _billing_client.reset();
    }
    if (!_billing_client) Log::Error("mBillingClient error!");
    return _billing_client;
}

void SDKPayGplayProxy::Init(InitCallBack CallBack, const std::string&) {
    _initCallBack = std::move(CallBack);
    // Whatever kept a purchase back may be over: every one is sent at once again.
    backoff_.clear();
    ListenToPayEvents();
    NativeInitialize();
}

void SDKPayGplayProxy::NativeInitialize() {
    try {
        if (!mBillingClient()) {
            Log::Error("NativeInitialize error! mBillingClient = null");
            return;
        }
        if (IsInit && (connected_ || connecting_)) {
            if (_initCallBack)
                _initCallBack(Code::IAS_ERROR_NO_ERROR, "Native Already Initialized! Start QueryPurchase!",
                              "");
            QueryPurchase();
            return;
        }
        // First start, or a client whose connection was lost or never made: connect now.
        IsInit = true;
        StartConnectionAttempt(true);
    } catch (const std::exception& e) {
        Log::Error(e.what());
    }
}

void SDKPayGplayProxy::StartConnectionAttempt(bool fromInit) {
    if (connecting_ || connected_) return;
    std::shared_ptr<Billing::BillingClient> client = mBillingClient();
    if (!client) return;
    connecting_ = true;
    stateListener_ = std::make_shared<StateListener>(generation_, fromInit);
    client->StartConnection(stateListener_);
}

void SDKPayGplayProxy::OnSetupFinished(const Billing::BillingResult& result, bool fromInit) {
    connecting_ = false;
    if (result.Ok()) {
        connected_ = true;
        reconnecting_ = false;
        reconnectAttempt_ = 0;
        DoInitCallback(Code::IAS_ERROR_NO_ERROR, "gplay init success!", "");
        if (_inst) QueryPurchase();
        return;
    }
    // A failed reconnect is not news to the game: it heard "BillingServiceDisconnected!".
    if (fromInit) DoInitCallback(Code::IAS_ERROR_UNKNOWN_ERROR, result.debugMessage, "");
    if (reconnecting_) ScheduleReconnect();
}

void SDKPayGplayProxy::OnDisconnected() {
    connected_ = false;
    connecting_ = false;
    if (_initCallBack) _initCallBack(Code::IAS_ERROR_UNKNOWN_ERROR, "BillingServiceDisconnected!", "");
    reconnecting_ = true;
    ScheduleReconnect();
}

void SDKPayGplayProxy::ScheduleReconnect() {
    if (reconnectScheduled_ || connecting_ || connected_) return;
    reconnectScheduled_ = true;
    // 1 s doubling to 60 s, spread: a store outage ends for every game at once.
    const auto delay = Core::Retry::BillingReconnect(reconnectAttempt_, Core::Retry::NextDraw());
    if (reconnectAttempt_ < 16) ++reconnectAttempt_;
    const std::uint64_t gen = generation_;
    Platform::RunDelayed(delay, [gen] {
        Post(gen, [](SDKPayGplayProxy& p) {
            p.reconnectScheduled_ = false;
            if (p.reconnecting_) p.StartConnectionAttempt(false);
        });
    });
}

void SDKPayGplayProxy::DoInitCallback(Code code, const std::string& message, const std::string& data) {
    if (code == Code::IAS_ERROR_NO_ERROR) InitHeartBeat();
    if (_initCallBack) _initCallBack(code, message, data);
}

void SDKPayGplayProxy::InitHeartBeat() {
    V3SDKManager::Manager().RegisterEvent(
        std::string("OnApplicationQuit"), [this](const std::optional<V3EventArgs>&) { OnDestroy(); }, this);
    if (!heartBeatTimer) heartBeatTimer = std::make_unique<Platform::IntervalTimer>();
    if (heartBeatTimer->IsRunning()) return;
    const std::uint64_t gen = generation_;
    // heartBeatInterval is the mean; each beat draws its own spread.
    const std::chrono::milliseconds mean(heartBeatInterval);
    heartBeatTimer->Start([mean] { return Core::Retry::Around(mean, 0.2, Core::Retry::NextDraw()); },
                          [gen] { Post(gen, [](SDKPayGplayProxy& p) { p.HeartbeatStep(); }); });
}

void SDKPayGplayProxy::OnDestroy() {
    if (_inst && _inst->heartBeatTimer) _inst->heartBeatTimer->Stop();
}

// ---- products ---------------------------------------------------------------------

void SDKPayGplayProxy::ProductList(const std::vector<std::string>& Products, GetProductListCallBack CallBack,
                                   const std::string&) {
    _getProductList = CallBack;
    NativeGetProductList(Products, std::move(CallBack));
}

void SDKPayGplayProxy::NativeGetProductList(const std::vector<std::string>& Products,
                                            GetProductListCallBack CallBack) {
    // Each call gets its own report, also when queries overlap.
    auto report = [CallBack](Code code, const std::string& message, const std::string& data) {
        if (CallBack) CallBack(code, message, data);
    };
    try {
        for (const std::string& id : Products) Log::Info("原生获取商品列表 " + id);
        std::shared_ptr<Billing::BillingClient> client = mBillingClient();
        if (!client) throw std::runtime_error("mBillingClient = null");
        const std::uint64_t gen = generation_;
        client->QueryProductDetailsAsync(
            Products, [gen, report](const Billing::BillingClient::ProductDetailsResult& r) {
                if (!r.result.Ok()) {
                    const std::string message = "Get Native product list error : " + r.result.debugMessage;
                    Post(gen, [report, message](SDKPayGplayProxy&) {
                        report(Code::IAS_ERROR_UNKNOWN_ERROR, message, "");
                    });
                    return;
                }
                std::string text;
                try {
                    Log::Info("原生获取商品列表回调 size = " + std::to_string(r.products.size()));
                    Json list = Json::array();
                    for (std::size_t i = 0; i < r.products.size(); ++i) {
                        const Billing::ProductDetails& d = r.products[i];
                        Json item = Json::object();
                        item["product_id"] = d.productId;
                        item["formatted_price"] = d.formattedPrice;
                        item["price_country"] = d.priceCurrencyCode;
                        Log::Info("原生获取商品列表回调 index = " + std::to_string(i) +
                                  "  product_id = " + d.productId + " formatted_price = " + d.formattedPrice +
                                  " price_country = " + d.priceCurrencyCode);
                        list.push_back(std::move(item));
                    }
                    text = JsonUtil::Write(list);
                } catch (const std::exception& e) {
                    const std::string message = std::string("onSkuDetailsResponse error : ") + e.what();
                    Post(gen, [report, message](SDKPayGplayProxy&) {
                        report(Code::IAS_ERROR_UNKNOWN_ERROR, message, "");
                    });
                    return;
                }
                auto products = r.products;
                Post(gen, [report, text, products = std::move(products)](SDKPayGplayProxy& p) {
                    p.mSkuDetailsList = products;
                    report(Code::IAS_ERROR_NO_ERROR, "Get Native product list success", text);
                });
            });
    } catch (const std::exception& e) {
        report(Code::IAS_ERROR_UNKNOWN_ERROR, std::string("Get Native product list error : ") + e.what(), "");
    }
}

// ---- purchase ---------------------------------------------------------------------

void SDKPayGplayProxy::Buy(const BuyItemInfo& Info, const std::string& orderID, BuyItemCallBack CallBack,
                           const std::string&) {
    _buyItemCallback = CallBack;
    NativeBuyItem(Info, orderID, std::move(CallBack));
}

void SDKPayGplayProxy::NativeBuyItem(const BuyItemInfo& Info, const std::string& orderID,
                                     BuyItemCallBack CallBack) {
    bool launching = false;  // from here on the store may have the purchase
    // A purchase that never reached the store leaves its server order unpaid, which
    // would refuse the player's next purchase: it is cancelled, and the game hears once
    // the cancel was answered (a process that ends at the report would never send it).
    auto refuse = [&](const std::string& message) {
        auto report = [CallBack, message] {
            if (CallBack) CallBack(Code::IAS_ERROR_UNKNOWN_ERROR, message, "");
        };
        if (launching)
            report();
        else
            Internal::CancelFailedOrder(orderID, message, report);
    };
    try {
        if (!mSkuDetailsList) {
            refuse("NativeBuyItem error! mSkuDetailsList is empty! ");
            return;
        }
        const Billing::ProductDetails* chosen = nullptr;
        for (const Billing::ProductDetails& d : *mSkuDetailsList)
            if (d.productId == Info.CPProduct) chosen = &d;
        if (!chosen) {
            refuse("NativeBuyItem error! Product " + Info.CPProduct + " not exist! ");
            return;
        }
        std::shared_ptr<Billing::BillingClient> client = mBillingClient();
        if (!client) throw std::runtime_error("mBillingClient = null");
        const Billing::ProductDetails product = *chosen;
        Billing::Preferences* prefs = ActivityPreferences();
        if (prefs) prefs->SetString(ORB_PAY_ORDER, "");
        // Kept with the launch, so the outcome finds its order and callback whatever the
        // preference holds or whether it was written yet.
        launches_.push_back({orderID, Info.CPProduct, CallBack});
        launching = true;
        const Billing::BillingResult launched = client->LaunchBillingFlow(
            product, Gplay::ObfuscatedAccountId(Info.AccountID, Info.CharacterID, Info.ServerID), orderID);
        if (prefs) {
            Json order = Json::object();
            order[Info.CPProduct] = orderID;
            prefs->SetString(ORB_PAY_ORDER, JsonUtil::Write(order));
        }
        if (!launched.Ok()) {
            // No sheet was shown, so no outcome will come: this is the outcome.
            std::optional<Launch> launch = TakeLaunch(orderID);
            HandlePayResultFailure(launch ? &*launch : nullptr, launched.debugMessage);
            if (CallBack)
                CallBack(Code::IAS_ERROR_UNKNOWN_ERROR, "NativeBuyItem error! -> " + launched.debugMessage,
                         StoreFacts(launched.responseCode));
            if (launched.Is(Billing::ResponseCode::ITEM_ALREADY_OWNED)) QueryPurchase();
        }
    } catch (const std::exception& e) {
        TakeLaunch(orderID);
        refuse(std::string("NativeBuyItem error! -> ") + e.what());
    }
}

std::optional<SDKPayGplayProxy::Launch> SDKPayGplayProxy::TakeLaunch(const std::string& orderId) {
    for (auto it = launches_.begin(); it != launches_.end(); ++it) {
        if (it->orderId != orderId) continue;
        Launch launch = std::move(*it);
        launches_.erase(it);
        return launch;
    }
    return std::nullopt;
}

void SDKPayGplayProxy::ClearPayOrderPreference(const std::string& orderId) {
    Billing::Preferences* prefs = ActivityPreferences();
    if (!prefs) return;
    // Only the entry of this order: a later launch may have written its own meanwhile.
    const Json order = JsonUtil::Parse(prefs->GetString(ORB_PAY_ORDER, ""));
    std::string named;
    if (order.is_object() && !order.empty() && order.back().is_string())
        named = order.back().get<std::string>();
    if (named.empty() || named == orderId) prefs->Remove(ORB_PAY_ORDER);
}

std::vector<std::pair<SDKPayGplayProxy::Launch, bool>> SDKPayGplayProxy::TakeAnsweredLaunches(
    const Billing::BillingResult& result, const std::vector<Billing::Purchase>& purchases) {
    std::vector<std::pair<Launch, bool>> answered;
    if (result.Ok()) {
        // Each launched purchase hears about its own order only.
        std::map<std::string, bool> allPending;  // order id -> every purchase of it pending
        for (const Billing::Purchase& purchase : purchases) {
            const bool pending = purchase.purchaseState == Billing::PurchaseState::PENDING;
            auto [it, added] = allPending.emplace(purchase.obfuscatedProfileId, pending);
            if (!added) it->second = it->second && pending;
        }
        for (const auto& [orderId, pending] : allPending)
            if (std::optional<Launch> launch = TakeLaunch(orderId))
                answered.emplace_back(std::move(*launch), pending);
        if (!purchases.empty() || launches_.empty()) return answered;
    } else if (launches_.empty()) {
        return answered;
    }
    // A failure (or an empty report) names no order: it is the answer of the sheet on
    // top, the purchase launched last. Earlier ones keep waiting for reports that name them.
    answered.emplace_back(std::move(launches_.back()), false);
    launches_.pop_back();
    return answered;
}

void SDKPayGplayProxy::onPurchasesUpdated(const Billing::BillingResult& result,
                                          const std::vector<Billing::Purchase>& purchases) {
    // Taken first, so that each launch the report answers hears back exactly once,
    // whatever fails below.
    std::vector<std::pair<Launch, bool>> answered = TakeAnsweredLaunches(result, purchases);
    std::size_t reported = 0;
    try {
        if (result.Ok()) {
            HandlePayResultSuccess(purchases);
            for (; reported < answered.size();) {
                auto& [launch, pending] = answered[reported];
                ClearPayOrderPreference(launch.orderId);
                ++reported;  // answered from here on, even should the game's callback throw
                if (!launch.callback) continue;
                if (pending)
                    launch.callback(Code::IAS_ERROR_PAYMENT_IS_PAYING, result.debugMessage,
                                    StoreFacts(result.responseCode));
                else
                    launch.callback(Code::IAS_ERROR_NO_ERROR, "success", StoreFacts(result.responseCode));
            }
            return;
        }
        const Code code = result.Is(Billing::ResponseCode::USER_CANCELED) ? Code::IAS_ERROR_PAYMENT_IS_CANCEL
                                                                          : Code::IAS_ERROR_UNKNOWN_ERROR;
        const Launch* launch = answered.empty() ? nullptr : &answered[0].first;
        HandlePayResultFailure(launch, result.debugMessage);
        reported = answered.size();
        if (launch && launch->callback)
            launch->callback(code, result.debugMessage, StoreFacts(result.responseCode));
        if (result.Is(Billing::ResponseCode::ITEM_ALREADY_OWNED)) QueryPurchase();
    } catch (const std::exception& e) {
        const std::string message = std::string("onPurchasesUpdated error: ") + e.what();
        Log::Error(message);
        for (; reported < answered.size(); ++reported)
            if (const BuyItemCallBack& callback = answered[reported].first.callback)
                callback(Code::IAS_ERROR_UNKNOWN_ERROR, message, "");
    }
}

void SDKPayGplayProxy::HandlePayResultSuccess(const std::vector<Billing::Purchase>& purchases) {
    WithRecords([purchases](SDKPayGplayProxy& p) { p.StorePurchases(purchases); });
}

void SDKPayGplayProxy::StorePurchases(const std::vector<Billing::Purchase>& purchases) {
    for (const Billing::Purchase& purchase : purchases) {
        const Gplay::PayRecord record = Gplay::MakeRecord(purchase);
        if (Gplay::Get(record, "order_id").empty())
            Log::Warning("[gplay]:a purchase without the SDK's order id is kept but not verified");
        const std::string token = purchase.purchaseToken;
        // Verified only once the record is on the disk: a crash after a verification
        // must still find the purchase to finish.
        const std::uint64_t gen = generation_;
        Gplay::CompletedPaymentStore::Shared().Save(record, [gen, token](bool written) {
            // The store keeps the purchase unconsumed, so a record that could not be
            // written is still found again by the owned-purchases query.
            if (!written) Log::Warning("[gplay]:completed payment not written; verified from memory");
            Post(gen, [token](SDKPayGplayProxy& p) { p.RequestVerify(token); });
        });
    }
}

bool SDKPayGplayProxy::SaveCompletePayment(const Gplay::PayRecord& dict,
                                           Gplay::CompletedPaymentStore::Durable onDurable) {
    return Gplay::CompletedPaymentStore::Shared().Save(dict, std::move(onDurable));
}

void SDKPayGplayProxy::HandlePayResultFailure(const Launch* launch, const std::string& Reason) {
    std::string orderId = launch ? launch->orderId : "";
    if (orderId.empty()) {
        // An outcome of a launch this process did not make: the preference names it.
        try {
            if (Billing::Preferences* prefs = ActivityPreferences()) {
                const Json order = JsonUtil::Parse(prefs->GetString(ORB_PAY_ORDER, ""));
                if (order.is_object() && !order.empty()) orderId = JsonUtil::ToText(order.back());
            }
        } catch (const std::exception&) {
            orderId.clear();
        }
    }
    ClearPayOrderPreference(orderId);
    if (orderId.empty()) return;
    ThreadManager::RunInMainThread([orderId, Reason] { SDKPayV3::HandleCancelOrder(orderId, Reason); });
}

// ---- owned purchases, heartbeat, retry backoff ------------------------------------

void SDKPayGplayProxy::QueryPurchase() {
    HeartbeatStep();
    try {
        std::shared_ptr<Billing::BillingClient> client = mBillingClient();
        if (!client) throw std::runtime_error("mBillingClient = null");
        const std::uint64_t gen = generation_;
        client->QueryPurchasesAsync([gen](const Billing::BillingClient::PurchasesResult& owned) {
            Post(gen, [owned](SDKPayGplayProxy& p) { p.OnOwnedPurchases(owned); });
        });
    } catch (const std::exception&) {
        Log::Error("QueryPurchase error!");
    }
}

void SDKPayGplayProxy::OnOwnedPurchases(const Billing::BillingClient::PurchasesResult& owned) {
    // Nothing here reports to a purchase callback or cancels an order: the owned list
    // says nothing about the purchase in the sheet. Nor does it drop a stored record the
    // store no longer lists (consumed elsewhere, refunded, another account, a passing
    // empty answer): that is the store's view, not the service's verdict, and the record
    // holds the signed purchase the service verifies.
    if (!owned.result.Ok()) {
        Log::Error("QueryPurchase error!");
        return;
    }
    HandlePayResultSuccess(owned.purchases);
}

void SDKPayGplayProxy::HeartbeatStep() {
    WithRecords([](SDKPayGplayProxy& p) { p.VerifyStoredPurchases(); });
}

void SDKPayGplayProxy::VerifyStoredPurchases() {
    std::vector<std::string> tokens;
    for (const Gplay::PayRecord& r : Gplay::CompletedPaymentStore::Shared().Records())
        if (Gplay::Get(r, "purchase_state") == "1") tokens.push_back(Gplay::Get(r, "purchase_token"));
    for (const std::string& token : tokens) RequestVerify(token);
}

void SDKPayGplayProxy::RequestVerify(const std::string& purchaseToken) {
    std::optional<Gplay::PayRecord> r = Gplay::CompletedPaymentStore::Shared().FindByToken(purchaseToken);
    if (!r || Gplay::Get(*r, "purchase_state") != "1") return;
    const std::string orderId = Gplay::Get(*r, "order_id");
    if (orderId.empty()) return;
    const auto now = Platform::GetClock().Now();
    auto flight = verifying_.find(orderId);
    if (flight != verifying_.end() && now - flight->second < kVerifyAnswerTimeout) return;
    auto backoff = backoff_.find(orderId);
    if (backoff != backoff_.end() && now < backoff->second.notBefore) return;
    verifying_[orderId] = now;
    const std::string data = Gplay::RecordJson(*r);
    ThreadManager::RunInMainThread([data] { SDKPayV3::HandleVerifyOrder(data, kProvider); });
}

void SDKPayGplayProxy::OnRefusedForGood(const std::string& orderId) {
    // The service's word: this signed purchase can never be accepted. Not consumed: the
    // store keeps it, and so does the player's money, for the store's own refund.
    Log::Warning("[gplay]:verification of order " + orderId + " refused for good; completed payment dropped");
    verifying_.erase(orderId);
    backoff_.erase(orderId);
    Gplay::CompletedPaymentStore::Shared().RemoveFirstByOrderId(orderId);
}

void SDKPayGplayProxy::OnVerified(const std::string& orderId, const std::string& code,
                                  const std::string& message, std::int64_t retryAfterSeconds) {
    // Only answers to what this proxy sent set its backoff; the pay logic's own quick
    // repeats of a failed request answer too.
    if (verifying_.erase(orderId) == 0) return;
    if (code == "0") {
        backoff_.erase(orderId);
        return;
    }
    RetryBackoff& backoff = backoff_[orderId];
    ++backoff.failures;
    // The retry backoff (15 s doubling to an hour, each step spread), or longer when
    // the service said when to come back.
    std::optional<std::chrono::milliseconds> asked;
    if (retryAfterSeconds > 0) asked = std::chrono::seconds(retryAfterSeconds);
    const auto delay = Core::Retry::VerificationBackoff(backoff.failures, Core::Retry::NextDraw());
    backoff.notBefore =
        Platform::GetClock().Now() + Core::Retry::AtLeastRetryAfter(delay, asked, Core::Retry::NextDraw());
    if (backoff.codesLogged.insert(code).second)
        Log::Warning("[gplay]:verification of order " + orderId + " answered " + code + " (" + message +
                     "); sent again after a backoff");
}

// ---- consumption and payload ------------------------------------------------------

void SDKPayGplayProxy::ConsumeProduct(const std::string&, const std::string& ORBOrderID,
                                      const std::string& Extensions) {
    verifying_.erase(ORBOrderID);
    backoff_.erase(ORBOrderID);
    try {
        const Json ext = JsonUtil::Parse(Extensions);
        const std::string token = SafeGetString(ext, "purchase_token");
        if (token.size() >= 2) NativeConsumePurchase(token);
    } catch (const std::exception& e) {
        Log::Error(std::string("ConsumeProduct error: ") + e.what());
    }
    if (Gplay::CompletedPaymentStore::Shared().Records().empty()) {
        Log::Error("ConsumeProduct local list is empty!");
        return;
    }
    Gplay::CompletedPaymentStore::Shared().RemoveFirstByOrderId(ORBOrderID);
}

void SDKPayGplayProxy::NativeConsumePurchase(const std::string& PurchaseToken) {
    try {
        std::shared_ptr<Billing::BillingClient> client = mBillingClient();
        if (!client) throw std::runtime_error("mBillingClient = null");
        client->ConsumeAsync(PurchaseToken, [](const Billing::BillingResult&, const std::string&) {});
    } catch (const std::exception& e) {
        Log::Error(std::string("NativeConsumePurchase error -> ") + e.what());
    }
}

std::optional<std::int64_t> SDKPayGplayProxy::VerifyAgainInSeconds(const std::string& ORBOrderID) {
    if (!Gplay::CompletedPaymentStore::Shared().FindByOrderId(ORBOrderID)) return std::nullopt;
    auto backoff = backoff_.find(ORBOrderID);
    if (backoff == backoff_.end()) return std::nullopt;
    const std::int64_t wait = std::chrono::duration_cast<std::chrono::seconds>(backoff->second.notBefore -
                                                                               Platform::GetClock().Now())
                                  .count();
    if (wait <= 0) return std::nullopt;
    return wait;
}

std::string SDKPayGplayProxy::CreatePayload(const BuyItemInfo&, const std::string& JsonParam) {
    return Gplay::CreatePayloadText(JsonParam);
}

std::string SDKPayGplayProxy::GetCompletePaymentPath() {
    return Gplay::CompletedPaymentStore::Path();
}

}  // namespace ORB
