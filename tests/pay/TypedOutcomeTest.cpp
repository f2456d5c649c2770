// The typed buy report: for each reason a purchase can end with before or beside the
// store, the reason, the facts a game switches on, and the report's data (the service's
// body where there was one, else the small facts object).
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orb/engine/Engine.h>
#include <orb/pay/PayResults.h>

#include "pay/PaySandbox.h"

namespace ORB::PayTest {
namespace {

using Code = SDKPayV3ErrorCode;

// One row of the table: arrange prepares the sandbox or store, and the remaining fields are what
// the single report must then hold.
struct TypedCase {
    const char* name;
    // May be left empty; the test checks it before calling.
    std::function<void(PaySandboxTest&)> arrange;
    Code code;
    BuyItemReason reason;
    const char* serviceCode;
    // Set only when the HTTP status itself is the failure: the 503 row expects 503, while a
    // refusal sent with status 200 expects no value.
    std::optional<int> httpStatus;
    NetworkFailure network;
    bool retryable;
    // The report's data; "{order}" stands for the order created.
    const char* data;
    // When false, the report's order_id must be empty; when true, it must equal the id the test
    // looks up after the purchase.
    bool namesOrder;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypedCase.
void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns a function because the table is built before a fixture exists to add the fault to. The
// body is captured by copy, as the argument is gone by the time the function runs.
std::function<void(PaySandboxTest&)> CreateAnswers(int status, const std::string& body, int count = 1) {
    return [=](PaySandboxTest& t) { t.Fault("/clientorder/create", status, body, count); };
}

// Takes its parameter through WithParamInterface and not TestWithParam, because PaySandboxTest
// already brings in the GoogleTest base class.
class TypedOutcome : public PaySandboxTest, public ::testing::WithParamInterface<TypedCase> {
  public:
    // Gathers every report, so that a second one for the same purchase shows up as a wrong size.
    // The callback refers to the local vector, so Settle has to deliver the report before the
    // function returns.
    std::vector<BuyItemResult> BuyTyped(const BuyItemInfo& info) {
        std::vector<BuyItemResult> results;
        SDKPayV3::BuyItemWithResult(info, [&](const BuyItemResult& r) { results.push_back(r); });
        Settle();
        return results;
    }
};

// Sole guard: the only test of the network failure kinds (Connect, Transfer, HttpStatus)
// and of "retryable" for a service refusal.
TEST_P(TypedOutcome, NamesTheReason) {
    const TypedCase& c = GetParam();
    // Must come before the purchase, since the faults and the outcome have to be in place when the
    // order is created.
    if (c.arrange) c.arrange(*this);
    BuyItemInfo info = Item();
    // This row changes the purchase itself, which arrange cannot reach. It is picked by name, so
    // renaming the row means changing this line too.
    if (std::string(c.name) == "NoStoreChannel") info.Provider = "nostore";
    const std::vector<BuyItemResult> results = BuyTyped(info);
    ASSERT_EQ(results.size(), 1u);
    const BuyItemResult& r = results[0];
    EXPECT_EQ(r.code, c.code) << ToString(r.code) << " " << r.message;
    EXPECT_EQ(r.reason, c.reason) << ToString(r.reason);
    EXPECT_EQ(r.service_code, c.serviceCode);
    EXPECT_EQ(r.http_status, c.httpStatus);
    EXPECT_EQ(r.network, c.network) << ToString(r.network);
    EXPECT_EQ(r.retryable, c.retryable);
    // Holds for all rows, the cancelled one included, although there the store did answer with a
    // code.
    EXPECT_EQ(r.store_code, std::nullopt);
    std::string order;
    if (c.namesOrder) {
        // A purchase that reached the store gives its id through the last Buy call, as in
        // "Cancelled". "NoStoreChannel" never gets that far, so its id is the first key of the
        // order file.
        if (!store->buys.empty()) {
            order = store->buys.back().orderID;
        } else {
            ASSERT_FALSE(OrderFile().empty());
            order = OrderFile().begin().key();
        }
    }
    EXPECT_EQ(r.order_id, order);
    std::string data = c.data;
    // 7 is the length of "{order}". Only the placeholder is replaced and its quotes stay: with
    // order "A1" the text {"order_id":"{order}"} becomes {"order_id":"A1"}.
    if (auto at = data.find("{order}"); at != std::string::npos) data.replace(at, 7, order);
    EXPECT_EQ(r.data, data);
}

// The same report through BuyItem's text callback: the same code, message and data.
TEST_F(PaySandboxTest, TextReportCarriesTheSameFacts) {
    Fault("/clientorder/create", 503, R"({"error_code":"1006"})");
    const std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_CREATE_ORDER_FAILURE);
    EXPECT_EQ(reports[0].message, "Service Unavailable");
    EXPECT_EQ(reports[0].data, R"({"error_code":"1006"})");
    // Nothing can be answered after this, so the connection failure has to be the second half of
    // the test.
    sandbox->Stop();
    const std::vector<Report> down = Buy(Item());
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].code, Code::IAS_ERROR_CREATE_ORDER_FAILURE);
    // rfind from position 0 is a prefix check; the text that follows the prefix is left open.
    EXPECT_EQ(down[0].message.rfind("Request Finished with Error! ", 0), 0u) << down[0].message;
    EXPECT_EQ(down[0].data, R"({"network":"Connect","retryable":true})");
}

