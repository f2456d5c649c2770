// The purchase road end to end: product list, order creation, store hand-off,
// verification on both paths, consumption, cancellation, the local order check and
// the unpaid-order clean-up, against the sandbox's pay service.
#include <chrono>

#include <ostream>

#include <gtest/gtest.h>

#include <orb/core/V3SDKManager.h>
#include <orb/engine/Engine.h>
#include <orb/platform/AtomicFile.h>

#include "pay/PaySandbox.h"
#include "sdk/pay/OrderStore.h"
#include "support/HeldWriter.h"
#include "support/Pump.h"

namespace ORB::PayTest {
namespace {

using Code = SDKPayV3ErrorCode;
using namespace std::chrono_literals;

// Lists member names in iteration order, not sorted. Comparisons with it therefore check order as
// well, which relies on Json keeping members as they were inserted.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A stored order record opens with these ten keys of the purchase request, in this order. The
// bookkeeping keys come after them.
const std::vector<std::string> kRequestKeys = {"ClientID",    "AccountID",    "ServerID", "Provider",
                                               "PayToken",    "ProductID",    "Quantity", "CPProduct",
                                               "CharacterID", "ExtensionInfo"};

std::vector<std::string> With(std::vector<std::string> keys, std::initializer_list<const char*> more) {
    for (const char* k : more) keys.push_back(k);
    return keys;
}

TEST_F(PaySandboxTest, ProductListIsTheBuyListWithTheStorePrices) {
    auto reports = ProductList();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(reports[0].message, "store products");
    // The store is asked once, for the game's three products together, the month card included,
    // since only its answer shows what it sells.
    ASSERT_EQ(store->productRequests.size(), 1u);
    EXPECT_EQ(store->productRequests[0],
              (std::vector<std::string>{"kq.gem.60", "kq.gem.300", "kq.month_card"}));
    // The store does not sell the month card, and sells something the game does not.
    ASSERT_TRUE(reports[0].list.has_value());
    const auto& list = *reports[0].list;
    // Three products were asked for and two have a store price, so the month card drops out and
    // the others keep the buy list's order.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["cp_product"], "kq.gem.60");
    EXPECT_EQ(list[0]["title"], "60 Gems");  // the service's own members pass untouched
    EXPECT_EQ(list[0]["formatted_price"], "$0.99");
    EXPECT_EQ(list[0]["price_country"], "USD");
    EXPECT_EQ(list[1]["cp_product"], "kq.gem.300");
    EXPECT_EQ(list[1]["formatted_price"], "$4.99");
    EXPECT_EQ(Keys(list[1]).back(), "price_country");
}

// One row per verification path. payToken picks the path, used and unused are the request paths
// that must be counted once and not at all, and payloads is how many payloads the store must have
// made by the end.
struct VerifyPath {
    const char* name;
    const char* payToken;
    const char* used;
    const char* unused;
    int payloads;
};

// Reports name the case, not its bytes.
void PrintTo(const VerifyPath& c, std::ostream* os) {
    *os << c.name;
}

class PurchaseVerification : public PaySandboxTest, public ::testing::WithParamInterface<VerifyPath> {};

// Follows one purchase through creation, store hand-off, verification and consumption. Buy settles
// before it returns, so the counts and lists below are final.
TEST_P(PurchaseVerification, CreatesStoresBuysVerifiesAndConsumes) {
    const BuyItemInfo info = Item("kq.gem.300", GetParam().payToken);
    auto reports = Buy(info);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(reports[0].message, "purchase success");

    ASSERT_EQ(store->buys.size(), 1u);
    const std::string orderId = store->buys[0].orderID;
    EXPECT_EQ(store->buys[0].info, info);
    EXPECT_EQ(JsonUtil::Parse(store->buys[0].extension)["order_id"], orderId);  // the creation answer

    // The stored record (its shape is OrderFileTest's) chose the verification path.

    EXPECT_EQ(Count(GetParam().used), 1u);
    // The shorter path is a prefix of the longer one, so this check works only because requests
    // are counted by exact path. With an empty token, /order/honour/ext must read 0 while its
    // longer sibling reads 1.
    EXPECT_EQ(Count(GetParam().unused), 0u);
    EXPECT_EQ(store->payloadsMade, GetParam().payloads);
    ASSERT_EQ(store->consumed.size(), 1u);
    EXPECT_EQ(store->consumed[0].cpProduct, "kq.gem.300");
    EXPECT_EQ(store->consumed[0].orderId, orderId);
    // What is consumed is the very purchase record the store reported, which ties the consumption
    // to this purchase.
    EXPECT_EQ(store->consumed[0].extensions, store->completed.at(0));
    EXPECT_EQ(sandbox->FindOrder(orderId)->status, "paid");
    EXPECT_FALSE(OrderFile().contains(orderId));  // paid: nothing left to cancel
}

INSTANTIATE_TEST_SUITE_P(Paths, PurchaseVerification,
                         ::testing::Values(VerifyPath{"WithPayToken", "pt-1", "/order/honour/ext",
                                                      "/order/honour/ext/without/paytoken", 1},
                                           VerifyPath{"WithoutPayToken", "",
                                                      "/order/honour/ext/without/paytoken",
                                                      "/order/honour/ext", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a slow disk the frames go on, and the store purchase waits for its order record:
// a purchase reported after a crash must find the request it belongs to.
TEST_F(PaySandboxTest, StorePurchaseStartsOnlyOnceItsOrderRecordIsOnTheDisk) {
    // The store takes the purchase and stays silent, so an entry in buys is the only sign needed
    // that it was reached.
    store->outcome = TestStore::Outcome::NoAnswer;
    ORB::Test::HeldWriter disk;
    SDKPayV3::BuyItem(Item("kq.gem.60", "pt-1"), nullptr);
    // PumpUntil is used rather than Settle, because Settle begins by flushing the file writer,
    // which is what is held here.
    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return disk.Stopped(); }));  // the order is created
    for (int frame = 0; frame < 30; ++frame) Engine::Frame();
    EXPECT_TRUE(store->buys.empty());
    EXPECT_FALSE(Platform::ReadWholeFile(PayOrderStore::OrderListPath()).has_value());

    disk.Release();
    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return !store->buys.empty(); }));
    // Read straight away, with no flush: pumping stopped as soon as the store had the purchase, so
    // the record must already be in the file by then.
    const std::optional<std::string> onDisk = Platform::ReadWholeFile(PayOrderStore::OrderListPath());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_TRUE(JsonUtil::Parse(*onDisk).contains(store->buys[0].orderID));
}

