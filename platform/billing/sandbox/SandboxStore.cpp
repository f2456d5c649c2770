// The sandbox store: state under one lock, every report from the store's own thread,
// and no listener or sheet ever called under the lock.
#include <orb/platform/SandboxStore.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <orb/platform/Clock.h>
#include <orb/platform/Host.h>
#include <orb/platform/HttpRequest.h>
#include <orb/platform/Json.h>
#include <orb/platform/Log.h>
#include <orb/platform/Timers.h>

#include <orb/platform/AtomicFile.h>
#include "platform/billing/sandbox/CallbackThread.h"
#include "platform/billing/sandbox/SandboxSigner.h"
#include "platform/billing/sandbox/SandboxStoreFile.h"

namespace ORB::Platform::Billing {
namespace {

using Internal::StoredPurchase;

// purchaseState as the store's purchase JSON writes it (the Purchase object maps them).
constexpr int kJsonPurchased = 0;
constexpr int kJsonPending = 4;

BillingResult Result(ResponseCode code, std::string message = "") {
    return {static_cast<int>(code), std::move(message)};
}

// The shared answer for a client that is not Ready: LaunchBillingFlow() returns it, the Async
// calls pass it to their listener.
BillingResult NotReady() {
    return Result(ResponseCode::SERVICE_DISCONNECTED, "sandbox store: the client is not connected");
}

// What ProductDetails.handle holds: the product and the store that listed it.
class SandboxProductHandle : public ProductHandle {
  public:
    SandboxProductHandle(const void* store, std::string productId)
        : store(store), productId(std::move(productId)) {}
    // The address of the Core, compared in LaunchBillingFlow() and not dereferenced, so product
    // details do not keep their store alive.
    const void* const store;
    const std::string productId;
};

// StartConnection() moves a client to Connecting, its setup report to Ready or, on a planned
// failure, to Disconnected. EndConnection() and Core::Disconnect() lead back to Disconnected.
enum class Connection { Disconnected, Connecting, Ready };

// Shared by a SandboxClient, its queued setup reports and its open flows, while the Core holds
// weak references. A flow can therefore still report to the purchases listener after the game has
// let go of the client.
struct ClientState {
    explicit ClientState(std::shared_ptr<PurchasesUpdatedListener> listener)
        : purchasesListener(std::move(listener)) {}
    const std::shared_ptr<PurchasesUpdatedListener> purchasesListener;
    // Guarded by the store's lock.
    Connection connection = Connection::Disconnected;
    // Core::Disconnect() raises it too. A setup report remembers the value it was started with and
    // gives up when the two differ, so a late report cannot make an ended connection Ready.
    std::uint64_t generation = 0;  // one per StartConnection/EndConnection
    // The listener of the latest StartConnection(); Core::Disconnect() tells it that the service
    // went away.
    std::shared_ptr<BillingClientStateListener> stateListener;
};

// One launched purchase flow.
struct Flow {
    std::shared_ptr<ClientState> client;
    // A copy taken at launch, so the sheet and the purchase keep the same title and price if the
    // product list changes while the flow is open.
    SandboxProduct product;
    std::string accountId;
    std::string profileId;
};

// Goes to the listener of the client that launched the flow, and is dropped when that client has
// none. Call it without the store's lock: the listener may call straight back into the store.
void ReportFlow(const Flow& flow, const BillingResult& result, const std::vector<Purchase>& purchases) {
    if (flow.client->purchasesListener) flow.client->purchasesListener->OnPurchasesUpdated(result, purchases);
}

// Keeps the part before the first '|' and hides its middle: "player42|eu" becomes "pl***42". Up to
// 4 characters become "***" whole, since two at each end would show them all.
std::string MaskAccount(const std::string& obfuscatedAccountId) {
    const std::string account = obfuscatedAccountId.substr(0, obfuscatedAccountId.find('|'));
    if (account.empty()) return "";
    if (account.size() <= 4) return "***";
    return account.substr(0, 2) + "***" + account.substr(account.size() - 2);
}

// Gives 4 + 4 + 4 + 5 random digits, in the form "GPA.1234-5678-9012-34567". RandomDigits() throws
// when it gets no random bytes, so callers run this inside a try.
std::string NewOrderId() {
    using Internal::RandomDigits;
    return "GPA." + RandomDigits(4) + "-" + RandomDigits(4) + "-" + RandomDigits(4) + "-" + RandomDigits(5);
}

}  // namespace

// The state that the store and its clients share. Client calls read or change it under mutex on
// the caller's thread, then post the report or the slow work to the store's own thread. Work that
// must outlive a call holds a shared_ptr to the Core; timers, requests and open sheets hold a
// weak_ptr, so they do not keep a closed store alive.
struct SandboxStore::Core : std::enable_shared_from_this<SandboxStore::Core> {
    Core(const Options& options, Internal::SandboxSigner signer);

    // ---- helpers that need the lock held -------------------------------------------
    // The answer while the purchase file cannot be used.
    BillingResult UnusableFileLocked() const {
        return Result(ResponseCode::ERROR, "sandbox store: " + fileProblem);
    }
    BillingResult PersistLocked();
    // The file's content now and its version, for a write made after the lock is let go.
    std::pair<std::string, std::uint64_t> SnapshotLocked();
    // ---- without the lock --------------------------------------------------------
    // Writes a snapshot unless a newer one is on the disk already.
    BillingResult WriteSnapshot(const std::string& bytes, std::uint64_t version);
    // Needs mutex held, as do LiveClientsLocked() and SignLocked(): they use owned, clients and
    // signer.
    bool OwnsLocked(const std::string& productId) const;
    std::vector<std::shared_ptr<ClientState>> LiveClientsLocked();
    // Fills originalJson and signature from the other fields.
    void SignLocked(StoredPurchase& stored) const;