// The last argument names each test after its row, so row names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Reasons, TypedOutcome,
    ::testing::Values(
        TypedCase{
            // Refused again after the clean-up and its one more try.
            "UnpaidOrder",
            CreateAnswers(200, R"({"error_code":"5001","error_msg":"account already has unpaid order"})", 2),
            Code::IAS_ERROR_UNKNOWN_ERROR, BuyItemReason::ServiceRefused, "5001", std::nullopt,
            NetworkFailure::None, true,
            R"({"error_code":"5001","error_msg":"account already has unpaid order"})", false},
        TypedCase{
            "UnknownProduct", CreateAnswers(200, R"({"error_code":"5002","error_msg":"unknown product"})"),
            Code::IAS_ERROR_UNKNOWN_ERROR, BuyItemReason::ServiceRefused, "5002", std::nullopt,
            NetworkFailure::None, false, R"({"error_code":"5002","error_msg":"unknown product"})", false},
        TypedCase{"ServiceDown", CreateAnswers(503, R"({"error_code":"1006"})"),
                  Code::IAS_ERROR_CREATE_ORDER_FAILURE, BuyItemReason::NetworkFailure, "1006", 503,
                  NetworkFailure::HttpStatus, true, R"({"error_code":"1006"})", false},
        TypedCase{"ConnectionRefused", [](PaySandboxTest& t) { t.sandbox->Stop(); },
                  Code::IAS_ERROR_CREATE_ORDER_FAILURE, BuyItemReason::NetworkFailure, "", std::nullopt,
                  NetworkFailure::Connect, true, R"({"network":"Connect","retryable":true})", false},
        TypedCase{"ConnectionDropped",
                  [](PaySandboxTest& t) {
                      // The fault is built by hand because dropping the connection needs a field
                      // that CreateAnswers does not set. The path needs the payPath prefix here.
                      orb::services::Fault cut;
                      cut.path = t.payPath + "/clientorder/create";
                      cut.drop_connection = true;
                      t.sandbox->AddFault(cut);
                  },
                  Code::IAS_ERROR_CREATE_ORDER_FAILURE, BuyItemReason::NetworkFailure, "", std::nullopt,
                  NetworkFailure::Transfer, true, R"({"network":"Transfer","retryable":true})", false},
        TypedCase{"NoStoreChannel", CreateAnswers(200, R"({"order_id":"orb-nostore-1"})"),
                  Code::PAY_CP_CHANNEL_NOT_EXIST, BuyItemReason::NoStoreChannel, "", std::nullopt,
                  NetworkFailure::None, false, R"({"order_id":"orb-nostore-1"})", true},
        TypedCase{"BusyOrderCheck",
                  [](PaySandboxTest& t) {
                      // A pending order's cancel is on its way when the purchase comes.
                      t.store->outcome = TestStore::Outcome::NoAnswer;
                      // The null callback keeps the two preparing purchases out of the results,
                      // which must hold one report.
                      SDKPayV3::BuyItem(t.Item(), nullptr);
                      // Lets the first purchase reach the store and stay unanswered. The second is
                      // deliberately not settled: another Settle after it would let its order
                      // check finish before the tested purchase arrives.
                      t.Settle();
                      SDKPayV3::BuyItem(t.Item(), nullptr);
                  },
                  Code::IAS_ERROR_CREATE_ORDER_FAILURE, BuyItemReason::OrderCheckFailed, "", std::nullopt,
                  NetworkFailure::None, true, R"({"retryable":true})", false},
        TypedCase{"Cancelled", [](PaySandboxTest& t) { t.store->outcome = TestStore::Outcome::Cancel; },
                  Code::IAS_ERROR_PAYMENT_IS_CANCEL, BuyItemReason::Cancelled, "", std::nullopt,
                  NetworkFailure::None, false, R"({"order_id":"{order}","retryable":false})", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ORB::PayTest

namespace ORB::PayTest {
namespace {

// Every service code text a verdict can carry reads as its member and back to its name.
TEST(PayServiceCodeTest, TextsReadAsTheirMembers) {
    struct Case {
        const char* text;
        int value;
        const char* name;
        bool final;
    };
    // Only "0" is final. An unlisted number is not cast through: "5008" gives -2 although its
    // neighbours are known. Text is matched exactly, so " 0" with a leading space is "Other" and
    // not "Accepted".
    const Case cases[] = {
        {"0", 0, "Accepted", true},
        {"", -1, "NoAnswer", false},
        {"-1", -1, "NoAnswer", false},
        {"5001", 5001, "UnpaidOrder", false},
        {"5002", 5002, "UnknownProduct", false},
        {"5003", 5003, "UnknownOrder", false},
        {"5004", 5004, "NotConfirmed", false},
        {"5005", 5005, "SignatureRefused", false},
        {"5006", 5006, "PurchaseMismatch", false},
        {"5007", 5007, "PurchaseCancelled", false},
        {"5009", 5009, "InvalidPurchaseData", false},
        {"5008", -2, "Other", false},
        {"1001", -2, "Other", false},
        {" 0", -2, "Other", false},
    };
    for (const Case& c : cases) {
        // Several rows share a value and a name, so the trace shows which text failed.
        SCOPED_TRACE(c.text);
        const PayServiceCode code = ParsePayServiceCode(c.text);
        EXPECT_EQ(static_cast<int>(code), c.value);
        EXPECT_EQ(ToString(code), c.name);
        EXPECT_EQ(IsFinal(code), c.final);
    }
}

}  // namespace
}  // namespace ORB::PayTest
