// The façade's shared pieces: response code names and the process-wide store.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <orb/platform/Billing.h>

#include "platform/billing/BillingTesting.h"

namespace ORB::BillingTest {
namespace {

namespace billing = Platform::Billing;

// Checks the mapping from response codes to names and the registry that holds the process-wide
// billing store. The registry tests install stub stores and watch, through weak and shared
// pointers, who keeps them alive. Because the registry outlives a single test, the fixture resets
// it on both sides of each one. The last test swaps and reads the store from several threads at
// once.
TEST(ResponseCodeName, NamesEveryCodeAndShowsUnknownOnesAsNumbers) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {-2, "FEATURE_NOT_SUPPORTED"},
        {-1, "SERVICE_DISCONNECTED"},
        {0, "OK"},
        {1, "USER_CANCELED"},
        {2, "SERVICE_UNAVAILABLE"},
        {3, "BILLING_UNAVAILABLE"},
        {4, "ITEM_UNAVAILABLE"},
        {5, "DEVELOPER_ERROR"},
        {6, "ERROR"},
        {7, "ITEM_ALREADY_OWNED"},
        {8, "ITEM_NOT_OWNED"},
        {12, "NETWORK_ERROR"},
        {9, "9"},
        {-3, "-3"},
        {99, "99"},
    };
    for (const auto& c : cases) EXPECT_EQ(billing::ResponseCodeName(c.code), c.name) << c.code;
}

// The smallest store that can be registered: the tests care about its identity and lifetime, not
// about what it sells.
class NoStore : public billing::Backend {
  public:
    std::shared_ptr<billing::BillingClient> NewClient(
        std::shared_ptr<billing::PurchasesUpdatedListener>) override {
        return nullptr;
    }
    billing::Preferences& ActivityPreferences() override { throw std::logic_error("no preferences"); }
};

class BackendRegistry : public ::testing::Test {
  protected:
    void SetUp() override { billing::ResetBackendForTesting(); }
    void TearDown() override { billing::ResetBackendForTesting(); }
};

TEST_F(BackendRegistry, NoneUntilSetAndAReplacedStoreStaysAlive) {
    EXPECT_EQ(billing::CurrentBackend(), nullptr);
    auto first = std::make_shared<NoStore>();
    std::weak_ptr<NoStore> firstAlive = first;
    billing::SetBackend(first);
    EXPECT_EQ(billing::CurrentBackend(), first);
    // Drops the test's own reference, so the store lives on only if the registry holds one.
    first.reset();
    EXPECT_FALSE(firstAlive.expired());

    auto second = std::make_shared<NoStore>();
    billing::SetBackend(second);
    EXPECT_EQ(billing::CurrentBackend(), second);
    EXPECT_FALSE(firstAlive.expired());  // a thread may still be inside one of its calls

    billing::ResetBackendForTesting();
    EXPECT_EQ(billing::CurrentBackend(), nullptr);
}

TEST_F(BackendRegistry, IsSafeFromManyThreads) {
    std::vector<std::shared_ptr<billing::Backend>> stores;
    for (int i = 0; i < 4; ++i) stores.push_back(std::make_shared<NoStore>());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread starts at a different store and steps through all four: thread 1
                // sets 1, 2, 3, 0 and so on. The current store therefore keeps changing under the
                // other threads.
                billing::SetBackend(stores[static_cast<std::size_t>((t + i) % 4)]);
                auto current = billing::CurrentBackend();
                EXPECT_NE(current, nullptr);
                // Calls into a store that another thread may already have replaced; the local
                // shared_ptr keeps it alive meanwhile.
                current->NewClient(nullptr);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_NE(billing::CurrentBackend(), nullptr);
}

}  // namespace
}  // namespace ORB::BillingTest