    // ---- steps run on the store's thread ------------------------------------------
    void Apply(const Flow& flow, const SandboxOutcome& outcome);
    void ShowSheet(const Flow& flow, const PurchaseSheet& sheet);

    BillingResult Consume(const std::string& purchaseToken);
    // Also runs on the caller's thread, from CompletePending() and from the store's constructor.
    // It takes mutex itself, so call it without the lock.
    void Complete(const std::string& purchaseToken);
    void SchedulePending(const std::string& purchaseToken, std::chrono::milliseconds delay);
    void Disconnect();
    void Post(std::function<void()> work) { thread.Post(std::move(work)); }

    // ---- what the store learns from the services sandbox ----------------------------
    // Runs `setup` (a connection's setup report) once the test store's answer is in:
    // the first connection asks, later ones wait for that answer. False: nothing to
    // ask (or asked already), so the caller posts the setup itself.
    bool WaitForTestStore(std::function<void()> setup);
    void AskTestStore();
    // On the main thread (the HTTP completion), or at once when no request could be made.
    void TestStoreAnswered(int status, const std::string& body, const std::string& failure);

    // This and the four members after it are set in the constructor and const, so they are read
    // without the lock.
    const std::string packageName;
    const std::string path;
    const std::function<std::string()> testStoreUrl;
    const bool ownProducts;  // given by the options: the test store's are not taken
    const bool ownKey;

    // Asking the test store: Unasked until the first connection, Asking while the
    // request is out, Answered once its answer was taken (a failed request is asked
    // again at the next connection).
    enum class TestStore { Unasked, Asking, Answered };

    mutable std::mutex mutex;
    // Guarded by mutex because TestStoreAnswered() may replace it with the test store's key while
    // the store is in use.
    Internal::SandboxSigner signer;
    TestStore testStore = TestStore::Unasked;
    // Setup reports held back while the test store is asked. TestStoreAnswered() posts them
    // whether or not the request succeeded, so no connection waits for good on a failed one.
    std::vector<std::function<void()>> setupsWaiting;
    bool warnedNoProducts = false;
    bool warnedNoKey = false;
    std::vector<SandboxProduct> products;
    SandboxOutcome defaultOutcome;
    // Used from the front, one per launched flow, before defaultOutcome. A flow for an owned
    // product or one shown on a sheet takes none.
    std::deque<SandboxOutcome> nextOutcomes;
    // Used up by the next setup report that is still current; a report from an ended connection
    // leaves it in place.
    std::optional<BillingResult> failNextSetup;
    PurchaseSheet sheet;
    // Holds pending purchases as well as completed ones, so a pending purchase also blocks a
    // second purchase of its product.
    std::vector<StoredPurchase> owned;  // in purchase order
    std::map<std::string, std::string> preferences;
    // Settled in the constructor. While false, purchases and consumes are refused and the file is
    // not written, so content that could not be read is not overwritten.
    bool fileUsable = true;
    // Writes take fileMutex (after mutex, when both are held). Every write carries the
    // whole state; a snapshot older than the last one written is not written.
    std::mutex fileMutex;
    // Numbers the snapshots in the order their state was taken. lastWritten holds the number on
    // the disk, which lets WriteSnapshot() drop one that comes late.
    std::uint64_t version = 0;      // guarded by mutex
    std::uint64_t lastWritten = 0;  // guarded by fileMutex
    std::string fileProblem;
    std::vector<std::weak_ptr<ClientState>> clients;

    // Last member: destroyed first, so what is still queued runs while the rest exists.
    Internal::CallbackThread thread;
};

namespace {

std::string FolderOf(const SandboxStore::Options& options) {
    return options.dataDir.empty() ? GetHost().PersistentDataPath() : options.dataDir;
}

// One connection to the store. It keeps the Core alive by itself, so calls on a client still work
// after the SandboxStore object is gone.
class SandboxClient : public BillingClient {
  public:
    SandboxClient(std::shared_ptr<SandboxStore::Core> core, std::shared_ptr<ClientState> state)
        : core_(std::move(core)), state_(std::move(state)) {}

    // Answers through the listener on the store's thread and not from inside this call. Calling it
    // again before the first report makes the first attempt stale: that one reports
    // SERVICE_DISCONNECTED and the second becomes Ready.
    void StartConnection(std::shared_ptr<BillingClientStateListener> listener) override {
        std::uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            state_->stateListener = listener;
            state_->connection = Connection::Connecting;
            generation = ++state_->generation;
        }
        // Runs later, so it checks the state again under the lock. If this connection got
        // generation 1 and EndConnection() raised it to 2 meanwhile, the report is
        // SERVICE_DISCONNECTED and the client's state is left as it is.
        auto setup = [core = core_, state = state_, listener, generation] {
            BillingResult result = Result(ResponseCode::OK);
            {
                std::lock_guard<std::mutex> lock(core->mutex);
                if (state->generation != generation) {
                    result = Result(ResponseCode::SERVICE_DISCONNECTED,
                                    "sandbox store: the connection ended before it was ready");
                } else if (core->failNextSetup) {
                    result = *core->failNextSetup;
                    core->failNextSetup.reset();
                    state->connection = Connection::Disconnected;
                } else {
                    state->connection = Connection::Ready;
                }
            }
            // Called after the lock is released, since a listener commonly starts its queries
            // right here and those take the same lock.
            if (listener) listener->OnBillingSetupFinished(result);
        };
        // A store that still has to learn its products or key answers once it has.
        if (!core_->WaitForTestStore(setup)) core_->Post(std::move(setup));
    }

    bool IsReady() const override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return state_->connection == Connection::Ready;
    }

