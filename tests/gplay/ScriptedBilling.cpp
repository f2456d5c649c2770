/*
 * Plays a billing store in memory for tests. Work handed to Run goes into one queue, and the
 * worker thread in Loop takes it out in order, so listeners hear answers one at a time and in the
 * order they were queued. A launch is decided on the caller's thread, and only its report goes
 * through the queue. One mutex guards the state of the store and of its clients. Work drops that
 * mutex before it calls a listener, which may therefore call straight back into the store. Save
 * writes the lasting part of the state, and Load restores it before the worker starts.
 */
#include "gplay/ScriptedBilling.h"

#include <stdexcept>

#include <fstream>
#include <sstream>

#include <orb/platform/Json.h>

#include <orb/platform/AtomicFile.h>

namespace ORB::GplayTest {

// Has no storage of its own: values live in the store's prefs_ map under the store's mutex, so
// Save writes them together with the purchases.
class ScriptedBilling::Prefs : public Billing::Preferences {
  public:
    explicit Prefs(ScriptedBilling& store) : store_(store) {}
    std::string GetString(const std::string& key, const std::string& fallback) override {
        std::lock_guard<std::mutex> lock(store_.mutex_);
        // Thrown with the mutex held; the lock_guard releases it as the exception unwinds. Writes
        // and removals do not look at this flag.
        if (store_.prefReadsThrow_) throw std::runtime_error("java.lang.ClassCastException");
        auto it = store_.prefs_.find(key);
        return it == store_.prefs_.end() ? fallback : it->second;
    }
    void SetString(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> lock(store_.mutex_);
        store_.prefs_[key] = value;
        // Saved before the lock is released, so the file is written in the same order as the map
        // changes.
        store_.Save();
    }
    void Remove(const std::string& key) override {
        std::lock_guard<std::mutex> lock(store_.mutex_);
        store_.prefs_.erase(key);
        store_.Save();
    }

  private:
    ScriptedBilling& store_;
};

// One connection to the store. ready_ and stateListener_ have no lock of their own and are touched
// only under the store's mutex, because the calling thread and the store's thread both use them.
class ScriptedBilling::Client : public Billing::BillingClient {
  public:
    Client(ScriptedBilling& store, std::shared_ptr<Billing::PurchasesUpdatedListener> listener)
        : store_(store), listener_(std::move(listener)) {}

