// Every report to the game of the order lifecycle's failure table, one case a row:
// the code, the message and the data, and exactly one callback.
#include <functional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

#include "pay/PaySandbox.h"
#include "sdk/pay/OrderStore.h"

namespace ORB::PayTest {
namespace {

using Code = SDKPayV3ErrorCode;

// One row of a failure table: what is called, what is broken beforehand and what the game should
// hear. Both tables below share this type, and op decides whether a product list or a purchase is
// asked for.
struct Case {
    const char* name;
    enum Op { List, Purchase } op;
    // Run just before the call, with the fixture itself as its argument. It may be nullptr when
    // the row needs nothing prepared.
    std::function<void(PaySandboxTest&)> arrange;
    Code code;
    std::string message;  // "{body}" stands for the injected answer body
    // Besides "{body}", the whole text may be "{refusal}", for an answer that the row did not
    // inject and whose exact bytes it therefore can't state.
    std::string data;     // the same; checked for purchases
    std::string provider = "gplay";
    bool emptyRequest = false;  // a BuyItemInfo with every field empty
};

// Reports name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Replaces each "{body}" mark. The search goes on behind the inserted text, so a body that itself
// contains the mark is not expanded again and can't loop forever. For "data = {body}" and the body
// "[]", the mark is found at 7 and the next search starts at 9.
std::string Expand(std::string text, const std::string& body) {
    const std::string mark = "{body}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + body.size()))
        text.replace(at, mark.size(), body);
    return text;
}

// The answer body that the case injects, for the expected texts.
std::string gBody;

// Builds the preparation step without running it: the tables are made before any fixture exists.
// Path, status and body are captured by value, so they outlive the arguments. When the step runs,
// it records the body for Expand and injects the same text, which keeps the expected and the
// served bytes equal.
std::function<void(PaySandboxTest&)> Answer(const std::string& path, int status, const std::string& body) {
    return [=](PaySandboxTest& t) {
        gBody = body;
        t.Fault(path, status, body);
    };
}
// The status is 200, so the request itself succeeds and a failure has to come from what the body
// holds.
std::function<void(PaySandboxTest&)> BuyList(const std::string& body) {
    return Answer("/buylist", 200, body);
}
// Scripts the store's answer to the product query. It leaves gBody alone, so rows that use it
// spell out their texts without the mark.
std::function<void(PaySandboxTest&)> StoreSays(Code code, const std::string& message,
                                               const std::string& data) {
    return [=](PaySandboxTest& t) { t.store->productAnswer = TestStore::Scripted{code, message, data}; };
}
std::function<void(PaySandboxTest&)> Created(const std::string& body) {
    return Answer("/clientorder/create", 200, body);
}
// A pending order of an earlier purchase that never finished.
void PendingOrder(PaySandboxTest& t) {
    // The store stays silent for this first purchase, so its order remains open. Its callback is
    // nullptr, so it adds nothing to the reports that the test counts. The outcome is set back
    // afterwards, so that the purchase under test doesn't meet a silent store as well.
    t.store->outcome = TestStore::Outcome::NoAnswer;
    SDKPayV3::BuyItem(t.Item(), nullptr);
    t.Settle();
    t.store->outcome = TestStore::Outcome::Complete;
}

// Ends in the mark, so the expected message repeats the injected body in full.
const char* const kJsonError = "Get ORB product list is json error!{body}";
// The start of the message for a refused order. The answer's error_msg follows it, or nothing when
// that is absent, null or can't be read.
const char* const kCreateRefused = "创建订单失败,请稍后尝试,后台返回: ";

// Being the sandbox fixture as well as parameterised, the test can hand itself to a row's arrange
// function.
class FailureTable : public PaySandboxTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FailureTable, ReportsItsCodeAndMessageOnce) {
    const Case& c = GetParam();
    // gBody is global, so the body of an earlier row would otherwise still be there for a row that
    // injects none.
    gBody.clear();
    if (c.arrange) c.arrange(*this);
    std::vector<Report> reports;
    if (c.op == Case::List) {
        reports = ProductList(c.provider);
    } else {
        BuyItemInfo info = c.emptyRequest ? BuyItemInfo() : Item();
        // Set after the request is chosen, so it also overwrites the provider of Item(). The row
        // with the empty request passes "" and so stays wholly empty.
        info.Provider = c.provider;
        reports = Buy(info);
    }
    // Both none and two reports are failures, and the checks below need the first one to exist.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, c.code) << ToString(reports[0].code);
    EXPECT_EQ(reports[0].message, Expand(c.message, gBody));
    if (c.op == Case::List) {
        EXPECT_FALSE(reports[0].list.has_value());
    } else if (c.data == "{refusal}") {
        // This answer comes from the sandbox service and not from the row, so only its error code
        // is compared.
        EXPECT_EQ(JsonUtil::Parse(reports[0].data)["error_code"], "1001") << reports[0].data;
    } else {
        EXPECT_EQ(reports[0].data, Expand(c.data, gBody));
    }
}

// The rows go from the provider lookup through the buy list to the store's answer and the joining
// of the two. One bad element fails the whole buy list, as with the entry that lacks cp_product
// beside a good one. A cp_product that is empty, null or a number is not malformed but leaves no
// product, hence the "is empty" message. The store fails too when it reports no error but gives no
// data.
INSTANTIATE_TEST_SUITE_P(
    ProductList, FailureTable,
    ::testing::Values(
        Case{"NoProxy", Case::List, nullptr, Code::PAY_CP_CHANNEL_NOT_EXIST, "Provider :xyz not support!", "",
             "xyz"},
        Case{"EmptyProviderName", Case::List, nullptr, Code::PAY_CP_CHANNEL_NOT_EXIST,
             "Provider : not support!", "", ""},
        Case{"RequestFailed", Case::List, Answer("/buylist", 500, R"({"error_code":"1006"})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, "Get ORB product list error!", ""},
        Case{"NotAnObject", Case::List, BuyList(R"([{"cp_product":"kq.gem.60"}])"),
             Code::IAS_ERROR_UNKNOWN_ERROR, kJsonError, ""},
        Case{"NotJson", Case::List, BuyList("buy_list"), Code::IAS_ERROR_UNKNOWN_ERROR, kJsonError, ""},
        Case{"NullBody", Case::List, BuyList("null"), Code::IAS_ERROR_UNKNOWN_ERROR, kJsonError, ""},
        Case{"NoBuyList", Case::List, BuyList(R"({"provider":"gplay"})"), Code::IAS_ERROR_UNKNOWN_ERROR,
             kJsonError, ""},
        Case{"BuyListNull", Case::List, BuyList(R"({"buy_list":null})"), Code::IAS_ERROR_UNKNOWN_ERROR,
             kJsonError, ""},
        Case{"BuyListNotAnArray", Case::List, BuyList(R"({"buy_list":{"cp_product":"kq.gem.60"}})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, kJsonError, ""},
        Case{"BuyListEmpty", Case::List, BuyList(R"({"buy_list":[]})"), Code::IAS_ERROR_UNKNOWN_ERROR,
             kJsonError, ""},
        Case{"ElementWithoutCpProduct", Case::List,
             BuyList(R"({"buy_list":[{"cp_product":"kq.gem.60"},{"product_id":"x"}]})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, kJsonError, ""},
        Case{"ElementNotAnObject", Case::List, BuyList(R"({"buy_list":["kq.gem.60"]})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, kJsonError, ""},
        Case{"CpProductTwice", Case::List,
             BuyList(R"({"buy_list":[{"cp_product":"kq.gem.60"},{"cp_product":"kq.gem.60"}]})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, kJsonError, ""},
        Case{"OnlyEmptyCpProduct", Case::List, BuyList(R"({"buy_list":[{"cp_product":""}]})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, "Get ORB product list is empty! data = {body}", ""},
        Case{"CpProductNullOrNumber", Case::List,
             BuyList(R"({"buy_list":[{"cp_product":null},{"cp_product":60}]})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, "Get ORB product list is empty! data = {body}", ""},
        Case{"StoreThrows", Case::List, [](PaySandboxTest& t) { t.store->throwOnProductList = true; },
             Code::IAS_ERROR_UNKNOWN_ERROR, "Get ORB product list 3rd error!  store connection lost", ""},
        Case{"StoreFails", Case::List, StoreSays(Code::IAS_ERROR_UNKNOWN_ERROR, "billing unavailable", "[]"),
             Code::IAS_ERROR_UNKNOWN_ERROR, "Get ORB product list 3rd error!  billing unavailable", ""},
        Case{"StoreGivesNoData", Case::List, StoreSays(Code::IAS_ERROR_NO_ERROR, "no details", ""),
             Code::IAS_ERROR_UNKNOWN_ERROR, "Get ORB product list 3rd error!  no details", ""},
        Case{"StoreDataNotAnArray", Case::List,
             StoreSays(Code::IAS_ERROR_NO_ERROR, "ok", R"({"product_id":"x"})"), Code::IAS_ERROR_JSON_ERROR,
             "the store's product list is not a JSON array", ""},
        Case{"StoreListsAProductTwice", Case::List,
             StoreSays(Code::IAS_ERROR_NO_ERROR, "ok",
                       R"([{"product_id":"kq.gem.60","formatted_price":"1","price_country":"US"},)"
                       R"({"product_id":"kq.gem.60","formatted_price":"2","price_country":"US"}])"),
             Code::IAS_ERROR_JSON_ERROR,
             "An item with the same key has already been added. Key: formatted_price (product kq.gem.60 "
             "listed "
             "twice by the store)",
             ""},
        Case{"StorePriceNull", Case::List,
             StoreSays(Code::IAS_ERROR_NO_ERROR, "ok",
                       R"([{"product_id":"kq.gem.60","formatted_price":null}])"),
             Code::IAS_ERROR_JSON_ERROR, R"(member "formatted_price" is null)", ""},
        Case{"BuyListAlreadyPriced", Case::List,
             [](PaySandboxTest& t) {
                 // The entry already has a price_country, so adding the store's member of the same
                 // name collides, and the report names that key.
                 BuyList(R"({"buy_list":[{"cp_product":"kq.gem.60","price_country":"JP"}]})")(t);
             },
             Code::IAS_ERROR_JSON_ERROR,
             "An item with the same key has already been added. Key: price_country", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed request reports the status text, such as "Service Unavailable" for 503, while an answer
// with status 200 but no usable order id reports the refusal text. An id of one character, "7",
// counts as unusable. The data is the service's answer in each row, even where the order was
// created and only the provider's proxy is missing.
INSTANTIATE_TEST_SUITE_P(
    Purchase, FailureTable,
    ::testing::Values(
        Case{"CancelOfPendingOrderFailed", Case::Purchase,
             [](PaySandboxTest& t) {
                 // The order matters: the earlier purchase has to leave its order open before
                 // cancelling is made to fail. The new purchase then tries to cancel that order
                 // first and stops there, so the data is the body of the cancel answer.
                 PendingOrder(t);
                 Answer("/cancel/clientorder", 500, R"({"error_code":"1006","error_msg":"down"})")(t);
             },
             Code::IAS_ERROR_CREATE_ORDER_FAILURE, "cancel order failure , can not create new order",
             "{body}"},
        Case{"CreationRequestFailed", Case::Purchase,
             Answer("/clientorder/create", 503, R"({"error_code":"1006"})"),
             Code::IAS_ERROR_CREATE_ORDER_FAILURE, "Service Unavailable", "{body}"},
        Case{"Refused", Case::Purchase, Created(R"({"error_code":"5002","error_msg":"unknown product"})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, std::string(kCreateRefused) + "unknown product", "{body}"},
        Case{"OneCharacterOrderId", Case::Purchase, Created(R"({"order_id":"7"})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, kCreateRefused, "{body}"},
        Case{"NullOrderIdAndMessage", Case::Purchase, Created(R"({"order_id":null,"error_msg":null})"),
             Code::IAS_ERROR_UNKNOWN_ERROR, kCreateRefused, "{body}"},
        Case{"NotJson", Case::Purchase, Created("<html>busy</html>"), Code::IAS_ERROR_UNKNOWN_ERROR,
             kCreateRefused, "{body}"},
        Case{"EmptyRequest", Case::Purchase, nullptr, Code::IAS_ERROR_CREATE_ORDER_FAILURE, "Bad Request",
             "{refusal}", "", true},
        Case{"NoProxyForProvider", Case::Purchase, Created(R"({"order_id":"orb-nostore-1"})"),
             Code::PAY_CP_CHANNEL_NOT_EXIST, "nostore channel not exist! ", "{body}", "nostore"}),
    [](const auto& info) { return std::string(info.param.name); });

// No store will ever pay an order of a provider without a proxy: it is cancelled before
// the game hears (a process that ends at the report would leave it blocking the next
// purchase). This service does not know the faked order, so its record stays.
TEST_F(PaySandboxTest, OrderWithoutProxyIsCancelledBeforeTheReport) {
    Fault("/clientorder/create", 200, R"({"order_id":"orb-nostore-2"})");
    BuyItemInfo info = Item();
    info.Provider = "nostore";
    // Read inside the callback, because a count taken after Settle() could not tell whether the
    // cancel came before or after the report. Starting at 0 also makes the check fail if no report
    // arrives.
    std::uint64_t cancelsAtReport = 0;
    SDKPayV3::BuyItem(info, [&](Code, const std::string&, const std::string&) {
        cancelsAtReport = Count("/cancel/clientorder");
    });
    Settle();
    EXPECT_EQ(cancelsAtReport, 1u);
    EXPECT_EQ(OrderFile()["orb-nostore-2"]["Provider"], "nostore");
}

}  // namespace
}  // namespace ORB::PayTest