    // No listener is told. Raising generation also cancels a setup report that is queued or still
    // waiting for the test store.
    void EndConnection() override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        state_->connection = Connection::Disconnected;
        ++state_->generation;
    }

    // Takes the answer from the product list at the time of the call and delivers it on the
    // store's thread. Unknown ids are left out without an error, so OK may come with fewer
    // products than asked for, or with none.
    void QueryProductDetailsAsync(const std::vector<std::string>& productIds,
                                  ProductDetailsResponseListener listener) override {
        ProductDetailsResult answer;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (state_->connection != Connection::Ready) {
                answer.result = NotReady();
            } else {
                answer.result = Result(ResponseCode::OK);
                for (const std::string& id : productIds) {
                    // An id asked for twice is answered once, at its first place in the request.
                    const bool listed =
                        std::any_of(answer.products.begin(), answer.products.end(),
                                    [&](const ProductDetails& d) { return d.productId == id; });
                    auto it = std::find_if(core_->products.begin(), core_->products.end(),
                                           [&](const SandboxProduct& p) { return p.productId == id; });
                    if (listed || it == core_->products.end()) continue;
                    answer.products.push_back({it->productId, it->title, it->formattedPrice, it->currencyCode,
                                               std::make_shared<SandboxProductHandle>(core_.get(), id)});
                }
            }
        }
        core_->Post([listener = std::move(listener), answer = std::move(answer)] {
            if (listener) listener(answer);
        });
    }

    // Refusals found here are returned at once and the purchases listener hears nothing. OK means
    // that the flow was started; its outcome then arrives through OnPurchasesUpdated() on the
    // store's thread.
    BillingResult LaunchBillingFlow(const ProductDetails& product, const std::string& obfuscatedAccountId,
                                    const std::string& obfuscatedProfileId) override {
        if (obfuscatedAccountId.size() > kMaxObfuscatedIdLength ||
            obfuscatedProfileId.size() > kMaxObfuscatedIdLength) {
            return Result(ResponseCode::DEVELOPER_ERROR, "sandbox store: an obfuscated id is longer than " +
                                                             std::to_string(kMaxObfuscatedIdLength) +
                                                             " characters");
        }
        // Gives null for details without a handle and for a handle of another type. Comparing the
        // store address then refuses details listed by another store instance.
        const auto* handle = dynamic_cast<const SandboxProductHandle*>(product.handle.get());
        if (!handle || handle->store != core_.get()) {
            return Result(ResponseCode::DEVELOPER_ERROR,
                          "sandbox store: the product details did not come from this store");
        }
        Flow flow{state_, {}, obfuscatedAccountId, obfuscatedProfileId};
        SandboxStore::PurchaseSheet sheet;
        SandboxOutcome outcome;
        bool alreadyOwned = false;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (state_->connection != Connection::Ready) return NotReady();
            // Looked up again by id because the list may have changed since the query: the flow
            // gets today's title and price, and a product that was removed is refused.
            auto it = std::find_if(core_->products.begin(), core_->products.end(),
                                   [&](const SandboxProduct& p) { return p.productId == handle->productId; });
            if (it == core_->products.end()) {
                return Result(ResponseCode::ITEM_UNAVAILABLE, "sandbox store: the product is no longer sold");
            }
            flow.product = *it;
            // Checked before an outcome is chosen, so a purchase refused as already owned does not
            // use up a pushed one. Apply() checks again, since two flows for one product can be
            // open together.
            alreadyOwned = core_->OwnsLocked(it->productId);
            if (!alreadyOwned) {
                // A sheet takes precedence over pushed and default outcomes. It is copied here and
                // called later without the lock, so SetPurchaseSheet() may replace it while a flow
                // is under way.
                sheet = core_->sheet;
                if (!sheet) {
                    if (core_->nextOutcomes.empty()) {
                        outcome = core_->defaultOutcome;
                    } else {
                        outcome = core_->nextOutcomes.front();
                        core_->nextOutcomes.pop_front();
                    }
                }
            }
        }
        if (alreadyOwned) {
            // Like the real sheet: it opens, says the item is owned, and the outcome says so.
            core_->Post([flow] {
                ReportFlow(flow, Result(ResponseCode::ITEM_ALREADY_OWNED, "Item is already owned."), {});
            });
        } else if (sheet) {
            core_->Post([core = core_, flow, sheet] { core->ShowSheet(flow, sheet); });
        } else {
            core_->Post([core = core_, flow, outcome] { core->Apply(flow, outcome); });
        }
        return Result(ResponseCode::OK);
    }

    // Answers with what is owned at the time of the call, pending purchases included. With an
    // unusable file it reports an error, since an empty list would tell the game that nothing is
    // owned.
    void QueryPurchasesAsync(PurchasesResponseListener listener) override {
        PurchasesResult answer;
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            if (state_->connection != Connection::Ready) {
                answer.result = NotReady();
            } else if (!core_->fileUsable) {
                answer.result = core_->UnusableFileLocked();
            } else {
                answer.result = Result(ResponseCode::OK);
                for (const StoredPurchase& s : core_->owned) answer.purchases.push_back(s.purchase);
            }
        }
        core_->Post([listener = std::move(listener), answer = std::move(answer)] {
            if (listener) listener(answer);
        });
    }

    // The connection is checked once, at the call. A disconnect before the posted work runs does
    // not stop the consume, and the listener gets its real result.
    void ConsumeAsync(const std::string& purchaseToken, ConsumeResponseListener listener) override {
        if (!IsReady()) {
            core_->Post([listener = std::move(listener), purchaseToken] {
                if (listener) listener(NotReady(), purchaseToken);
            });
            return;
        }
        // The file is written on the store's thread, not on the caller's (the game's frame).
        core_->Post([core = core_, listener = std::move(listener), purchaseToken] {
            const BillingResult result = core->Consume(purchaseToken);
            if (listener) listener(result, purchaseToken);
        });
    }

  private:
    const std::shared_ptr<SandboxStore::Core> core_;
    const std::shared_ptr<ClientState> state_;
};