    void StartConnection(std::shared_ptr<Billing::BillingClientStateListener> listener) override {
        store_.Run([this, listener] {
            Billing::BillingResult result{0, ""};
            {
                std::lock_guard<std::mutex> lock(store_.mutex_);
                ++store_.connections_;
                // A scripted failure is used up by one attempt: after FailNextSetup(3, "x") the
                // next connection gets 3 and the one after it succeeds.
                if (store_.failSetup_) {
                    result = {store_.failSetup_->first, store_.failSetup_->second};
                    store_.failSetup_.reset();
                }
                // A failed attempt also clears ready_ on a client that was connected before.
                ready_ = result.Ok();
                if (ready_) stateListener_ = listener;
            }
            // Called after the inner block has released the mutex. The listener can start a query
            // right here, and Run would deadlock if the lock were still held.
            listener->OnBillingSetupFinished(result);
        });
    }
    bool IsReady() const override {
        std::lock_guard<std::mutex> lock(store_.mutex_);
        return ready_;
    }
    void EndConnection() override {
        std::lock_guard<std::mutex> lock(store_.mutex_);
        // The state listener is not told. Since Drop returns early when ready_ is false, a later
        // Disconnect stays silent for this client too.
        ready_ = false;
    }
    void QueryProductDetailsAsync(const std::vector<std::string>& ids,
                                  ProductDetailsResponseListener l) override {
        // The connection is checked when the work runs, not when it is queued, so a Disconnect
        // queued earlier turns this answer into -1.
        store_.Run([this, ids, l] {
            ProductDetailsResult r;
            {
                std::lock_guard<std::mutex> lock(store_.mutex_);
                r.result =
                    ready_ ? Billing::BillingResult{0, ""} : Billing::BillingResult{-1, "not connected"};
                if (ready_)
                    for (const std::string& id : ids) {
                        // Ids missing from the catalogue are left out and the result stays 0:
                        // asking for two ids of which one is known gives one product.
                        auto it = store_.catalogue_.find(id);
                        if (it != store_.catalogue_.end()) r.products.push_back(it->second);
                    }
            }
            l(r);
        });
    }
    Billing::BillingResult LaunchBillingFlow(const Billing::ProductDetails& product,
                                             const std::string& accountId,
                                             const std::string& profileId) override {
        // A unique_lock, because it has to be released before the Run calls further down, which
        // take the same mutex.
        std::unique_lock<std::mutex> lock(store_.mutex_);
        if (!ready_) return {-1, "Service disconnected"};
        if (accountId.size() > Billing::kMaxObfuscatedIdLength ||
            profileId.size() > Billing::kMaxObfuscatedIdLength)
            return {5, "obfuscated id too long"};
        // Pending and held purchases are in owned_ as well, so a second launch for the same
        // product gets 7 until the first is consumed or refunded.
        for (const Billing::Purchase& p : store_.owned_)
            if (!p.products.empty() && p.products[0] == product.productId)
                return {7, "Item is already owned."};
        // Reached only when no check has refused the launch. A refused one is neither recorded nor
        // uses up the scripted outcome.
        store_.launches_.push_back({product.productId, accountId, profileId});
        const Outcome outcome = store_.outcome_;
        // An outcome serves one launch, then the store approves again until SetNextOutcome is
        // called.
        store_.outcome_ = Outcome::Approve;
        const int code = store_.failCode_;
        const std::string message = store_.failMessage_;
        std::vector<Billing::Purchase> bought;
        if (outcome == Outcome::Approve || outcome == Outcome::Pending || outcome == Outcome::Hold) {
            bought.push_back(
                store_.MakePurchase(product.productId, accountId, profileId, outcome == Outcome::Pending));
            // Owned and saved before the report is queued, so a process that ends in between finds
            // the purchase again through QueryPurchasesAsync.
            store_.owned_.push_back(bought.back());
            store_.sold_.push_back(profileId);
            store_.Save();
        }
        // held_ is not part of the state file. After a restart a held purchase is still owned, but
        // ReleaseHeld has nothing to report for it.
        if (outcome == Outcome::Hold) store_.held_.emplace_back(listener_, bought.back());
        lock.unlock();
        // The queued work captures this copy instead of the client, which keeps the listener alive
        // until the report is delivered.
        auto listener = listener_;
        switch (outcome) {
            case Outcome::Approve:
                store_.Run([listener, bought] { listener->OnPurchasesUpdated({0, ""}, bought); });
                break;
            case Outcome::Pending:
                store_.Run([listener, bought] {
                    listener->OnPurchasesUpdated({0, "Purchase is pending."}, bought);
                });
                break;
            case Outcome::Cancel:
                store_.Run([listener] { listener->OnPurchasesUpdated({1, "User canceled."}, {}); });
                break;
            case Outcome::Fail:
                store_.Run([listener, code, message] { listener->OnPurchasesUpdated({code, message}, {}); });
                break;
            // Both return 0 and queue no report. The difference is that Hold has already added an
            // owned purchase, while NoAnswer leaves nothing behind.
            case Outcome::NoAnswer:
            case Outcome::Hold:
                break;
        }
        return {0, ""};
    }
    void QueryPurchasesAsync(PurchasesResponseListener l) override {
        store_.Run([this, l] {
            PurchasesResult r;
            {
                std::lock_guard<std::mutex> lock(store_.mutex_);
                // Counts refused queries as well as answered ones.
                ++store_.queries_;
                if (!ready_) {
                    r.result = {-1, "Service disconnected"};
                } else if (store_.failQueries_ > 0) {
                    --store_.failQueries_;
                    r.result = {store_.failQueryCode_, "query failed"};
                } else {
                    r.result = {0, ""};
                    r.purchases = store_.owned_;
                }
            }
            l(r);
        });
    }
    void ConsumeAsync(const std::string& token, ConsumeResponseListener l) override {
        store_.Run([this, token, l] {
            // The answer that stands when the loop finds no purchase with this token, for example
            // when it is consumed a second time.
            Billing::BillingResult result{8, "Item not owned."};
            {
                std::lock_guard<std::mutex> lock(store_.mutex_);
                store_.consumed_.push_back(token);
                for (auto it = store_.owned_.begin(); it != store_.owned_.end(); ++it) {
                    if (it->purchaseToken != token) continue;
                    // A pending purchase cannot be consumed: it answers 5 and stays in owned_.
                    result = it->purchaseState == Billing::PurchaseState::PURCHASED
                                 ? Billing::BillingResult{0, ""}
                                 : Billing::BillingResult{5, "pending purchase"};
                    // Runs with the mutex held and the purchase still owned. An observer that
                    // calls a locking method of the store, such as Owned() or Consumed(), would
                    // deadlock.
                    if (result.Ok() && store_.consumeObserver_) store_.consumeObserver_(*it);
                    // Invalidates the iterator, so the loop has to be left right after it.
                    if (result.Ok()) store_.owned_.erase(it);
                    break;
                }
                store_.Save();
            }
            l(result, token);
        });
    }