TEST_F(PaySandboxTest, PurchaseAfterAVerifiedOneCancelsNothingAndLeavesTheFirstPaid) {
    // A verified order leaves the local list, so the second purchase's local order
    // check has nothing to cancel.
    ASSERT_EQ(Buy(Item("kq.gem.60", "pt-1")).at(0).code, Code::IAS_ERROR_NO_ERROR);
    const std::string first = store->buys.at(0).orderID;
    ASSERT_EQ(sandbox->FindOrder(first)->status, "paid");

    auto second = Buy(Item("kq.gem.300", "pt-2"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].code, Code::IAS_ERROR_NO_ERROR);
    // Without this count, a cancel request that the service refused for a paid order would go
    // unnoticed.
    EXPECT_EQ(Count("/cancel/clientorder"), 0u);
    ASSERT_EQ(store->buys.size(), 2u);
    EXPECT_EQ(sandbox->FindOrder(first)->status, "paid");
    EXPECT_EQ(sandbox->FindOrder(store->buys[1].orderID)->status, "paid");
    EXPECT_TRUE(OrderFile().empty());
}

TEST_F(PaySandboxTest, PurchaseWhoseRecordIsGoneIsVerifiedWithoutPayToken) {
    store->outcome = TestStore::Outcome::NoAnswer;
    SDKPayV3::BuyItem(Item("kq.gem.60", "pt-1"), nullptr);
    Settle();
    ASSERT_EQ(store->buys.size(), 1u);
    const std::string orderId = store->buys[0].orderID;
    // The pay token lived in the stored record. With that gone, the purchase made with "pt-1" is
    // verified on the path without a token.
    SDKPayV3::DeleteOrder(orderId);

    // Plays the store's late report by hand, since NoAnswer means the store sends none.
    SDKPayV3::HandleVerifyOrder(store->MakePurchaseRecord(store->buys[0].info, orderId), "gplay");
    Settle();
    EXPECT_EQ(Count("/order/honour/ext/without/paytoken"), 1u);
    ASSERT_EQ(store->consumed.size(), 1u);
    EXPECT_EQ(store->consumed[0].cpProduct, "");  // no stored record to name it
    EXPECT_EQ(sandbox->FindOrder(orderId)->status, "paid");
}