// The activity preferences, kept in the store's file.
class SandboxPreferences : public Preferences {
  public:
    explicit SandboxPreferences(SandboxStore::Core& core) : core_(core) {}

    std::string GetString(const std::string& key, const std::string& fallback) override {
        std::lock_guard<std::mutex> lock(core_.mutex);
        auto it = core_.preferences.find(key);
        return it == core_.preferences.end() ? fallback : it->second;
    }
    void SetString(const std::string& key, const std::string& value) override {
        Change([&](auto& prefs) { prefs[key] = value; });
    }
    void Remove(const std::string& key) override {
        Change([&](auto& prefs) { prefs.erase(key); });
    }

  private:
    // As apply() does: the value is in memory at once and reaches the file on the
    // store's thread, after what the store queued before (the game edits from its frame).
    // The store's thread is the core's last member, so it finishes this work before
    // anything else of the core goes.
    template <typename Edit>
    void Change(Edit edit) {
        {
            // The edit happens at once, so a GetString() after it sees the new value although the
            // file does not hold it yet.
            std::lock_guard<std::mutex> lock(core_.mutex);
            edit(core_.preferences);
        }
        core_.Post([core = &core_] {
            // The state is taken under the lock, the file written without it: the game's
            // next preference read or edit does not wait for the disk.
            std::pair<std::string, std::uint64_t> snapshot;
            // Starts as OK so that an unusable file can skip the write below and still reach the
            // one log line for failures.
            BillingResult written = Result(ResponseCode::OK);
            {
                std::lock_guard<std::mutex> lock(core->mutex);
                if (core->fileUsable) {
                    snapshot = core->SnapshotLocked();
                } else {
                    written = core->UnusableFileLocked();
                }
            }
            if (written.Ok()) written = core->WriteSnapshot(snapshot.first, snapshot.second);
            // Kept in memory either way, as a failed apply() leaves the editor's values.
            if (!written.Ok()) Log::Error("sandbox store: preferences not saved: " + written.debugMessage);
        });
    }
    SandboxStore::Core& core_;
};

}  // namespace

// ---- Core ----------------------------------------------------------------------------

SandboxStore::Core::Core(const Options& options, Internal::SandboxSigner signer)
    : packageName(options.packageName),
      path(FolderOf(options) + "/" + kFileName),
      testStoreUrl(options.testStoreUrl),
      ownProducts(!options.products.empty()),
      ownKey(!options.signingKeyPem.empty()),
      signer(std::move(signer)),
      products(options.products) {
    // There is nothing to ask without a URL, or when the options gave both products and key.
    // Answered then makes WaitForTestStore() decline, and setup reports are posted directly.
    if (!testStoreUrl || (ownProducts && ownKey)) testStore = TestStore::Answered;
    // Made before the read so that the first write finds its folder.
    EnsureDirectory(FolderOf(options));
    FileContent file = ReadFile(path);
    if (file.status == ReadStatus::Failed) {
        // The store still opens but with nothing owned. Queries for purchases then report this
        // problem, and new purchases fail with it.
        fileUsable = false;
        fileProblem = "the purchase file " + path + " cannot be read (" + file.error + ")";
        Log::Error("sandbox store: " + fileProblem + "; it is left as it is");
        return;
    }
    // The normal first run: the store starts empty and the first write creates the file.
    if (file.status == ReadStatus::Missing) return;
    std::string error;
    if (auto content = Internal::DecodeStoreFile(file.content, &error)) {
        owned = std::move(content->purchases);
        preferences = std::move(content->preferences);
        return;
    }
    // Not ours to read: kept aside for a look, and the store starts empty.
    const std::string aside = path + ".corrupt-" + std::to_string(GetClock().NowSeconds());
    // Once the file is moved away the store is usable and the next write starts a new one. If the
    // move fails, the file is marked unusable, since a write would replace the damaged content.
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
        Log::Warning("sandbox store: " + path + " is not a purchase file (" + error + "); moved to " + aside);
    } else {
        fileUsable = false;
        fileProblem = "the purchase file " + path + " is damaged and cannot be moved aside";
        Log::Error("sandbox store: " + fileProblem);
    }
}

// The number is raised together with the copy, both under mutex, so a higher version holds every
// change that a lower one does.
std::pair<std::string, std::uint64_t> SandboxStore::Core::SnapshotLocked() {
    return {Internal::EncodeStoreFile({owned, preferences}), ++version};
}

// Takes fileMutex alone, so it works with or without mutex held. Code that already holds fileMutex
// must not go on to take mutex: PersistLocked() takes them the other way round.
BillingResult SandboxStore::Core::WriteSnapshot(const std::string& bytes, std::uint64_t snapshot) {
    std::lock_guard<std::mutex> lock(fileMutex);
    // Say preferences take version 5 without writing yet, and a completed purchase takes 6 and
    // writes first. Version 5 is then skipped and still answers OK, since version 6 already holds
    // the preference. Writing it would lose the completed purchase.
    if (snapshot <= lastWritten) return Result(ResponseCode::OK);  // a newer state is there
    std::string error;
    if (!WriteFileAtomically(path, bytes, &error)) {
        return Result(ResponseCode::ERROR, "sandbox store: the purchase file cannot be written: " + error);
    }
    // Raised after a successful write alone, so a failed one does not block the snapshots that
    // follow.
    lastWritten = snapshot;
    return Result(ResponseCode::OK);
}

// Keeps mutex through the disk write, so other threads do not see a purchase change before it is
// known to have been saved. Callers undo their change in owned when the result is not OK.
BillingResult SandboxStore::Core::PersistLocked() {
    if (!fileUsable) return UnusableFileLocked();
    const auto [bytes, snapshot] = SnapshotLocked();
    return WriteSnapshot(bytes, snapshot);
}