    // Store thread.
    void Drop() {
        std::shared_ptr<Billing::BillingClientStateListener> listener;
        {
            std::lock_guard<std::mutex> lock(store_.mutex_);
            if (!ready_) return;
            ready_ = false;
            // Moved out under the lock, so one connection reports at most one disconnect; the next
            // successful setup stores a listener again.
            listener = std::move(stateListener_);
        }
        if (listener) listener->OnBillingServiceDisconnected();
    }
    // Call it without the mutex held, as the listener may call back into the store.
    void Report(const std::vector<Billing::Purchase>& purchases) {
        listener_->OnPurchasesUpdated({0, ""}, purchases);
    }

  private:
    ScriptedBilling& store_;
    std::shared_ptr<Billing::PurchasesUpdatedListener> listener_;
    std::shared_ptr<Billing::BillingClientStateListener> stateListener_;
    bool ready_ = false;
};

namespace {

struct Handle : Billing::ProductHandle {};

// Keeps only the first product id, or an empty one if there is none. The key names have to match
// those in PurchaseFromJson, whose at() throws on a missing key.
Json PurchaseToJson(const Billing::Purchase& p) {
    return {{"product", p.products.empty() ? "" : p.products[0]},
            {"token", p.purchaseToken},
            {"state", static_cast<int>(p.purchaseState)},
            {"signature", p.signature},
            {"json", p.originalJson},
            {"order", p.orderId},
            {"account", p.obfuscatedAccountId},
            {"profile", p.obfuscatedProfileId}};
}

Billing::Purchase PurchaseFromJson(const Json& j) {
    Billing::Purchase p;
    p.products = {j.at("product").get<std::string>()};
    p.purchaseToken = j.at("token").get<std::string>();
    // The state is stored as the enum's number, so renumbering PurchaseState would change the
    // meaning of existing state files.
    p.purchaseState = static_cast<Billing::PurchaseState>(j.at("state").get<int>());
    p.signature = j.at("signature").get<std::string>();
    p.originalJson = j.at("json").get<std::string>();
    p.orderId = j.at("order").get<std::string>();
    p.obfuscatedAccountId = j.at("account").get<std::string>();
    p.obfuscatedProfileId = j.at("profile").get<std::string>();
    return p;
}

}  // namespace

ScriptedBilling::ScriptedBilling(orb::services::TestStoreKey key, std::string stateFile)
    : key_(std::move(key)), stateFile_(std::move(stateFile)), prefsObject_(std::make_unique<Prefs>(*this)) {
    // Needs no lock, because the thread that shares this state starts only on the next line.
    Load();
    thread_ = std::thread([this] { Loop(); });
}

ScriptedBilling::~ScriptedBilling() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the change cannot slip in between Loop's check of the condition
        // and its wait, where the wake-up would be lost.
        stop_ = true;
    }
    wake_.notify_all();
    // Returns only once the queue has drained, so listeners may still be called while the
    // destructor waits.
    thread_.join();
}

