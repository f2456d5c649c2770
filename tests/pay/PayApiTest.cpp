// The pay API's surface without a network: codes, the purchase record and its
// conversions, the store proxy registry, and the unsupported-provider answers.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <orb/orb.h>

#include "support/LogCapture.h"

namespace ORB {
namespace {

using Code = SDKPayV3ErrorCode;

// Each row pins a code's number and its printed name together, so renumbering or renaming a code
// fails here. The numbers have gaps, for instance at 4, 5 and 9.
TEST(SDKPayV3ErrorCodeTest, ValuesAndNames) {
    struct Row {
        Code code;
        int value;
        const char* name;
    };
    const Row rows[] = {
        {Code::IAS_ERROR_UNKNOWN_ERROR, -1, "IAS_ERROR_UNKNOWN_ERROR"},
        {Code::IAS_ERROR_NO_ERROR, 0, "IAS_ERROR_NO_ERROR"},
        {Code::IAS_ERROR_PAYMENT_IS_PAYING, 1, "IAS_ERROR_PAYMENT_IS_PAYING"},
        {Code::IAS_ERROR_PAYMENT_IS_CANCEL, 2, "IAS_ERROR_PAYMENT_IS_CANCEL"},
        {Code::IAS_ERROR_MISSING_PARAMETER, 3, "IAS_ERROR_MISSING_PARAMETER"},
        {Code::IAS_ERROR_JSON_ERROR, 6, "IAS_ERROR_JSON_ERROR"},
        {Code::IAS_ERROR_CANCEL_ORDER_FAILURE, 7, "IAS_ERROR_CANCEL_ORDER_FAILURE"},
        {Code::IAS_ERROR_CREATE_ORDER_FAILURE, 8, "IAS_ERROR_CREATE_ORDER_FAILURE"},
        {Code::PAY_CP_PRODUCT_NOT_EXIST, 10, "PAY_CP_PRODUCT_NOT_EXIST"},
        {Code::PAY_CP_CHANNEL_NOT_EXIST, 11, "PAY_CP_CHANNEL_NOT_EXIST"},
        {Code::IOS_ORDER_UNCONFIRMED, 30, "IOS_ORDER_UNCONFIRMED"},
        {Code::IOS_ORDER_NOT_FOUND, 31, "IOS_ORDER_NOT_FOUND"},
        {Code::GPLAY_ORDER_UNCONFIRMED, 32, "GPLAY_ORDER_UNCONFIRMED"},
        {Code::GPLAY_ORDER_NOT_FOUND, 33, "GPLAY_ORDER_NOT_FOUND"},
        {Code::HUAWEIHMS_USER_NOT_LOGIN, 34, "HUAWEIHMS_USER_NOT_LOGIN"},
        {Code::HUAWEIHMS_AREA_NOT_SUPPORTED, 35, "HUAWEIHMS_AREA_NOT_SUPPORTED"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(static_cast<int>(r.code), r.value) << r.name;
        EXPECT_EQ(ToString(r.code), r.name);
    }
    // 4 has no row above; ToString answers such a value with its decimal text instead of a name.
    EXPECT_EQ(ToString(static_cast<Code>(4)), "4");
}

// Gives each of the ten fields its own non-empty value, so that a conversion which drops one field
// or swaps two breaks the equality checks.
BuyItemInfo Filled() {
    BuyItemInfo i;
    i.ClientID = "kq:0.0.1";
    i.AccountID = "10001";
    i.ServerID = "s1";
    i.Provider = "gplay";
    i.PayToken = "pt";
    i.ProductID = "p";
    i.Quantity = "2";
    i.CPProduct = "cp";
    i.CharacterID = "c";
    i.ExtensionInfo = "ext";
    return i;
}

// The comparison is between vectors, so the order counts too: ClientID comes before AccountID,
// which a map sorted by key would turn round.
const std::vector<std::string> kKeys = {"ClientID",    "AccountID",    "ServerID", "Provider",
                                        "PayToken",    "ProductID",    "Quantity", "CPProduct",
                                        "CharacterID", "ExtensionInfo"};

TEST(BuyItemInfoTest, DictOfAnEmptyRecordHasTheTenKeysInOrder) {
    const StringMap dict = BuyItemInfo::DictFromBuyItemInfo(BuyItemInfo());
    std::vector<std::string> keys;
    for (const auto& [k, v] : dict) {
        keys.push_back(k);
        EXPECT_EQ(v, "") << k;
    }
    EXPECT_EQ(keys, kKeys);
}

TEST(BuyItemInfoTest, StringMapConversionIsStrict) {
    const BuyItemInfo info = Filled();
    StringMap dict = BuyItemInfo::DictFromBuyItemInfo(info);
    EXPECT_EQ(dict.Get("ExtensionInfo"), "ext");
    EXPECT_EQ(BuyItemInfo::DictToBuyItemInfo(dict), info);
    dict.Remove("Quantity");
    // Caught by hand, not with EXPECT_THROW, because the exception's text must name the missing
    // key.
    try {
        BuyItemInfo::DictToBuyItemInfo(dict);
        ADD_FAILURE() << "a missing key must fail";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("Quantity"), std::string::npos);
    }
}

TEST(BuyItemInfoTest, JsonConversionIsLenientButRefusesNull) {
    Json object = Json::object();
    // The object is filled from the StringMap form, so both conversions start from the same ten
    // pairs and must give the same record.
    for (const auto& [k, v] : BuyItemInfo::DictFromBuyItemInfo(Filled())) object[k] = v;
    EXPECT_EQ(BuyItemInfo::DictToBuyItemInfo(object), Filled());

    // An absent key leaves its field empty here, where the StringMap conversion throws.
    object.erase("PayToken");
    object["Quantity"] = 3;  // a number reads as its decimal text
    const BuyItemInfo partial = BuyItemInfo::DictToBuyItemInfo(object);
    EXPECT_EQ(partial.PayToken, "");
    EXPECT_EQ(partial.Quantity, "3");

    // A null or an array in place of the whole object counts as having no keys and gives an empty
    // record.
    EXPECT_EQ(BuyItemInfo::DictToBuyItemInfo(nullptr), BuyItemInfo());
    EXPECT_EQ(BuyItemInfo::DictToBuyItemInfo(Json::array({1, 2})), BuyItemInfo());
    // A null member is treated differently from an absent one. The same object converted without
    // error a few lines up, so this null is what makes it throw.
    object["CPProduct"] = nullptr;
    EXPECT_THROW(BuyItemInfo::DictToBuyItemInfo(object), JsonError);
}

// A store that only answers Init, for the registry and Init pass-through.
class EchoStore : public SDKPayV3Proxy {
  public:
    explicit EchoStore(const std::string& mode) : SDKPayV3Proxy(mode) {}
    std::string lastExtension;
    // Answers inside the call, with an error code and texts of its own, so a caller that replaced
    // or delayed the report would be noticed.
    void Init(InitCallBack CallBack, const std::string& Extension) override {
        lastExtension = Extension;
        CallBack(Code::IAS_ERROR_JSON_ERROR, "store says", "store data");
    }
};

TEST(SDKPayV3ProxyTest, RegistryFindsByTheRegisteringProxysMode) {
    EXPECT_EQ(SDKPayV3Proxy::P("never"), nullptr);
    EXPECT_EQ(SDKPayV3Proxy::P(""), nullptr);
    // Static, since the registry keeps plain pointers that outlive this test; a and other share a
    // mode on purpose.
    static EchoStore a("a"), b("b"), other("a");
    a.Register(&b);  // b is found under a's mode
    EXPECT_EQ(SDKPayV3Proxy::P("a"), &b);
    EXPECT_EQ(SDKPayV3Proxy::P("b"), nullptr);
    // The mode of other is "a", which already leads to b, so registering it throws and changes
    // nothing.
    EXPECT_THROW(other.Register(&other), std::invalid_argument);
    EXPECT_EQ(SDKPayV3Proxy::P("a"), &b);  // the first registration stays
}

TEST(SDKPayV3ProxyTest, BaseOperationsAreHarmless) {
    static SDKPayV3Proxy plain("plain");
    EXPECT_EQ(plain.Mode(), "plain");
    EXPECT_EQ(plain.CreatePayload(BuyItemInfo(), "{}"), "");
    // One flag serves both calls: neither base operation may run its callback.
    bool called = false;
    plain.Init([&](Code, const std::string&, const std::string&) { called = true; }, "");
    plain.ProductList(
        {"x"}, [&](Code, const std::string&, const std::string&) { called = true; }, "");
    EXPECT_FALSE(called);
}

TEST(SDKPayV3ProxyTest, DebugProxyWritesOnlyWhenSwitchedOn) {
    ORB::Test::LogCapture log(false);
    SDKPayV3Proxy::DebugProxy("quiet line");
    EXPECT_EQ(log.Count(), 0u);
    // The switch is static and so shared by the whole process; it is put back before the check so
    // that later tests start with it off.
    SDKPayV3Proxy::sDebugModeProxy = true;
    SDKPayV3Proxy::DebugProxy("loud line");
    SDKPayV3Proxy::sDebugModeProxy = false;
    EXPECT_TRUE(log.Contains("loud line"));
}

TEST(SDKPayV3Test, InitWithoutProxyAnswersBeforeReturning) {
    std::vector<std::pair<Code, std::string>> reports;
    SDKPayV3::Init("kq:0.0.1", "xyz", "c9",
                   [&](Code code, const std::string& message, const std::string& data) {
                       reports.emplace_back(code, message);
                       EXPECT_EQ(data, "");
                   });
    // No frame is pumped between Init and this check, so the report must have come from inside the
    // call. It is an ASSERT because the next lines index the vector.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, Code::PAY_CP_CHANNEL_NOT_EXIST);
    EXPECT_EQ(reports[0].second, "Provider :xyz not support!");
    // The ids are kept even though the provider was refused.
    EXPECT_EQ(SDKPayV3::SharedManager().ClientID(), "kq:0.0.1");
    EXPECT_EQ(SDKPayV3::SharedManager().CharacterID(), "c9");
}

TEST(SDKPayV3Test, InitPassesTheProxysReportUnchanged) {
    static EchoStore store("echo");
    // A second registration under the same mode throws, so a repeated run in one process must skip
    // it.
    if (!SDKPayV3Proxy::P("echo")) store.Register(&store);
    int calls = 0;
    SDKPayV3::Init(
        "id", "echo", "c",
        [&](Code code, const std::string& message, const std::string& data) {
            ++calls;
            EXPECT_EQ(code, Code::IAS_ERROR_JSON_ERROR);
            EXPECT_EQ(message, "store says");
            EXPECT_EQ(data, "store data");
        },
        "game extension");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(store.lastExtension, "game extension");
}

TEST(SDKPayV3Test, ProductListWithoutProxyAnswersBeforeReturning) {
    int calls = 0;
    SDKPayV3::GetProductList(
        "xyz", [&](Code code, const std::string& message, const std::optional<std::vector<Json>>& list) {
            ++calls;
            EXPECT_EQ(code, Code::PAY_CP_CHANNEL_NOT_EXIST);
            EXPECT_EQ(message, "Provider :xyz not support!");
            // The list is absent, not empty, when the provider has no proxy.
            EXPECT_FALSE(list.has_value());
        });
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ORB