bool SandboxStore::Core::OwnsLocked(const std::string& productId) const {
    return std::any_of(owned.begin(), owned.end(),
                       [&](const StoredPurchase& s) { return s.purchase.products.front() == productId; });
}

// Drops expired entries from clients as it goes and returns strong references, so the states stay
// alive while the caller works through them.
std::vector<std::shared_ptr<ClientState>> SandboxStore::Core::LiveClientsLocked() {
    std::vector<std::shared_ptr<ClientState>> live;
    for (const auto& weak : clients) {
        if (auto client = weak.lock()) live.push_back(std::move(client));
    }
    clients.assign(live.begin(), live.end());
    return live;
}

// Must run after the last change to a signed field: the signature covers the exact bytes of
// originalJson. Complete() signs again for this reason, because the state and the order id change.
// Throws when signing fails.
void SandboxStore::Core::SignLocked(StoredPurchase& stored) const {
    Purchase& p = stored.purchase;
    // Members in the order the real store writes them; unset ids are left out as it does.
    Json json = Json::object();
    if (!p.orderId.empty()) json["orderId"] = p.orderId;
    json["packageName"] = packageName;
    json["productId"] = p.products.front();
    json["purchaseTime"] = stored.purchaseTime;
    // A state other than PURCHASED is written as 4, so a pending purchase signs as 4 and signs
    // again as 0 once it completes.
    json["purchaseState"] = p.purchaseState == PurchaseState::PURCHASED ? kJsonPurchased : kJsonPending;
    json["purchaseToken"] = p.purchaseToken;
    json["quantity"] = 1;
    if (!p.obfuscatedAccountId.empty()) json["obfuscatedAccountId"] = p.obfuscatedAccountId;
    if (!p.obfuscatedProfileId.empty()) json["obfuscatedProfileId"] = p.obfuscatedProfileId;
    json["acknowledged"] = p.acknowledged;
    p.originalJson = JsonUtil::Write(json);
    p.signature = signer.Sign(p.originalJson);
}

// Runs on the store's thread and ends a flow with one report. Cancel, Fail and Disconnect return
// early and store nothing; Approve and Pending go on to make a purchase, which is reported once
// the file holds it.
void SandboxStore::Core::Apply(const Flow& flow, const SandboxOutcome& outcome) {
    switch (outcome.kind) {
        case SandboxOutcome::Kind::Cancel:
            ReportFlow(flow, Result(ResponseCode::USER_CANCELED, "The user canceled the purchase."), {});
            return;
        case SandboxOutcome::Kind::Fail:
            ReportFlow(flow,
                       {outcome.responseCode, "sandbox store: the purchase failed (" +
                                                  ResponseCodeName(outcome.responseCode) + ")"},
                       {});
            return;
        case SandboxOutcome::Kind::Disconnect:
            // The flow's report comes first, and Disconnect() posts its own behind it, so the game
            // learns the purchase result before the loss of the connection.
            ReportFlow(
                flow, Result(ResponseCode::SERVICE_DISCONNECTED, "sandbox store: the service went away"), {});
            Disconnect();
            return;
        case SandboxOutcome::Kind::Approve:
        case SandboxOutcome::Kind::Pending:
            break;
    }
    const bool pending = outcome.kind == SandboxOutcome::Kind::Pending;
    BillingResult result;
    std::vector<Purchase> purchases;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Two flows for one product can both pass the check at launch. The second to arrive finds
        // the first one's purchase here and reports ITEM_ALREADY_OWNED.
        if (OwnsLocked(flow.product.productId)) {
            // Another flow for the product completed while this one was open.
            result = Result(ResponseCode::ITEM_ALREADY_OWNED, "Item is already owned.");
        } else {
            StoredPurchase stored;
            Purchase& p = stored.purchase;
            try {
                p.products = {flow.product.productId};
                p.purchaseToken = "sandbox." + Internal::RandomHex(40);
                p.purchaseState = pending ? PurchaseState::PENDING : PurchaseState::PURCHASED;
                // A pending purchase has no order id yet, and its JSON leaves the member out;
                // Complete() makes one.
                if (!pending) p.orderId = NewOrderId();
                p.obfuscatedAccountId = flow.accountId;
                p.obfuscatedProfileId = flow.profileId;
                stored.purchaseTime = GetClock().NowMillis();
                if (pending && outcome.pendingFor.count() > 0) {
                    // Kept as a clock time in milliseconds so that it holds across a restart:
                    // bought at 1000000 with pendingFor 30000, it falls due at 1030000. With
                    // pendingFor 0 no due time is set here, and the purchase waits for
                    // CompletePending().
                    stored.completeAt = stored.purchaseTime + outcome.pendingFor.count();
                }
                // Signed before it is added, so a signing failure leaves owned as it was and
                // reaches the listener as an ERROR.
                SignLocked(stored);
                owned.push_back(stored);
                result = PersistLocked();
                if (result.Ok()) {
                    purchases.push_back(p);
                } else {
                    owned.pop_back();  // a purchase the file does not hold would vanish at restart
                }
            } catch (const std::exception& e) {
                result = Result(ResponseCode::ERROR, std::string("sandbox store: ") + e.what());
            }
        }
    }
    // Done after the lock is released, and for a saved purchase alone: an OK result here means
    // that purchases holds exactly one entry.
    if (result.Ok() && pending && outcome.pendingFor.count() > 0) {
        SchedulePending(purchases.front().purchaseToken, outcome.pendingFor);
    }
    // The listener is called without the lock, so it can consume the purchase or query again from
    // inside this report.
    ReportFlow(flow, result, purchases);
}

