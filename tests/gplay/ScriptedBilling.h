#pragma once
// A store for the Google Play proxy's tests: a real Billing::Backend that answers from a
// thread of its own, like a store does, with a catalogue, scripted outcomes, owned
// purchases signed with the services sandbox's store key, consumption and the
// activity's preferences. With a state file, what it owns and its preferences outlive
// the process (for restart and crash tests).
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orb/platform/Billing.h>
#include <orb/services/TestStoreKey.h>

namespace ORB::GplayTest {

namespace Billing = Platform::Billing;

class ScriptedBilling : public Billing::Backend, public std::enable_shared_from_this<ScriptedBilling> {
  public:
    // Hold: purchased and owned, but the report waits for ReleaseHeld().
    enum class Outcome { Approve, Cancel, Fail, Pending, NoAnswer, Hold };

    ScriptedBilling(orb::services::TestStoreKey key, std::string stateFile = "");
    ~ScriptedBilling() override;

    // ---- script (any thread) ---------------------------------------------------
    void AddProduct(const std::string& id, const std::string& price, const std::string& currency);
    void RemoveProduct(const std::string& id);
    void SetNextOutcome(Outcome outcome, int failCode = 6, const std::string& message = "");
    void FailNextSetup(int code, const std::string& message);
    void FailNextQueries(int count, int code = 6);  // owned-purchases queries
    // Pending purchases become purchased and are reported to the purchases listener.
    void CompletePending();
    // Drops the connection: the state listener hears OnBillingServiceDisconnected.
    void Disconnect();
    // Reports the held purchases, oldest first or only the one of this order.
    void ReleaseHeld(const std::string& orderId = "");
    // Removes an owned purchase as a refund would.
    void Refund(const std::string& token);
    // Reading a preference throws, as Android's getString does for a value of another type.
    void SetPreferenceReadsThrow(bool throws);

    // ---- what the store saw ----------------------------------------------------
    struct LaunchCall {
        std::string productId, accountId, profileId;
    };
    std::vector<LaunchCall> Launches() const;
    std::vector<std::string> Consumed() const;  // tokens, in order (refused ones too)
    std::vector<Billing::Purchase> Owned() const;
    // The order ids of every purchase the store took money for or holds pending, in order.
    std::vector<std::string> Sold() const;
    // Called on the store's thread as a consume of an owned, purchased item starts
    // (before it is removed), for checks of what the game's services knew by then.
    void SetConsumeObserver(std::function<void(const Billing::Purchase&)> observer);
    int Connections() const;
    int PurchaseQueries() const;
    // True when no answer is waiting on the store's thread.
    bool Idle() const;

    // ---- Backend -----------------------------------------------------------------
    std::shared_ptr<Billing::BillingClient> NewClient(
        std::shared_ptr<Billing::PurchasesUpdatedListener> listener) override;
    Billing::Preferences& ActivityPreferences() override;

    class Client;
    class Prefs;

  private:
    friend class Client;
    friend class Prefs;
    void Run(std::function<void()> work);  // on the store thread
    void Loop();
    void Save();  // under mutex_
    void Load();
    Billing::Purchase MakePurchase(const std::string& productId, const std::string& accountId,
                                   const std::string& profileId, bool pending);

    orb::services::TestStoreKey key_;
    std::string stateFile_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::map<std::string, Billing::ProductDetails> catalogue_;
    Outcome outcome_ = Outcome::Approve;
    int failCode_ = 6;
    std::string failMessage_;
    std::optional<std::pair<int, std::string>> failSetup_;
    int failQueries_ = 0;
    int failQueryCode_ = 6;
    bool prefReadsThrow_ = false;
    std::vector<Billing::Purchase> owned_;
    std::vector<std::pair<std::shared_ptr<Billing::PurchasesUpdatedListener>, Billing::Purchase>> held_;
    std::vector<std::string> consumed_;
    std::vector<LaunchCall> launches_;
    std::vector<std::string> sold_;
    std::function<void(const Billing::Purchase&)> consumeObserver_;
    std::map<std::string, std::string> prefs_;
    int connections_ = 0;
    int queries_ = 0;
    int nextToken_ = 0;
    std::vector<std::weak_ptr<Client>> clients_;
    std::unique_ptr<Prefs> prefsObject_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace ORB::GplayTest
