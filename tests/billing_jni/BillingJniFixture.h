/*
 * Runs the Java bridge against the fake store and turns its asynchronous callbacks into values a
 * test can wait for. The recorders and the callbacks given to the client append to a Reports
 * object from whatever thread they run on, while the test thread blocks in Wait(). SetUp makes the
 * backend; a test then calls Connect(), or fills client_ itself, before using the helpers that
 * issue a call and return its single report. TearDown lets the fake go idle and releases the
 * client before it checks for leftovers.
 */
#pragma once
// A fresh fake store, backend and client per test; every test ends with the JVM's
// output free of -Xcheck:jni warnings and with no Java callback receiver left over.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orb/platform/Billing.h>

#include "billing_jni/FakePlay.h"
#include "billing_jni/TestJvm.h"
#include "platform/billing/jni/JniBilling.h"

namespace ORB::BillingJniTest {

using namespace ORB::Platform::Billing;

// Collects the reports of one receiver; Wait() blocks until `count` have arrived.
template <typename T>
class Reports {
  public:
    // The value and its thread id are added under one lock, so index i means the same report in
    // At() and ThreadAt().
    void Add(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(std::move(value));
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    // Counts all reports since construction, including those that came before the call: after one
    // report, Wait(2) waits for one more. Returns false after ten seconds.
    bool Wait(std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return values_.size() >= count; });
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.size();
    }
    // Returns a copy, so the caller holds nothing that a later Add() could move. An index not yet
    // reported throws std::out_of_range, hence Wait() first.
    T At(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.at(i);
    }
    std::thread::id ThreadAt(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.at(i);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
    std::vector<std::thread::id> threads_;
};

class StateRecorder : public BillingClientStateListener {
  public:
    void OnBillingSetupFinished(const BillingResult& result) override { setups.Add(result); }
    void OnBillingServiceDisconnected() override { disconnects.Add(true); }
    Reports<BillingResult> setups;
    Reports<bool> disconnects;
};

struct PurchaseUpdate {
    BillingResult result;
    std::vector<Purchase> purchases;
};

class PurchasesRecorder : public PurchasesUpdatedListener {
  public:
    void OnPurchasesUpdated(const BillingResult& result, const std::vector<Purchase>& purchases) override {
        updates.Add(PurchaseUpdate{result, purchases});
    }
    Reports<PurchaseUpdate> updates;
};

class BillingJniTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Jvm();
        // Drops output left by whatever ran earlier, so that TearDown judges this test alone.
        TakeJvmOutput();
        backend_ = driver_.NewBackend();
        ASSERT_NE(backend_, nullptr);
    }

    void TearDown() override {
        // The order matters. Callbacks still queued must finish first, and the client must be gone
        // before receivers are counted, because a connected client holds two of them. The bridge
        // is reset only after the count, which would otherwise prove nothing.
        FakePlay::AwaitIdle();
        client_.reset();
        backend_.reset();
        EXPECT_EQ(Platform::Billing::Jni::PendingReceiversForTesting(), 0u) << "a call never reported";
        Platform::Billing::Jni::ResetBridgeForTesting();
        EXPECT_EQ(WarningLines(TakeJvmOutput()), "");
    }

    // Clients made here share purchases_, so their purchase updates land in one list.
    std::shared_ptr<BillingClient> NewClient() { return backend_->NewClient(purchases_); }

    void Connect() {
        client_ = NewClient();
        client_->StartConnection(state_);
        // A failed ASSERT leaves only Connect(); the calling test goes on.
        ASSERT_TRUE(state_->setups.Wait());
        ASSERT_TRUE(state_->setups.At(0).Ok()) << state_->setups.At(0).debugMessage;
    }

    BillingClient::ProductDetailsResult Query(const std::vector<std::string>& ids) {
        Reports<BillingClient::ProductDetailsResult> reports;
        client_->QueryProductDetailsAsync(
            ids, [&](const BillingClient::ProductDetailsResult& r) { reports.Add(r); });
        EXPECT_TRUE(reports.Wait());
        // Gives a wrongly repeated callback the time to arrive before the count is checked;
        // Owned() and Consume() do the same.
        FakePlay::AwaitIdle();
        EXPECT_EQ(reports.Count(), 1u);
        return reports.Count() > 0 ? reports.At(0) : BillingClient::ProductDetailsResult{};
    }

    BillingClient::PurchasesResult Owned() {
        Reports<BillingClient::PurchasesResult> reports;
        client_->QueryPurchasesAsync([&](const BillingClient::PurchasesResult& r) { reports.Add(r); });
        EXPECT_TRUE(reports.Wait());
        FakePlay::AwaitIdle();
        EXPECT_EQ(reports.Count(), 1u);
        return reports.Count() > 0 ? reports.At(0) : BillingClient::PurchasesResult{};
    }

    std::pair<BillingResult, std::string> Consume(const std::string& token) {
        Reports<std::pair<BillingResult, std::string>> reports;
        client_->ConsumeAsync(token, [&](const BillingResult& r, const std::string& t) {
            reports.Add({r, t});
        });
        EXPECT_TRUE(reports.Wait());
        FakePlay::AwaitIdle();
        EXPECT_EQ(reports.Count(), 1u);
        return reports.Count() > 0 ? reports.At(0) : std::pair<BillingResult, std::string>{};
    }

    // Registers the product with the fake and reads it back through the bridge, so the result is
    // what a real query yields, including the handle.
    ProductDetails Product(const std::string& id) {
        FakePlay::AddProduct(id, "Title of " + id, "$0.99", "USD");
        auto found = Query({id});
        EXPECT_EQ(found.products.size(), 1u);
        return found.products.empty() ? ProductDetails{} : found.products[0];
    }

    // Launches the sheet and waits for its outcome (the n-th purchases update).
    PurchaseUpdate Buy(const ProductDetails& product, const std::string& account = "account-1",
                       const std::string& profile = "order-1") {
        // Earlier updates stay in the list, so the new one is found by position: with two already
        // there, it waits for three and returns index 2. This holds as long as purchases are made
        // one at a time.
        const std::size_t before = purchases_->updates.Count();
        const BillingResult shown = client_->LaunchBillingFlow(product, account, profile);
        EXPECT_TRUE(shown.Ok()) << shown.debugMessage;
        EXPECT_TRUE(purchases_->updates.Wait(before + 1));
        return purchases_->updates.Count() > before ? purchases_->updates.At(before) : PurchaseUpdate{};
    }

    // Declared first and so destroyed last: it owns the activity reference the backend was created
    // with.
    JniBackendDriver driver_;
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<BillingClient> client_;
    std::shared_ptr<StateRecorder> state_ = std::make_shared<StateRecorder>();
    std::shared_ptr<PurchasesRecorder> purchases_ = std::make_shared<PurchasesRecorder>();
};

}  // namespace ORB::BillingJniTest
