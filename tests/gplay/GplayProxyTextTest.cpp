// The texts the proxy makes of a store purchase: its record, the signature escaping
// and the verification payload.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <orb/platform/Json.h>
#include <orb/services/TestStoreKey.h>

#include "sdk/pay/gplay/GplayText.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"

namespace ORB::Gplay {
namespace {

// Decodes standard base64 to plain text for the comparison below. OpenSSL writes three bytes for
// four characters, so a buffer as long as the input has room.
std::string Unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    // EVP_DecodeBlock counts padding as zero bytes: eight characters ending in "==" give n = 6,
    // and taking off the two signs leaves the 4 real bytes. Malformed input gives -1, which ends
    // as an empty string here.
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - padding);
    return out;
}

TEST(GplayTextTest, SignatureEscapingMatchesTheServicesSandbox) {
    EXPECT_EQ(EscapeSignature("ab+/c=="), "ab%2b%2fc%3d%3d");
    // A space turns into a plus, which stays unambiguous because a real plus has become %2b.
    EXPECT_EQ(EscapeSignature("a b"), "a+b");
    std::string every;
    // Byte 0 is left out. The range runs past 127 because those bytes are negative where char is
    // signed.
    for (int c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
    EXPECT_EQ(EscapeSignature(every), orb::services::EscapeStoreSignature(every));
}

struct Split {
    const char* name;
    const char* obfuscated;
    const char* account;
    const char* character;
    const char* server;
};
void PrintTo(const Split& c, std::ostream* os) {
    *os << c.name;
}

class RecordIds : public ::testing::TestWithParam<Split> {};

TEST_P(RecordIds, ComeFromTheObfuscatedAccountId) {
    Platform::Billing::Purchase p;
    p.products = {"kq.gem.60"};
    p.purchaseToken = "tok";
    p.purchaseState = Platform::Billing::PurchaseState::PURCHASED;
    p.signature = "c2ln==";
    p.originalJson = R"({"a":1})";
    p.obfuscatedAccountId = GetParam().obfuscated;
    p.obfuscatedProfileId = "orb-1";
    const PayRecord r = MakeRecord(p);
    const PayRecord expected = {{"product_id", "kq.gem.60"},
                                {"order_id", "orb-1"},
                                {"reason", ""},
                                {"purchase_token", "tok"},
                                {"purchase_state", "1"},
                                {"signature", "c2ln%3d%3d"},
                                {"iap_data", R"({"a":1})"},
                                {"character_id", GetParam().character},
                                {"account_id", GetParam().account},
                                {"server_id", GetParam().server}};
    EXPECT_EQ(r, expected);
    // iap_data remains a string inside the JSON, so its own quotes are escaped; the fields keep
    // the record's order.
    EXPECT_EQ(RecordJson(r),
              R"({"product_id":"kq.gem.60","order_id":"orb-1","reason":"","purchase_token":"tok",)"
              R"("purchase_state":"1","signature":"c2ln%3d%3d","iap_data":"{\"a\":1}","character_id":")" +
                  std::string(GetParam().character) + R"(","account_id":")" + GetParam().account +
                  R"(","server_id":")" + GetParam().server + R"("})");
}

// Fewer than three parts give no ids at all: "7|1" leaves all three empty. A fourth part is
// dropped, so "7|1|2|9" reads like "7|1|2".
INSTANTIATE_TEST_SUITE_P(Ids, RecordIds,
                         ::testing::Values(Split{"ThreeParts", "7|1|2", "7", "1", "2"},
                                           Split{"TwoParts", "7|1", "", "", ""},
                                           Split{"FourParts", "7|1|2|9", "7", "1", "2"},
                                           Split{"None", "", "", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GplayTextTest, PayloadFieldsCannotBeAddedThroughAnId) {
    SDKPayGplayProxy::BootstrapInit();
    SDKPayGplayProxy& proxy = *SDKPayGplayProxy::_inst;
    EXPECT_EQ(proxy.CreatePayload(BuyItemInfo(), ""), "");
    const Json record = {{"product_id", "kq.gem.60"},
                         {"order_id", "orb-1"},
                         {"account_id", "7&for_user=8"},
                         {"server_id", "1=2"},
                         {"iap_data", R"({"productId":"kq.gem.60"})"},
                         {"signature", "c2ln%3d"}};
    // The & and = inside the ids must come out as %26 and %3d, or "7&for_user=8" would add a
    // second for_user field. The signature keeps its %3d, because the record holds it escaped
    // already and a second pass would give %253d.
    const std::string text = Unbase64(proxy.CreatePayload(BuyItemInfo(), JsonUtil::Write(record)));
    EXPECT_EQ(
        text,
        "client_order_id=orb-1&for_user=7%26for_user%3d8&server_id=1%3d2&product_id=kq.gem.60&env=&iap_data="
        R"({"productId":"kq.gem.60"})"
        "&signature=c2ln%3d");
}

}  // namespace
}  // namespace ORB::Gplay