namespace {

// The sheet's one answer; one that is never given cancels the purchase.
class SheetAnswerState {
  public:
    // Holds the Core weakly, so a sheet left open does not keep a closed store running.
    SheetAnswerState(std::weak_ptr<SandboxStore::Core> core, Flow flow)
        : core_(std::move(core)), flow_(std::move(flow)) {}
    // Runs when the last copy of the sheet's answer function is gone. A sheet that is closed
    // without calling it therefore still ends the flow, as a cancel.
    ~SheetAnswerState() {
        if (!answered_.exchange(true)) Deliver(SandboxOutcome::Cancel());
    }
    // The atomic exchange lets the first answer through and ignores later ones, from whichever
    // thread they come. After an approve, a second tap or the destructor does nothing.
    void Give(const SandboxOutcome& choice) {
        if (!answered_.exchange(true)) Deliver(choice);
    }

  private:
    void Deliver(const SandboxOutcome& choice) {
        if (auto core = core_.lock()) {
            core->Post([core, flow = flow_, choice] { core->Apply(flow, choice); });
        } else {
            // With the store gone there is no thread to post to, so the report is made directly on
            // the thread that gave the answer.
            ReportFlow(flow_,
                       Result(ResponseCode::SERVICE_DISCONNECTED, "sandbox store: the store was closed"), {});
        }
    }
    const std::weak_ptr<SandboxStore::Core> core_;
    const Flow flow_;
    std::atomic<bool> answered_{false};
};

}  // namespace

// Calls the sheet on the store's thread, so work posted meanwhile waits until the sheet function
// returns. The answer may come later and from another thread. The sheet sees the masked account,
// not the full id.
void SandboxStore::Core::ShowSheet(const Flow& flow, const PurchaseSheet& show) {
    const SandboxPurchaseSheet view{flow.product.productId, flow.product.title, flow.product.formattedPrice,
                                    MaskAccount(flow.accountId)};
    // Copies of the answer function share this one object, so between them they can answer once.
    auto answer = std::make_shared<SheetAnswerState>(weak_from_this(), flow);
    show(view, [answer](const SandboxOutcome& choice) { answer->Give(choice); });
}

// Removes the purchase and saves, so the product can be bought again. An unknown token gives
// ITEM_NOT_OWNED, which is also what a second consume of the same token gets.
BillingResult SandboxStore::Core::Consume(const std::string& purchaseToken) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!fileUsable) return UnusableFileLocked();
    auto it = std::find_if(owned.begin(), owned.end(), [&](const StoredPurchase& s) {
        return s.purchase.purchaseToken == purchaseToken;
    });
    if (it == owned.end()) {
        return Result(ResponseCode::ITEM_NOT_OWNED, "sandbox store: no owned purchase has this token");
    }
    if (it->purchase.purchaseState != PurchaseState::PURCHASED) {
        return Result(ResponseCode::DEVELOPER_ERROR, "sandbox store: a pending purchase cannot be consumed");
    }
    const StoredPurchase consumed = *it;
    // erase returns the place the entry had, and owned is not touched again before the insert, so
    // a failed save puts the purchase back in the same position.
    const auto at = owned.erase(it);
    const BillingResult result = PersistLocked();
    if (!result.Ok()) owned.insert(at, consumed);  // still owned: the file says so
    return result;
}

// Turns a pending purchase into a completed one, saves it, then tells the connected clients. The
// due timer and CompletePending() may both reach the same token: the search asks for PENDING, so
// the second finds nothing and no purchase is reported twice.
void SandboxStore::Core::Complete(const std::string& purchaseToken) {
    Purchase done;
    std::vector<std::shared_ptr<PurchasesUpdatedListener>> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::find_if(owned.begin(), owned.end(), [&](const StoredPurchase& s) {
            return s.purchase.purchaseToken == purchaseToken &&
                   s.purchase.purchaseState == PurchaseState::PENDING;
        });
        if (it == owned.end()) return;  // consumed meanwhile, or completed already
        // Kept whole because state, order id, due time, JSON and signature change together. If
        // signing or saving fails, the purchase goes back to pending with its old due time, and
        // nobody is told.
        const StoredPurchase before = *it;
        try {
            it->purchase.purchaseState = PurchaseState::PURCHASED;
            it->purchase.orderId = NewOrderId();
            it->completeAt = 0;
            SignLocked(*it);
        } catch (const std::exception& e) {
            *it = before;
            Log::Error(std::string("sandbox store: a pending purchase could not complete: ") + e.what());
            return;
        }
        const BillingResult written = PersistLocked();
        if (!written.Ok()) {
            *it = before;
            Log::Error("sandbox store: a pending purchase could not complete: " + written.debugMessage);
            return;
        }
        // Copied while the lock is held, as another thread may consume the purchase as soon as the
        // lock is released.
        done = it->purchase;
        for (const auto& client : LiveClientsLocked()) {
            const auto& l = client->purchasesListener;
            // Clients that are not Ready hear nothing and find the purchase with a query once
            // connected. Clients that share a listener object cause one report, not one each.
            if (client->connection == Connection::Ready && l &&
                std::find(listeners.begin(), listeners.end(), l) == listeners.end()) {
                listeners.push_back(l);
            }
        }
    }
    for (auto& listener : listeners) {
        Post([listener, done] { listener->OnPurchasesUpdated(Result(ResponseCode::OK), {done}); });
    }
}

// Starts a timer and does not touch the stored due time. If the store has closed when the timer
// fires, nothing happens; the due time in the file lets the next run take over.
void SandboxStore::Core::SchedulePending(const std::string& purchaseToken, std::chrono::milliseconds delay) {
    RunDelayed(std::max(delay, std::chrono::milliseconds(0)), [weak = weak_from_this(), purchaseToken] {
        // The timer's thread is shared by every timer: the file is written on the store's own.
        if (auto core = weak.lock()) {
            core->Post([core, purchaseToken] { core->Complete(purchaseToken); });
        }
    });
}