TEST_F(PaySandboxTest, CancelledPurchaseCancelsItsOrderAndDeletesTheRecord) {
    store->outcome = TestStore::Outcome::Cancel;
    auto reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_PAYMENT_IS_CANCEL);
    const std::string orderId = store->buys.at(0).orderID;
    EXPECT_EQ(Count("/cancel/clientorder"), 1u);
    EXPECT_EQ(sandbox->FindOrder(orderId)->status, "cancelled");
    EXPECT_EQ(sandbox->FindOrder(orderId)->reason, "user cancelled");
    EXPECT_FALSE(OrderFile().contains(orderId));
}

TEST_F(PaySandboxTest, FailedCancelKeepsTheRecord) {
    store->outcome = TestStore::Outcome::NoAnswer;
    SDKPayV3::BuyItem(Item(), nullptr);
    Settle();
    const std::string orderId = store->buys.at(0).orderID;
    // The fault answers one cancel request in place of the service, so the order there is not
    // touched and stays pending.
    Fault("/cancel/clientorder", 500, R"({"error_code":"1006"})");
    SDKPayV3::HandleCancelOrder(orderId, "store error");
    Settle();
    // Deleting the record here would leave an order pending at the service that the local order
    // check could no longer find.
    EXPECT_TRUE(OrderFile().contains(orderId));
    EXPECT_EQ(sandbox->FindOrder(orderId)->status, "pending");
}

