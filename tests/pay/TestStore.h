#pragma once
// A store for the pay tests: a real SDKPayV3Proxy that keeps prices, "sells" products by
// producing a purchase JSON signed with the sandbox's test store key, hands completed
// purchases to verification and failed ones to cancellation, and consumes purchases.
// Like a real store it answers later, from the main-thread dispatcher.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <orb/pay/SDKPayV3Proxy.h>
#include <orb/services/TestStoreKey.h>

namespace ORB::PayTest {

class TestStore : public SDKPayV3Proxy {
  public:
    enum class Outcome { Complete, Cancel, Fail, NoAnswer };
    struct Price {
        std::string formatted;
        std::string country;
    };
    struct Consumed {
        std::string cpProduct, orderId, extensions;
    };

    // Registers itself under mode, as a store proxy does at start-up.
    TestStore(const std::string& mode, orb::services::TestStoreKey key);

    // ---- what the store does -------------------------------------------------
    std::map<std::string, Price> prices;  // the store's catalogue, in id order
    Outcome outcome = Outcome::Complete;
    // ProductList answers instead of its catalogue: a code, message and data as given.
    struct Scripted {
        SDKPayV3ErrorCode code;
        std::string message, data;
    };
    std::optional<Scripted> productAnswer;
    bool throwOnProductList = false;

    // ---- what the store saw --------------------------------------------------
    std::vector<std::vector<std::string>> productRequests;
    struct BuyCall {
        BuyItemInfo info;
        std::string orderID, extension;
    };
    std::vector<BuyCall> buys;
    std::vector<std::string> completed;  // purchase JSON texts handed to verification
    std::vector<Consumed> consumed;
    int payloadsMade = 0;

    void ProductList(const std::vector<std::string>& Products, GetProductListCallBack CallBack,
                     const std::string& Extension) override;
    void Buy(const BuyItemInfo& Info, const std::string& orderID, BuyItemCallBack CallBack,
             const std::string& Extension) override;
    void ConsumeProduct(const std::string& CPProductID, const std::string& ORBOrderID,
                        const std::string& Extensions) override;
    std::string CreatePayload(const BuyItemInfo& Info, const std::string& JsonParam) override;

    // A fresh store for the next test (a process runs several when asked to).
    void Reset(orb::services::TestStoreKey key);

    // The purchase record a completed store purchase becomes (what goes to verification).
    std::string MakePurchaseRecord(const BuyItemInfo& Info, const std::string& orderID);

  private:
    orb::services::TestStoreKey key_;
    int purchases_ = 0;
};

}  // namespace ORB::PayTest