// Acts on Ready clients. One still Connecting keeps its attempt and gets its setup report as
// usual, and one already disconnected is not told twice.
void SandboxStore::Core::Disconnect() {
    std::vector<std::shared_ptr<BillingClientStateListener>> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& client : LiveClientsLocked()) {
            if (client->connection != Connection::Ready) continue;
            client->connection = Connection::Disconnected;
            ++client->generation;
            // Gathered under the lock and posted after it, so a listener that reconnects from its
            // callback does not meet the held lock.
            if (client->stateListener) listeners.push_back(client->stateListener);
        }
    }
    for (auto& listener : listeners) {
        Post([listener] { listener->OnBillingServiceDisconnected(); });
    }
}

// Returns true when it has kept the setup, which TestStoreAnswered() will post. If three clients
// connect while the answer is out, the first starts the request and the three setups wait for it
// together.
bool SandboxStore::Core::WaitForTestStore(std::function<void()> setup) {
    bool ask = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (testStore == TestStore::Answered) return false;
        setupsWaiting.push_back(std::move(setup));
        ask = testStore == TestStore::Unasked;
        testStore = TestStore::Asking;
    }
    // Outside the lock because AskTestStore() can answer at once when the URL is unusable, and
    // TestStoreAnswered() takes the same mutex.
    if (ask) AskTestStore();
    return true;
}

// The URL is asked for at each attempt and not kept from an earlier one, so a retry uses what
// testStoreUrl() returns by then.
void SandboxStore::Core::AskTestStore() {
    const std::string url = testStoreUrl();
    auto request = HttpRequest::Create(
        url, HttpMethod::Get, [weak = weak_from_this()](HttpRequest& r, const HttpResponse* response) {
            auto core = weak.lock();
            if (!core) return;
            if (response) {
                core->TestStoreAnswered(response->StatusCode, response->DataAsText(), "");
            } else {
                const HttpException* e = r.Exception();
                // Status 0 stands for no HTTP answer at all. TestStoreAnswered() tells it from an
                // error status by that, and allows another attempt.
                core->TestStoreAnswered(0, "", e && !e->Message.empty() ? e->Message : "no answer");
            }
        });
    if (!request) {
        TestStoreAnswered(0, "", "not an http(s) URL: " + url);
        return;
    }
    request->Send();
}

// Takes over the products and key the answer offers, unless the options gave their own, then lets
// the waiting setups go. It parses before taking the lock and logs after releasing it, so the
// store is locked for the exchange alone.
void SandboxStore::Core::TestStoreAnswered(int status, const std::string& body, const std::string& failure) {
    // What the answer held; the key text itself never reaches a log line.
    std::optional<std::vector<SandboxProduct>> offered;
    std::optional<Internal::SandboxSigner> offeredKey;
    std::string problem = failure;
    if (problem.empty() && status != 200) problem = "HTTP status " + std::to_string(status);
    if (problem.empty()) {
        std::string error;
        offered = ParseSandboxProducts(body, &error);
        if (!offered) problem = "its answer is not a product list (" + error + ")";
        const Json answer = JsonUtil::Parse(body);
        // An answer that is a bare product list has no place for a key; end() then makes the next
        // check fail as it does for an absent member.
        auto key = answer.is_object() ? answer.find("store_signing_key") : answer.end();
        if (offered && key != answer.end() && key->is_string()) {
            try {
                offeredKey = Internal::SandboxSigner::FromPrivateKeyPem(key->get<std::string>());
            } catch (const std::exception&) {
                // The products stay valid: they are still taken below, and the problem text shows
                // up in the warning about the key.
                problem = "its store signing key is not a PEM RSA private key";
            }
        }
    }
    const std::string source = "the services sandbox's test store (" + testStoreUrl() + ")";
    std::vector<std::function<void()>> setups;
    std::vector<std::string> warnings;
    {
        // The new state, products, key and the emptied waiting list change under one lock. A
        // connection that comes in meanwhile either joins the setups released here or sees the
        // finished state.
        std::lock_guard<std::mutex> lock(mutex);
        // A request that got no answer is made again at the next connection.
        testStore = (problem.empty() || status != 0) ? TestStore::Answered : TestStore::Unasked;
        // An answer of HTTP 500 has status != 0 and counts as Answered, so it is not asked again,
        // and the products and key stay as they were.
        if (!ownProducts && offered) products = std::move(*offered);
        if (!ownKey && offeredKey) signer = std::move(*offeredKey);
        // The flag keeps the warning to once per store, since a failed request may be repeated at
        // later connections.
        if (products.empty() && !warnedNoProducts) {
            warnedNoProducts = true;
            warnings.push_back("sandbox store: no products to sell: " +
                               (problem.empty() ? source + " lists no \"gplay\" products for this game"
                                                : source + " could not be asked: " + problem) +
                               ". Start orb-services and point discovery at it "
                               "(ORB_DISCOVERY_URL_BETA=http://127.0.0.1:PORT/beta), "
                               "give its game products, or set \"sandbox_store_products_file\"");
        }
        if (!ownKey && !offeredKey && !warnedNoKey) {
            warnedNoKey = true;
            warnings.push_back(
                "sandbox store: purchases are signed with a key made for this run, which the services "
                "sandbox does not know (its verification answers 5005): " +
                (problem.empty() ? source + " has no signing key (its config names a \"store_public_key\")"
                                 : source + " could not be asked: " + problem) +
                ". Set \"sandbox_store_key_file\" to the private key of the services sandbox's store key");
        }
        // Swapped out to be posted below without the lock. The setups go ahead even when the
        // request failed, and the clients then connect to a store with whatever products it has.
        setups.swap(setupsWaiting);
    }
    for (const std::string& w : warnings) Log::Warning(w);
    for (auto& setup : setups) Post(std::move(setup));
}

// ---- SandboxStore ----------------------------------------------------------------------

