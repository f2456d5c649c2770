// What keeps one bad order record from blocking every later purchase, and the clock the
// order records are stamped with.
#include <gtest/gtest.h>

#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Json.h>

#include "pay/PaySandbox.h"
#include "sdk/pay/OrderStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace ORB::PayTest {
namespace {

using Code = SDKPayV3ErrorCode;

// Starts from the request keys of a default BuyItemInfo, then sets the provider and adds the two
// bookkeeping keys. ORDER_CANCEL "0" makes the record pending, and ORDER_TIME is decimal text. The
// result is a whole JSON object, so the tests can splice it in as the value after a hand-written
// order id.
std::string PendingRecord(std::int64_t time) {
    Json r = Json::object();
    for (const auto& [k, v] : BuyItemInfo::DictFromBuyItemInfo(BuyItemInfo())) r[k] = v;
    r["Provider"] = "gplay";
    r["ORDER_CANCEL"] = "0";
    r["ORDER_TIME"] = std::to_string(time);
    return JsonUtil::Write(r);
}

TEST_F(PaySandboxTest, ExpiredPendingRecordIsDroppedBeforeTheCheckWouldCancelIt) {
    // Four days old and unknown to the service: cancelling it could never succeed.
    WriteOrderFile(R"({"orb-gone":)" + PendingRecord(PayOrderStore::NowUnixSeconds() - 4 * 86400) + "}");
    auto reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    // A successful purchase alone would not show which path removed the record, since a cancel the
    // service does not recognise also ends in success. Zero cancel requests shows that it went by
    // age: 345600 seconds against a limit of 259200.
    EXPECT_EQ(Count("/cancel/clientorder"), 0u);
    EXPECT_FALSE(OrderFile().contains("orb-gone"));
}

TEST_F(PaySandboxTest, PendingRecordTheServiceDoesNotKnowIsSettledNotRetriedForever) {
    // Stamped with the current second, so expiry cannot remove it and the cancel request has to be
    // what clears it.
    WriteOrderFile(R"({"orb-unknown":)" + PendingRecord(PayOrderStore::NowUnixSeconds()) + "}");
    auto first = Buy(Item());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_FALSE(OrderFile().contains("orb-unknown"));
    auto second = Buy(Item("kq.gem.300"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].code, Code::IAS_ERROR_NO_ERROR);
    // Counted over both purchases: the first sent the one cancel, and the second found nothing
    // left pending.
    EXPECT_EQ(Count("/cancel/clientorder"), 1u);
}

TEST_F(PaySandboxTest, CancelThatFailsInTransportStillRefusesThePurchase) {
    // With no answer from the store the first order stays pending, which is what makes the next
    // purchase try a cancel.
    store->outcome = TestStore::Outcome::NoAnswer;
    SDKPayV3::BuyItem(Item(), nullptr);
    Settle();
    // The body is readable JSON with an error code, but it comes with status 500, so it must not
    // count as settling the order.
    Fault("/cancel/clientorder", 500, R"({"error_code":"1006"})");
    auto reports = Buy(Item("kq.gem.300"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_CREATE_ORDER_FAILURE);
    EXPECT_EQ(OrderFile().size(), 1u);  // the record stays for the next try
}

struct BadPurchase {
    const char* name;
    const char* data;
    // Whether an error line from HandleVerifyOrder is expected; the test compares for equality, so
    // false would demand its absence.
    bool logged;
};
void PrintTo(const BadPurchase& c, std::ostream* os) {
    *os << c.name;
}

class VerificationOfABadPurchase : public PaySandboxTest,
                                   public ::testing::WithParamInterface<BadPurchase> {};

TEST_P(VerificationOfABadPurchase, SendsNothingAndLogs) {
    SDKPayV3::HandleVerifyOrder(GetParam().data, "gplay");
    // Lets queued work run first; otherwise a request still on its way would be missed by the zero
    // counts.
    Settle();
    EXPECT_EQ(Count("/order/honour/ext"), 0u);
    EXPECT_EQ(Count("/order/honour/ext/without/paytoken"), 0u);
    EXPECT_EQ(log.AnyLineContains("HandleVerifyOrder catch = ", ORB::Test::LogCapture::Level::Error),
              GetParam().logged);
}

// The first three are valid JSON but not objects, the fourth does not parse, and the last two are
// objects whose order id is missing or empty.
INSTANTIATE_TEST_SUITE_P(
    Data, VerificationOfABadPurchase,
    ::testing::Values(BadPurchase{"Array", "[1,2]", true}, BadPurchase{"Text", "\"order\"", true},
                      BadPurchase{"Number", "5", true}, BadPurchase{"NotJson", "{order", true},
                      BadPurchase{"NoOrderId", R"({"product_id":"kq.gem.60"})", true},
                      BadPurchase{"EmptyOrderId", R"({"order_id":"","product_id":"kq.gem.60"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The stamp is the clock's second rounded half to even, whatever the fraction.
struct Stamp {
    const char* name;
    // Signed, so that a time before the epoch can be tested.
    std::int64_t micros;  // since 1970
    std::int64_t seconds;
};
void PrintTo(const Stamp& c, std::ostream* os) {
    *os << c.name;
}

class OrderTimeRounding : public ::testing::TestWithParam<Stamp> {};

TEST_P(OrderTimeRounding, IsHalfToEven) {
    ORB::Test::LogCapture log{false};
    ORB::Test::ManualTime time{Platform::Clock::TimePoint(std::chrono::microseconds(GetParam().micros))};
    EXPECT_EQ(PayOrderStore::NowUnixSeconds(), GetParam().seconds);
    // Drops the list held in memory, so an "o" left by an earlier case cannot turn Stored into
    // Duplicate.
    PayOrderStore::ResetForTesting();
    ASSERT_EQ(PayOrderStore::AddCreatedOrder("o", BuyItemInfo(), PayOrderStore::NowUnixSeconds()),
              PayOrderStore::AddResult::Stored);
    EXPECT_EQ(PayOrderStore::GetOrderInfoFromList("o")->at("ORDER_TIME"), std::to_string(GetParam().seconds));
    PayOrderStore::ResetForTesting();
}

// 1704067200.5 goes down to the even second and 1704067201.5 goes up to 1704067202, so neither
// always rounding halves up nor truncating passes both. One microsecond to either side of the half
// decides normally. For -1.5 the even neighbour is -2, where truncation would give -1.
INSTANTIATE_TEST_SUITE_P(Clock, OrderTimeRounding,
                         ::testing::Values(Stamp{"EvenHalfStays", 1704067200500000, 1704067200},
                                           Stamp{"OddHalfGoesUp", 1704067201500000, 1704067202},
                                           Stamp{"BelowHalf", 1704067201499999, 1704067201},
                                           Stamp{"AboveHalf", 1704067200500001, 1704067201},
                                           Stamp{"Whole", 1704067203000000, 1704067203},
                                           Stamp{"BeforeEpochHalf", -1500000, -2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ORB::PayTest
