/*
 * Plays a scripted store: a test sets prices, outcome or productAnswer, the purchase code calls
 * in, and the test then reads the recorded calls. Recording happens during the call, while answers
 * are queued on ThreadManager, so callbacks have not run until the main-thread queue is worked
 * off. The queued lambdas hold copies and never the store itself, so a Reset in between does not
 * alter an answer under way. A completed purchase goes from Buy through MakePurchaseRecord to
 * HandleVerifyOrder, and CreatePayload builds the verification payload from the fields of such a
 * record.
 */
#include "pay/TestStore.h"

#include <orb/core/ThreadManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Json.h>

namespace ORB::PayTest {

TestStore::TestStore(const std::string& mode, orb::services::TestStoreKey key)
    : SDKPayV3Proxy(mode), key_(std::move(key)) {
    Register(this);
}

// Leaves purchases_ running, so purchase tokens do not start over: if the last one was
// "token-3-...", the first after a reset is "token-4-...".
void TestStore::Reset(orb::services::TestStoreKey key) {
    key_ = std::move(key);
    prices.clear();
    outcome = Outcome::Complete;
    productAnswer.reset();
    throwOnProductList = false;
    productRequests.clear();
    buys.clear();
    completed.clear();
    consumed.clear();
    payloadsMade = 0;
}

void TestStore::ProductList(const std::vector<std::string>& Products, GetProductListCallBack CallBack,
                            const std::string&) {
    // Recorded before the throw, so a request that fails this way is still counted.
    productRequests.push_back(Products);
    if (throwOnProductList) throw std::runtime_error("store connection lost");
    if (productAnswer) {
        Scripted answer = *productAnswer;
        ThreadManager::RunInMainThread(
            [CallBack, answer] { CallBack(answer.code, answer.message, answer.data); });
        return;
    }
    Json details = Json::array();
    for (const std::string& id : Products) {
        auto it = prices.find(id);
        // An id without a price is dropped silently: asking for "a" and "b" with only "a" priced
        // answers "a" and "store.only".
        if (it == prices.end()) continue;
        details.push_back({{"product_id", id},
                           {"formatted_price", it->second.formatted},
                           {"price_country", it->second.country}});
    }
    // Something the game does not sell is in the store as well.
    details.push_back({{"product_id", "store.only"}, {"formatted_price", "$1.00"}, {"price_country", "USD"}});
    const std::string text = JsonUtil::Write(details);
    ThreadManager::RunInMainThread(
        [CallBack, text] { CallBack(SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR, "store products", text); });
}

std::string TestStore::MakePurchaseRecord(const BuyItemInfo& Info, const std::string& orderID) {
    orb::services::TestPurchase purchase;
    purchase.order_id = orderID;
    purchase.product_id = Info.CPProduct;
    // The counter makes two records for the same order differ in their token.
    purchase.purchase_token = "token-" + std::to_string(++purchases_) + "-" + orderID;
    purchase.obfuscated_account_id = Info.AccountID + "|" + Info.CharacterID + "|" + Info.ServerID;
    purchase.purchase_state = 0;
    purchase.purchase_time_ms = 1704067200000;
    // The signature covers exactly this text, so the same string goes into iap_data; writing the
    // JSON a second time could change its bytes and break the match.
    const std::string iap = orb::services::MakePurchaseJson(purchase);
    Json record = {{"product_id", Info.CPProduct},
                   {"order_id", orderID},
                   {"reason", ""},
                   {"purchase_token", purchase.purchase_token},
                   {"purchase_state", "1"},
                   {"signature", orb::services::EscapeStoreSignature(key_.Sign(iap))},
                   {"iap_data", iap},
                   {"character_id", Info.CharacterID},
                   {"account_id", Info.AccountID},
                   {"server_id", Info.ServerID}};
    return JsonUtil::Write(record);
}

void TestStore::Buy(const BuyItemInfo& Info, const std::string& orderID, BuyItemCallBack CallBack,
                    const std::string& Extension) {
    buys.push_back({Info, orderID, Extension});
    const std::string provider = Mode();
    switch (outcome) {
        case Outcome::Complete: {
            // Made now and not in the lambda, so completed already holds the record when Buy
            // returns. The buy callback later runs before verification starts.
            const std::string record = MakePurchaseRecord(Info, orderID);
            completed.push_back(record);
            ThreadManager::RunInMainThread([CallBack, record, provider] {
                CallBack(SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR, "purchase success", record);
                SDKPayV3::HandleVerifyOrder(record, provider);
            });
            break;
        }
        case Outcome::Cancel:
        case Outcome::Fail: {
            const bool cancel = outcome == Outcome::Cancel;
            ThreadManager::RunInMainThread([CallBack, orderID, cancel] {
                CallBack(cancel ? SDKPayV3ErrorCode::IAS_ERROR_PAYMENT_IS_CANCEL
                                : SDKPayV3ErrorCode::IAS_ERROR_UNKNOWN_ERROR,
                         cancel ? "user cancelled" : "store error", "");
                SDKPayV3::HandleCancelOrder(orderID, cancel ? "user cancelled" : "store error");
            });
            break;
        }
        case Outcome::NoAnswer:
            // With neither callback nor cancellation, the entry in buys is the only trace of the
            // purchase.
            break;  // the player left the store screen open
    }
}

void TestStore::ConsumeProduct(const std::string& CPProductID, const std::string& ORBOrderID,
                               const std::string& Extensions) {
    consumed.push_back({CPProductID, ORBOrderID, Extensions});
}

std::string TestStore::CreatePayload(const BuyItemInfo&, const std::string& JsonParam) {
    // Counts every call, including one with an empty JsonParam that returns an empty payload.
    ++payloadsMade;
    if (JsonParam.empty()) return "";
    Json record = JsonUtil::Parse(JsonParam);
    return orb::services::MakeVerificationPayload(
        SafeGetString(record, "order_id"), SafeGetString(record, "account_id"),
        SafeGetString(record, "server_id"), SafeGetString(record, "product_id"),
        SafeGetString(record, "iap_data"), SafeGetString(record, "signature"));
}

}  // namespace ORB::PayTest