TEST_F(PaySandboxTest, LocalOrderCheckCancelsThePendingOrderBeforeTheNextPurchase) {
    store->outcome = TestStore::Outcome::NoAnswer;  // the first purchase never finishes
    SDKPayV3::BuyItem(Item("kq.gem.60"), nullptr);
    Settle();
    const std::string first = store->buys.at(0).orderID;

    store->outcome = TestStore::Outcome::Complete;
    auto reports = Buy(Item("kq.gem.300"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    ASSERT_EQ(store->buys.size(), 2u);
    const std::string second = store->buys[1].orderID;

    const auto order = sandbox->FindOrder(first);
    EXPECT_EQ(order->status, "cancelled");
    EXPECT_EQ(order->reason, "Prevent the inability to create a new order and cancel the current order.");
    EXPECT_EQ(sandbox->FindOrder(second)->status, "paid");
    // The cancelled record moved to the end, its "ORDER_CANCEL" last; the new one was
    // paid and left the list.
    const Json file = OrderFile();
    EXPECT_EQ(Keys(file), (std::vector<std::string>{first}));
    // Twelve keys in all: the ten of the request, then the time, then the mark. The mark is the
    // text "1", not a number.
    EXPECT_EQ(Keys(file[first]), With(kRequestKeys, {"ORDER_TIME", "ORDER_CANCEL"}));
    EXPECT_EQ(file[first]["ORDER_CANCEL"], "1");
}

TEST_F(PaySandboxTest, CancelMarkReadsTheFileAgainSoChangesMadeMeanwhileStay) {
    store->outcome = TestStore::Outcome::NoAnswer;
    SDKPayV3::BuyItem(Item("kq.gem.60"), nullptr);
    Settle();
    const std::string first = store->buys.at(0).orderID;

    std::vector<Report> reports;
    // BuyItem returns with the cancel request for the first order still under way. No frame runs
    // before the next two calls, so they change the file between the check's reading and its
    // marking.
    SDKPayV3::BuyItem(Item("kq.gem.300"), [&](Code code, const std::string& m, const std::string& d) {
        reports.push_back({code, m, d, std::nullopt});
    });
    // While the cancel request is on its way, the store deletes the record and another
    // record is added.
    SDKPayV3::DeleteOrder(first);
    SDKPayV3::AddOrder("local-extra", Item("kq.month_card"));
    Settle();

    // Had the mark been made on the copy read before the request, writing it back would restore
    // the deleted record and lose local-extra.
    const Json file = OrderFile();
    EXPECT_FALSE(file.contains(first));  // not brought back
    EXPECT_TRUE(file.contains("local-extra"));
    ASSERT_EQ(store->buys.size(), 2u);
    EXPECT_TRUE(file.contains(store->buys[1].orderID));
    EXPECT_TRUE(reports.empty());  // the second purchase is still in the store
}

TEST_F(PaySandboxTest, SecondPurchaseInTheSameFrameIsRefusedWhileTheCheckCancels) {
    store->outcome = TestStore::Outcome::NoAnswer;
    // This leaves a pending order behind, which forces the next purchase to wait for a cancel
    // request. Without it there would be no waiting check for the second call to run into.
    SDKPayV3::BuyItem(Item("kq.gem.60"), nullptr);
    Settle();

    std::vector<Report> first, second;
    SDKPayV3::BuyItem(Item(), [&](Code c, const std::string& m, const std::string& d) {
        first.push_back({c, m, d, std::nullopt});
    });
    SDKPayV3::BuyItem(Item(), [&](Code c, const std::string& m, const std::string& d) {
        second.push_back({c, m, d, std::nullopt});
    });
    ASSERT_EQ(second.size(), 1u);  // at once, before any frame
    EXPECT_EQ(second[0].code, Code::IAS_ERROR_CREATE_ORDER_FAILURE);
    EXPECT_EQ(second[0].message, "cancel order failure , can not create new order");
    // The refusal carries a retryable flag in its data, so a caller need not compare message texts
    // to know it may try again.
    EXPECT_EQ(second[0].data, R"({"retryable":true})");
    Settle();
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(store->buys.size(), 2u);            // the first went on to the store
    EXPECT_EQ(Count("/clientorder/create"), 2u);  // the pending order's and the first's
}

TEST_F(PaySandboxTest, AlreadyHasUnpaidCancelsEveryUnpaidOrderOfTheService) {
    // An order the service holds unpaid but this device never stored.
    std::string unpaid;
    const BuyItemInfo i = Item();
    // CreateOrder asks the service directly and stores no record, so the local check of the next
    // purchase finds nothing and the order shows up only when the service refuses a new one.
    SDKPayV3::CreateOrder(
        i.ClientID, i.AccountID, i.ServerID, i.Provider, i.PayToken, i.ProductID, i.Quantity,
        [&](bool, const std::string&, const std::optional<std::string>& body) {
            unpaid = JsonUtil::Parse(body.value_or(""))["order_id"].get<std::string>();
        },
        "", i.CPProduct, i.CharacterID, i.ExtensionInfo);
    Settle();
    ASSERT_FALSE(unpaid.empty());
    // Clears the creation just made, so the two counted below are the refused attempt and its
    // repeat.
    sandbox->ResetRequestCounts();

    // The clean-up runs to its end and the same purchase asks once more: it goes on.
    auto reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    ASSERT_EQ(store->buys.size(), 1u);
    EXPECT_NE(store->buys[0].orderID, unpaid);
    EXPECT_EQ(Count("/clientorder/create"), 2u);
    EXPECT_EQ(Count("/unpaid/clientorder"), 1u);
    EXPECT_EQ(Count("/cancel/clientorder"), 1u);
    EXPECT_EQ(sandbox->FindOrder(unpaid)->status, "cancelled");
    // The clean-up sends no reason, unlike the local order check.
    EXPECT_EQ(sandbox->FindOrder(unpaid)->reason, "");
}

TEST_F(PaySandboxTest, RefusedAgainAfterTheCleanUpReportsTheSecondRefusal) {
    // The fault holds for two creations, so the first attempt and its repeat after the clean-up
    // are both refused. A third creation would get the sandbox's own answer.
    Fault("/clientorder/create", 200,
          R"({"error_code":"5001","error_msg":"account already has unpaid order"})", 2);
    Fault("/unpaid/clientorder", 200, R"({"order_list":[{"order_id":"orbA"}]})");
    auto reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(reports[0].message, "创建订单失败,请稍后尝试,后台返回: account already has unpaid order");
    EXPECT_TRUE(store->buys.empty());
    // Once: a second refusal starts no second clean-up.
    EXPECT_EQ(Count("/clientorder/create"), 2u);
    EXPECT_EQ(Count("/unpaid/clientorder"), 1u);
    EXPECT_EQ(Count("/cancel/clientorder"), 1u);
}

TEST_F(PaySandboxTest, RecordsAreDroppedAfter259200Seconds) {
    store->outcome = TestStore::Outcome::NoAnswer;
    SDKPayV3::BuyItem(Item("kq.gem.60"), nullptr);
    Settle();
    const std::string kept = store->buys.at(0).orderID;
    // The next purchase cancels it (marked "1", kept); that purchase fails in the store
    // and its own record is deleted.
    store->outcome = TestStore::Outcome::Cancel;
    Buy(Item());
    ASSERT_EQ(Keys(OrderFile()), std::vector<std::string>{kept});

    // Old records are dropped as part of a purchase, so each move of the clock is followed by a
    // Buy. At an age of 259200 seconds the record stays, at 259201 it goes.
    time.Advance(259200s);
    Buy(Item());
    EXPECT_EQ(Keys(OrderFile()), std::vector<std::string>{kept});  // exactly three days: kept

    time.Advance(1s);
    Buy(Item());
    EXPECT_EQ(OrderFile(), Json::object());
    EXPECT_EQ(store->buys.size(), 4u);
}

TEST_F(PaySandboxTest, DuplicateOrderIdIsRefusedAndTheStoredRecordKept) {
    SDKPayV3::AddOrder("orbdup", Item("kq.month_card"));
    const std::string before = OrderFileText();
    // The service reports success here, with error_code 0; the refusal comes from this side, when
    // the id is found in the stored list.
    Fault("/clientorder/create", 200, R"({"error_code":"0","order_id":"orbdup"})");

    auto reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_CREATE_ORDER_FAILURE);
    EXPECT_NE(reports[0].message.find("orbdup"), std::string::npos) << reports[0].message;
    EXPECT_TRUE(store->buys.empty());
    // The raw text is compared, so a changed time, an added mark or a new key order would count as
    // a difference too.
    EXPECT_EQ(OrderFileText(), before);
}

TEST_F(PaySandboxTest, StoredOrderOfAProviderWithoutProxyIsVerifiedWithAnEmptyPayload) {
    BuyItemInfo info = Item();
    info.Provider = "nostore";
    SDKPayV3::AddOrder("orb-nostore", info);
    // The call names "gplay", but the stored record names "nostore", and the record wins: the
    // registered store is not asked for a payload.
    SDKPayV3::HandleVerifyOrder(R"({"order_id":"orb-nostore","product_id":"kq.gem.60"})", "gplay");
    Settle();
    EXPECT_EQ(store->payloadsMade, 0);
    // The record holds the default token "pt-1", so the path with a token is used even though the
    // payload is empty.
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(store->consumed.empty());  // the sandbox refuses a verification without payload
}

}  // namespace
}  // namespace ORB::PayTest