// Takes the mutex itself, so the caller must not hold it.
void ScriptedBilling::Run(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void ScriptedBilling::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop. Otherwise Idle could see an empty queue while the
        // last piece of work had yet to run.
        busy_ = true;
        // The work locks the mutex itself and may queue more, so it has to run unlocked.
        lock.unlock();
        work();
        lock.lock();
        busy_ = false;
    }
}

bool ScriptedBilling::Idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && !busy_;
}

// Rewrites the whole state each time and does nothing without a file name. Launches, sales, held
// reports, scripted failures and the catalogue are not written, so a new process starts without
// them.
void ScriptedBilling::Save() {
    if (stateFile_.empty()) return;
    Json owned = Json::array();
    for (const Billing::Purchase& p : owned_) owned.push_back(PurchaseToJson(p));
    Json prefs = Json::object();
    for (const auto& [k, v] : prefs_) prefs[k] = v;
    Json state = {{"owned", owned}, {"prefs", prefs}, {"next", nextToken_}, {"consumed", consumed_}};
    Platform::WriteFileAtomically(stateFile_, state.dump());
}

void ScriptedBilling::Load() {
    if (stateFile_.empty()) return;
    std::optional<std::string> text = Platform::ReadWholeFile(stateFile_);
    if (!text) return;
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object, so the store starts empty.
    Json state = Json::parse(*text, nullptr, false);
    if (!state.is_object()) return;
    for (const Json& p : state.at("owned")) owned_.push_back(PurchaseFromJson(p));
    for (const auto& [k, v] : state.at("prefs").items()) prefs_[k] = v.get<std::string>();
    // Restored so that tokens issued after a restart do not repeat earlier ones.
    nextToken_ = state.at("next").get<int>();
    consumed_ = state.at("consumed").get<std::vector<std::string>>();
}

// Changes nextToken_, so the caller holds the mutex. The first purchase of a new store for profile
// "ORD-1" gets the token "tok-1-ORD-1" and, unless pending, the store order id "GPA.0000-1".
Billing::Purchase ScriptedBilling::MakePurchase(const std::string& productId, const std::string& accountId,
                                                const std::string& profileId, bool pending) {
    orb::services::TestPurchase tp;
    tp.order_id = profileId;
    tp.product_id = productId;
    tp.purchase_token = "tok-" + std::to_string(++nextToken_) + "-" + profileId;
    tp.obfuscated_account_id = accountId;
    // The JSON has its own numbers for the state, 4 for pending and 0 for purchased; the enum is
    // set separately below, and the two must agree.
    tp.purchase_state = pending ? 4 : 0;
    tp.purchase_time_ms = 1704067200000;
    tp.store_order_id = pending ? "" : "GPA.0000-" + std::to_string(nextToken_);
    Billing::Purchase p;
    p.products = {productId};
    p.purchaseToken = tp.purchase_token;
    p.purchaseState = pending ? Billing::PurchaseState::PENDING : Billing::PurchaseState::PURCHASED;
    p.originalJson = orb::services::MakePurchaseJson(tp);
    // The signature covers this exact text, so any later change to the JSON needs a new one, as in
    // CompletePending.
    p.signature = key_.Sign(p.originalJson);
    p.orderId = tp.store_order_id;
    p.obfuscatedAccountId = accountId;
    p.obfuscatedProfileId = profileId;
    return p;
}

void ScriptedBilling::AddProduct(const std::string& id, const std::string& price,
                                 const std::string& currency) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalogue_[id] = {id, id, price, currency, std::make_shared<Handle>()};
}

void ScriptedBilling::RemoveProduct(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    catalogue_.erase(id);
}

void ScriptedBilling::SetNextOutcome(Outcome outcome, int failCode, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = outcome;
    failCode_ = failCode;
    failMessage_ = message;
}

void ScriptedBilling::FailNextSetup(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSetup_ = std::make_pair(code, message);
}

void ScriptedBilling::FailNextQueries(int count, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces what is left of an earlier count instead of adding to it; 0 cancels it.
    failQueries_ = count;
    failQueryCode_ = code;
}