SandboxStore::SandboxStore(Options options) {
    // A bad key throws here, before the Core exists, so the purchase file has not been read or
    // moved by then.
    Internal::SandboxSigner signer = options.signingKeyPem.empty()
                                         ? Internal::SandboxSigner::Generate()
                                         : Internal::SandboxSigner::FromPrivateKeyPem(options.signingKeyPem);
    core_ = std::make_shared<Core>(options, std::move(signer));
    preferences_ = std::make_unique<SandboxPreferences>(*core_);
    // Pending purchases of an earlier run go on waiting for the rest of their time.
    std::vector<std::pair<std::string, std::int64_t>> waiting;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        for (const StoredPurchase& s : core_->owned) {
            // Tokens are copied out because Complete() takes the lock itself. A pending purchase
            // without a due time is left to wait for CompletePending().
            if (s.purchase.purchaseState == PurchaseState::PENDING && s.completeAt > 0) {
                waiting.emplace_back(s.purchase.purchaseToken, s.completeAt);
            }
        }
    }
    // With completeAt 60000 and now at 45000, the timer is set for the remaining 15000
    // milliseconds. This cannot move into the Core's constructor: SchedulePending() uses
    // weak_from_this(), which needs the finished shared_ptr.
    const std::int64_t now = GetClock().NowMillis();
    for (const auto& [token, at] : waiting) {
        // One that fell due while the game was closed is found completed, as a query
        // after the restart would find it.
        if (at <= now) {
            core_->Complete(token);
        } else {
            core_->SchedulePending(token, std::chrono::milliseconds(at - now));
        }
    }
}

// When the last owner lets go inside a callback, this runs on the store's thread; waiting there
// would block the very thread that has to run the marker, so it returns at once.
SandboxStore::~SandboxStore() {
    // What the store queued for its file (preferences) lands before the store is gone:
    // a store opened next on the folder reads it. Clients may keep the core alive a
    // while longer, so its thread alone would not say when.
    if (core_->thread.IsCurrent()) return;
    // The queue runs in order, so once this marker has run, the work posted before it is done,
    // preference writes included.
    std::promise<void> written;
    std::future<void> done = written.get_future();
    core_->Post([&written] { written.set_value(); });
    done.wait();
}

// The client starts Disconnected and must call StartConnection(). The Core keeps a weak reference
// to the state, so a client the game drops falls off the list by itself.
std::shared_ptr<BillingClient> SandboxStore::NewClient(std::shared_ptr<PurchasesUpdatedListener> listener) {
    auto state = std::make_shared<ClientState>(std::move(listener));
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->LiveClientsLocked();  // drops the clients that are gone
        core_->clients.push_back(state);
    }
    return std::make_shared<SandboxClient>(core_, state);
}

Preferences& SandboxStore::ActivityPreferences() {
    return *preferences_;
}

// Replaces the whole list. Details already handed out stay usable while their id is still listed;
// otherwise LaunchBillingFlow() answers ITEM_UNAVAILABLE. Purchases already owned are not
// affected.
void SandboxStore::SetProducts(std::vector<SandboxProduct> products) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->products = std::move(products);
}

// A product with the same id is replaced in its place, which keeps ids added this way unique.
void SandboxStore::AddProduct(SandboxProduct product) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto& list = core_->products;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const SandboxProduct& p) { return p.productId == product.productId; });
    if (it != list.end()) {
        *it = std::move(product);
    } else {
        list.push_back(std::move(product));
    }
}

// Affects later launches: a flow already launched without a sheet took its outcome inside
// LaunchBillingFlow().
void SandboxStore::SetDefaultOutcome(SandboxOutcome outcome) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->defaultOutcome = outcome;
}

void SandboxStore::PushOutcome(SandboxOutcome outcome) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->nextOutcomes.push_back(outcome);
}

// Good for one setup report. Calling it again before that report replaces the planned failure and
// does not queue a second.
void SandboxStore::FailNextSetup(int responseCode, std::string debugMessage) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->failNextSetup = BillingResult{responseCode, std::move(debugMessage)};
}

// An empty function removes the sheet, and launches go back to the pushed and default outcomes.
void SandboxStore::SetPurchaseSheet(PurchaseSheet sheet) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->sheet = std::move(sheet);
}

// Completes what is pending without waiting for its time, on the caller's thread; the reports
// follow on the store's thread. A timer that fires later finds nothing left to do.
void SandboxStore::CompletePending() {
    std::vector<std::string> tokens;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        for (const StoredPurchase& s : core_->owned) {
            if (s.purchase.purchaseState == PurchaseState::PENDING)
                tokens.push_back(s.purchase.purchaseToken);
        }
    }
    // Runs after the lock is released because Complete() takes it for each token. A purchase
    // completed in between is skipped there.
    for (const std::string& token : tokens) core_->Complete(token);
}

void SandboxStore::DisconnectService() {
    core_->Disconnect();
}

// Needs no connected client, and returns a copy from memory with pending purchases included.
std::vector<Purchase> SandboxStore::OwnedPurchases() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    std::vector<Purchase> out;
    for (const StoredPurchase& s : core_->owned) out.push_back(s.purchase);
    return out;
}

// Locked because the test store's answer may replace the signer, so the key can differ before and
// after the first connection. The first call may also generate the key. A failure is logged and
// gives an empty text.
std::string SandboxStore::PublicKeyPem() const {
    try {
        std::lock_guard<std::mutex> lock(core_->mutex);
        return core_->signer.PublicKeyPem();
    } catch (const std::exception& e) {
        Log::Error(std::string("sandbox store: ") + e.what());
        return "";
    }
}

std::string SandboxStore::FilePath() const {
    return core_->path;
}

bool SandboxStore::FileUsable() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->fileUsable;
}

}  // namespace ORB::Platform::Billing