namespace ORB::PayTest {
namespace {

// body is what the service answers when asked for unpaid orders, and cancels is how many cancel
// requests must follow from it.
struct UnpaidAnswer {
    const char* name;
    const char* body;
    std::uint64_t cancels;
};

// Reports name the case, not its bytes.
void PrintTo(const UnpaidAnswer& c, std::ostream* os) {
    *os << c.name;
}

class UnpaidCleanUp : public PaySandboxTest, public ::testing::WithParamInterface<UnpaidAnswer> {};

TEST_P(UnpaidCleanUp, CancelsWhatTheAnswerNamesAndStopsAtWhatItCannotRead) {
    // Refused twice: the purchase's one more try too.
    Fault("/clientorder/create", 200,
          R"({"error_code":"5001","error_msg":"account already has unpaid order"})", 2);
    Fault("/unpaid/clientorder", 200, GetParam().body);
    auto reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, SDKPayV3ErrorCode::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(Count("/unpaid/clientorder"), 1u);
    EXPECT_EQ(Count("/cancel/clientorder"), GetParam().cancels);
    // Even an answer that cannot be read does not end the purchase: it still makes its one more
    // try.
    EXPECT_EQ(Count("/clientorder/create"), 2u);
}

// The list is read front to back. With orbA, {"x":1}, orbB the element without an id is skipped,
// giving 2 cancels. With 5 or a null id in the middle, reading stops there but orbA is still
// cancelled, giving 1. A number such as 12345 is taken as an id. A missing, null or non-array
// list, or text that is not JSON, gives 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnpaidCleanUp,
    ::testing::Values(UnpaidAnswer{"Two", R"({"order_list":[{"order_id":"orbA"},{"order_id":"orbB"}]})", 2},
                      UnpaidAnswer{"NumberId", R"({"order_list":[{"order_id":12345}]})", 1},
                      UnpaidAnswer{"ElementWithoutId",
                                   R"({"order_list":[{"order_id":"orbA"},{"x":1},{"order_id":"orbB"}]})", 2},
                      UnpaidAnswer{"ElementNotAnObject",
                                   R"({"order_list":[{"order_id":"orbA"},5,{"order_id":"orbB"}]})", 1},
                      UnpaidAnswer{
                          "NullId",
                          R"({"order_list":[{"order_id":"orbA"},{"order_id":null},{"order_id":"orbB"}]})", 1},
                      UnpaidAnswer{"NoList", R"({"orders":[]})", 0},
                      UnpaidAnswer{"ListNotAnArray", R"({"order_list":{}})", 0},
                      UnpaidAnswer{"ListNull", R"({"order_list":null})", 0},
                      UnpaidAnswer{"NotJson", "unpaid", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ORB::PayTest
