#pragma once
// Listeners that record what a billing backend reported, and waits for those reports
// (they arrive on backend threads).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <orb/platform/Billing.h>

namespace ORB::BillingTest {

// Reports arrive on backend threads; a test waits for them with a generous limit (a
// missing report fails the test, it never makes it pass).
class Mailbox {
  public:
    template <typename Change>
    void Put(Change change) {
        // Notified under the lock: a waiter that wakes may destroy the mailbox at once.
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        wake_.notify_all();
    }
    template <typename Done>
    bool WaitUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, limit, done);
    }
    std::mutex& Mutex() { return mutex_; }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
};

class StateRecorder : public Platform::Billing::BillingClientStateListener {
  public:
    void OnBillingSetupFinished(const Platform::Billing::BillingResult& result) override {
        box.Put([&] {
            setups.push_back(result);
            threads.push_back(std::this_thread::get_id());
        });
    }
    void OnBillingServiceDisconnected() override {
        box.Put([&] {
            ++disconnects;
            threads.push_back(std::this_thread::get_id());
        });
    }
    std::vector<Platform::Billing::BillingResult> Setups() {
        std::lock_guard<std::mutex> lock(box.Mutex());
        return setups;
    }
    int Disconnects() {
        std::lock_guard<std::mutex> lock(box.Mutex());
        return disconnects;
    }

    Mailbox box;
    std::vector<Platform::Billing::BillingResult> setups;
    int disconnects = 0;
    std::vector<std::thread::id> threads;  // of every report
};

class PurchasesRecorder : public Platform::Billing::PurchasesUpdatedListener {
  public:
    struct Update {
        Platform::Billing::BillingResult result;
        std::vector<Platform::Billing::Purchase> purchases;
    };
    void OnPurchasesUpdated(const Platform::Billing::BillingResult& result,
                            const std::vector<Platform::Billing::Purchase>& purchases) override {
        box.Put([&] {
            updates.push_back({result, purchases});
            threads.push_back(std::this_thread::get_id());
        });
    }
    // The update number n (from 0), once it has come.
    std::optional<Update> WaitFor(std::size_t n) {
        if (!box.WaitUntil([&] { return updates.size() > n; })) return std::nullopt;
        std::lock_guard<std::mutex> lock(box.Mutex());
        return updates[n];
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(box.Mutex());
        return updates.size();
    }

    Mailbox box;
    std::vector<Update> updates;
    std::vector<std::thread::id> threads;  // of every update
};

}  // namespace ORB::BillingTest