void ScriptedBilling::CompletePending() {
    Run([this] {
        std::vector<Billing::Purchase> done;
        std::vector<std::shared_ptr<Client>> clients;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Billing::Purchase& p : owned_) {
                if (p.purchaseState != Billing::PurchaseState::PENDING) continue;
                orb::services::TestPurchase tp;
                // Read only for the purchase time, which the rebuilt JSON carries over; the token
                // stays the same too.
                Json j = Json::parse(p.originalJson);
                tp.order_id = p.obfuscatedProfileId;
                tp.product_id = p.products[0];
                tp.purchase_token = p.purchaseToken;
                tp.obfuscated_account_id = p.obfuscatedAccountId;
                tp.purchase_state = 0;
                tp.purchase_time_ms = j.at("purchaseTime").get<long long>();
                p.purchaseState = Billing::PurchaseState::PURCHASED;
                p.originalJson = orb::services::MakePurchaseJson(tp);
                p.signature = key_.Sign(p.originalJson);
                p.orderId = tp.store_order_id;
                done.push_back(p);
            }
            Save();
            // Collected as shared_ptrs, so the clients stay alive through the calls made after the
            // lock is released. Each live client gets the full list, not just the one that
            // launched the purchase.
            for (auto& w : clients_)
                if (auto c = w.lock()) clients.push_back(c);
        }
        if (done.empty()) return;
        for (auto& c : clients) c->Report(done);
    });
}

void ScriptedBilling::Disconnect() {
    // Queued like any answer, so answers already waiting are delivered first. Drop locks the mutex
    // itself and is therefore called outside the block.
    Run([this] {
        std::vector<std::shared_ptr<Client>> clients;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& w : clients_)
                if (auto c = w.lock()) clients.push_back(c);
        }
        for (auto& c : clients) c->Drop();
    });
}

void ScriptedBilling::ReleaseHeld(const std::string& orderId) {
    Run([this, orderId] {
        std::vector<std::pair<std::shared_ptr<Billing::PurchasesUpdatedListener>, Billing::Purchase>> release;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = held_.begin(); it != held_.end();) {
                // An order is matched by the profile id given at launch, not by the store's own
                // order id.
                if (orderId.empty() || it->second.obfuscatedProfileId == orderId) {
                    release.push_back(*it);
                    it = held_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& [listener, purchase] : release) listener->OnPurchasesUpdated({0, ""}, {purchase});
    });
}

void ScriptedBilling::SetPreferenceReadsThrow(bool throws) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefReadsThrow_ = throws;
}

// No listener hears of it; the game finds out when its next query no longer lists the purchase. An
// unknown token changes nothing.
void ScriptedBilling::Refund(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = owned_.begin(); it != owned_.end(); ++it)
        if (it->purchaseToken == token) {
            owned_.erase(it);
            break;
        }
    Save();
}

std::vector<ScriptedBilling::LaunchCall> ScriptedBilling::Launches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return launches_;
}
std::vector<std::string> ScriptedBilling::Consumed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return consumed_;
}
std::vector<std::string> ScriptedBilling::Sold() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sold_;
}
void ScriptedBilling::SetConsumeObserver(std::function<void(const Billing::Purchase&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    consumeObserver_ = std::move(observer);
}
// Returns a copy that includes pending and held purchases.
std::vector<Billing::Purchase> ScriptedBilling::Owned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return owned_;
}
int ScriptedBilling::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}
int ScriptedBilling::PurchaseQueries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

std::shared_ptr<Billing::BillingClient> ScriptedBilling::NewClient(
    std::shared_ptr<Billing::PurchasesUpdatedListener> listener) {
    auto client = std::make_shared<Client>(*this, std::move(listener));
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept as a weak_ptr, so the store does not prolong a client's life; expired entries are
    // skipped where the list is used.
    clients_.push_back(client);
    return client;
}

Billing::Preferences& ScriptedBilling::ActivityPreferences() {
    return *prefsObject_;
}

}  // namespace ORB::GplayTest
