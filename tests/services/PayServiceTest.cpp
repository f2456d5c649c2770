/*
 * Drives the sandbox's pay endpoints as a signed-in client would: list products, create an order,
 * cancel it, and have a signed store purchase verified against it. The fixture signs in and
 * exchanges the account token for a character token, which the pay requests then carry. Purchases
 * are built and signed inside the test, so a test can bend a single field and still hold a valid
 * signature, or break the signature alone. Results are checked twice, in the answer and in the
 * order the sandbox keeps. An order must exist, and no other may be pending, before a purchase can
 * be tied to it.
 */
#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

// Twenty characters are five whole base64 groups and "AAAA" is a sixth that decodes to three zero
// bytes, so the cut text still has a valid length and alphabet. It is what it decodes to that has
// to be refused, unlike a payload that is not base64 at all.
std::string PayloadWithoutIapData() {
    return MakeVerificationPayload("o", "a", "1", "p", "{}", "").substr(0, 20) + "AAAA";
}

// Signed in with a character: what the pay endpoints need.
class PayTest : public SandboxTest {
  protected:
    // The base set-up comes first because signing in already sends requests to the sandbox.
    void SetUp() override {
        SandboxTest::SetUp();
        SignInWithCharacter();
    }

    // Two steps: the sign-in yields an account token, which is then traded for the character
    // token. It overwrites all three fields, so it can be called again in mid-test to replace the
    // tokens. The ASSERT leaves only this helper, not a test body that calls it.
    void SignInWithCharacter() {
        Json acc = SignIn();
        jwt_ = acc["jwt"];
        account_ = acc["account_id_str"];
        Answer c = CharacterToken(jwt_);
        ASSERT_EQ(c.status, 200) << c.text;
        token_ = c.body["access_token"];
    }

    // Sends the product as both product_id and cp_product, and a pay token of 384 'T's. Verify
    // sends the same pay token by default, and the two have to agree: another one is refused with
    // 5006.
    Answer Create(const std::string& product = "kq.gem.60") {
        return Post("/pay2/clientorder/create",
                    {{"access_token", ""},
                     {"account_id", account_},
                     {"server_id", "1"},
                     {"provider", "gplay"},
                     {"pay_token", std::string(384, 'T')},
                     {"product_id", product},
                     {"quantity", "1"},
                     {"cp_product", product},
                     {"character_id", "1"},
                     {"ext_info", "ext_info"}},
                    token_);
    }

    // Call it only while no order is pending. A blocked creation also answers 200, so the status
    // check passes and the id comes back as an empty string.
    std::string CreateOrderId() {
        Answer a = Create();
        EXPECT_EQ(a.status, 200) << a.text;
        return a.body.value("order_id", "");
    }

    // The signature covers the exact text of iap_data, so whoever changes that text must sign
    // again, unless a broken signature is the point.
    struct Receipt {
        std::string iap_data;
        std::string signature;  // escaped, as the SDK stores it
    };

    // Builds the receipt without asking the sandbox. The purchase token derives from the order id:
    // "orb000" gives "token-orb000", so two calls for one order describe the same store purchase
    // and different orders get different ones. State 0 is a completed purchase; passing another
    // key gives a well-formed receipt with a foreign signature.
    Receipt Purchase(const std::string& order_id, const std::string& product = "kq.gem.60", int state = 0,
                     const TestStoreKey& key = StoreKey()) {
        TestPurchase p;
        p.order_id = order_id;
        p.product_id = product;
        p.purchase_token = "token-" + order_id;
        p.obfuscated_account_id = account_ + "|1|1";
        p.purchase_state = state;
        Receipt r;
        r.iap_data = MakePurchaseJson(p);
        r.signature = EscapeStoreSignature(key.Sign(r.iap_data));
        return r;
    }

    // `for_user`: the account the payload names; empty: the signed-in one.
    Answer Verify(const std::string& order_id, const Receipt& r,
                  const std::string& pay_token = std::string(384, 'T'), const std::string& for_user = "") {
        // The form and the payload always name kq.gem.60, whatever the receipt says, so a receipt
        // for another product disagrees with them through its signed text. Likewise for_user
        // changes only the payload, while the request still goes out under the signed-in
        // character's token.
        return Post("/pay2/order/honour/ext",
                    {{"access_token", ""},
                     {"provider", "gplay"},
                     {"pay_token", pay_token},
                     {"product_id", "kq.gem.60"},
                     {"quantity", "1"},
                     {"cp_product", "kq.gem.60"},
                     {"ext_info", "ext_info"},
                     {"payload", MakeVerificationPayload(order_id, for_user.empty() ? account_ : for_user,
                                                         "1", "kq.gem.60", r.iap_data, r.signature)}},
                    token_);
    }

    // The account token, the account's id as text, and the character token. The pay endpoints take
    // the last; the buy list answers 401 to the first.
    std::string jwt_, account_, token_;
};

// Dates after January 2038 are written as they are: a 32-bit time_t (armeabi-v7a, armhf)
// would wrap them to 1901.
TEST_F(PayTest, OrdersCreatedAfter2038CarryTheirDate) {
    // This is 66,648,049 seconds past 2,147,483,647, the largest value a signed 32-bit time can
    // hold.
    sb().SetNow(2214131696);  // 2040-02-29T12:34:56Z
    // The tokens from SetUp were issued before the clock moved; fresh ones keep the test
    // independent of how long a token lasts.
    SignInWithCharacter();
    Answer created = Create();
    ASSERT_EQ(created.status, 200) << created.text;
    EXPECT_EQ(created.body.value("create_time", ""), "2040-02-29T12:34:56Z");
    Answer unpaid = Get(
        "/pay2/unpaid/clientorder",
        {{"access_token", ""}, {"account_id", account_}, {"server_id", "1"}, {"provider", "gplay"}}, token_);
    ASSERT_EQ(unpaid.body.at("order_list").size(), 1u) << unpaid.text;
    EXPECT_EQ(unpaid.body["order_list"][0].value("create_time", ""), "2040-02-29T12:34:56Z");
}

TEST_F(PayTest, BuyListCarriesTheConfiguredProducts) {
    Answer a = Get("/pay2/buylist", {{"access_token", ""}, {"provider", "gplay"}, {"user_id", ""}}, token_);
    ASSERT_EQ(a.status, 200) << a.text;
    const Json& list = a.body.at("buy_list");
    ASSERT_EQ(list.size(), 3u);
    for (const auto& p : list) EXPECT_FALSE(p.at("cp_product").get<std::string>().empty());
    EXPECT_EQ(Get("/pay2/buylist", {{"provider", "other"}}, token_).body["buy_list"].size(), 0u);
    EXPECT_EQ(Get("/pay2/buylist", {{"provider", "gplay"}}, jwt_).status, 401);  // account token
    EXPECT_EQ(Get("/pay2/info", {}, token_).status, 200);
    EXPECT_EQ(Get("/pay2/status", {}, token_).body.at("status"), "ok");
}

// The steps build on each other: the first order has to stay pending for the second to be blocked
// and for the unpaid list to show it, and is then cancelled so that it cannot be the cause of the
// refusals in the table.
TEST_F(PayTest, OrderCreationAndItsRefusals) {
    Answer first = Create();
    ASSERT_EQ(first.status, 200) << first.text;
    std::string id = first.body.at("order_id");
    EXPECT_GE(id.size(), 2u);
    EXPECT_EQ(sb().FindOrder(id)->status, "pending");

    // A pending order blocks the next one; the refusal has a success status and no order id.
    Answer second = Create();
    EXPECT_EQ(second.status, 200);
    EXPECT_FALSE(second.body.contains("order_id"));
    EXPECT_NE(second.body.value("error_msg", "").find("already has unpaid"), std::string::npos);

    Answer unpaid = Get(
        "/pay2/unpaid/clientorder",
        {{"access_token", ""}, {"account_id", account_}, {"server_id", "1"}, {"provider", "gplay"}}, token_);
    ASSERT_EQ(unpaid.body.at("order_list").size(), 1u);
    EXPECT_EQ(unpaid.body["order_list"][0]["order_id"], id);

    Answer cancel = Post("/pay2/cancel/clientorder",
                         {{"access_token", ""}, {"order_id", id}, {"reason", "user canceled"}}, token_);
    EXPECT_EQ(cancel.status, 200);
    EXPECT_EQ(sb().FindOrder(id)->status, "cancelled");
    EXPECT_EQ(sb().FindOrder(id)->reason, "user canceled");
    EXPECT_EQ(Post("/pay2/cancel/clientorder", {{"order_id", id}}, token_).status, 200);  // again: no change
    EXPECT_EQ(Post("/pay2/cancel/clientorder", {{"order_id", "orb-unknown"}}, token_).status, 404);

    struct Case {
        const char* name;
        Fields fields;
        int status;
        const char* error_code;
    };
    Fields good = {{"account_id", account_},    {"server_id", "1"}, {"provider", "gplay"},
                   {"product_id", "kq.gem.60"}, {"quantity", "1"},  {"character_id", "1"}};
    // Copies the good fields except the named one, then appends the new value; an empty value
    // leaves the field out. So but("quantity", "0") gives the other five fields plus quantity=0,
    // and but("provider", "") gives just five.
    auto but = [&](const std::string& key, const std::string& value) {
        Fields f;
        for (auto& kv : good) {
            if (kv.first != key) f.push_back(kv);
        }
        if (!value.empty()) f.emplace_back(key, value);
        return f;
    };
    // An unknown product is refused with status 200 and an error code in the body, while malformed
    // or foreign fields get 400 or 403. Hence both columns are checked.
    const Case cases[] = {
        {"unknown product", but("product_id", "nope"), 200, "5002"},
        {"no product", but("product_id", ""), 400, "1001"},
        {"zero quantity", but("quantity", "0"), 400, "1001"},
        {"text quantity", but("quantity", "one"), 400, "1001"},
        {"another account", but("account_id", "100999"), 403, "3003"},
        {"another character", but("character_id", "2"), 403, "3003"},
        {"no provider", but("provider", ""), 400, "1001"},
    };
    for (const auto& c : cases) {
        Answer a = Post("/pay2/clientorder/create", c.fields, token_);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
        EXPECT_EQ(a.body.value("error_code", ""), c.error_code) << c.name;
        EXPECT_FALSE(a.body.contains("order_id")) << c.name;
    }
}

TEST_F(PayTest, VerificationMarksTheOrderPaidExactlyOnce) {
    std::string id = CreateOrderId();
    Receipt r = Purchase(id);
    Answer ok = Verify(id, r);
    ASSERT_EQ(ok.status, 200) << ok.text;
    EXPECT_EQ(ok.body.at("error_code"), "0");
    EXPECT_EQ(ok.body.at("granted"), true);

    // Repeating a verification is a success, not an error, so a client that resends can still
    // finish. Only "granted" tells the two answers apart, and the grant count must stay at 1.
    Answer again = Verify(id, r);
    EXPECT_EQ(again.body.at("error_code"), "0");
    EXPECT_EQ(again.body.at("granted"), false);
    auto order = sb().FindOrder(id);
    EXPECT_EQ(order->status, "paid");
    EXPECT_EQ(order->grant_count, 1);
    // A cancel of a paid order succeeds and leaves it paid.
    Answer cancelPaid = Post("/pay2/cancel/clientorder", {{"order_id", id}}, token_);
    EXPECT_EQ(cancelPaid.status, 200);
    EXPECT_EQ(cancelPaid.body.at("status"), "paid");
    EXPECT_EQ(sb().FindOrder(id)->status, "paid");

    // Paid orders do not block new ones; the same store purchase cannot pay a second order.
    std::string next = CreateOrderId();
    Receipt reused = Purchase(next);
    // A purchase that names the second order but carries the first order's purchase token. Both
    // receipt fields are replaced, since the signature has to match the new text; otherwise the
    // answer would be 5005 for a bad signature.
    TestPurchase p;
    p.order_id = next;
    p.product_id = "kq.gem.60";
    p.purchase_token = "token-" + id;
    reused.iap_data = MakePurchaseJson(p);
    reused.signature = EscapeStoreSignature(StoreKey().Sign(reused.iap_data));
    EXPECT_EQ(Verify(next, reused).body.at("error_code"), "5006");
    EXPECT_EQ(sb().FindOrder(next)->status, "pending");
}

TEST_F(PayTest, VerificationRefusals) {
    std::string id = CreateOrderId();
    TestStoreKey stranger = TestStoreKey::Generate(1024);
    Receipt good = Purchase(id);
    Receipt tampered = good;
    // Swaps nine characters for nine in a copy and keeps the old signature, so the text stays well
    // formed and only the signature check can notice the change.
    tampered.iap_data.replace(tampered.iap_data.find("kq.gem.60"), 9, "kq.gem.3X");
    struct Case {
        const char* name;
        Receipt receipt;
        std::string order;
        std::string pay_token;
        const char* error_code;
        bool final;  // no later attempt can turn it round
        std::string for_user = "";
    };
    Json other = SignIn("ANOTHER_PLAYER");
    const std::string t(384, 'T');
    // All cases run against the same pending order. States 2 and 4 may still turn into a completed
    // purchase, so 5004 is not final, whereas state 1 is cancelled and 5007 is. A mismatch between
    // purchase, payload and order (5006) is final; a bad signature or an unknown order is not.
    const Case cases[] = {
        {"payload for another account", good, id, t, "5006", true, other["account_id_str"]},
        {"signed by another key", Purchase(id, "kq.gem.60", 0, stranger), id, t, "5005", false},
        {"purchase changed after signing", tampered, id, t, "5005", false},
        {"another product", Purchase(id, "kq.gem.300"), id, t, "5006", true},
        {"another order in the purchase", Purchase("orb000"), id, t, "5006", true},
        {"wrong pay token", good, id, "other", "5006", true},
        {"pending purchase", Purchase(id, "kq.gem.60", 4), id, t, "5004", false},
        {"pending purchase (2)", Purchase(id, "kq.gem.60", 2), id, t, "5004", false},
        {"cancelled purchase", Purchase(id, "kq.gem.60", 1), id, t, "5007", true},
        {"unknown order", Purchase("orbunknown"), "orbunknown", t, "5003", false},
    };
    for (const auto& c : cases) {
        Answer a = Verify(c.order, c.receipt, c.pay_token, c.for_user);
        EXPECT_EQ(a.status, 200) << c.name << ": " << a.text;
        EXPECT_EQ(a.body.value("error_code", ""), c.error_code) << c.name << ": " << a.text;
        // A missing "final" counts as false.
        EXPECT_EQ(a.body.value("final", false), c.final) << c.name << ": " << a.text;
    }
    EXPECT_EQ(sb().FindOrder(id)->status, "pending");

    // Malformed payloads are bad requests.
    for (const std::string& payload :
         {std::string("not base64!"), std::string("aGVsbG8="), PayloadWithoutIapData()}) {
        // The second payload is valid base64 for "hello", which passes decoding but is no payload.
        // Unlike the refusals above, these answer with status 400.
        Answer a = Post("/pay2/order/honour/ext", {{"provider", "gplay"}, {"payload", payload}}, token_);
        EXPECT_EQ(a.status, 400) << payload;
    }
    // Even the final refusals were about one attempt, not the order: a good receipt still pays it.
    EXPECT_EQ(Verify(id, good).body.at("error_code"), "0");
}

// The verdict rests on the signed purchase's fields: each must be of the type and value
// the store writes. Anything else, signed or not, is refused as malformed (and finally),
// never read as a purchased state or an empty text.
TEST_F(PayTest, SignedPurchaseFieldsOfAnotherTypeOrValueAreRefused) {
    const std::string id = CreateOrderId();
    struct Case {
        const char* name;
        const char* field;
        Json value;  // discarded: the field is left out
    };
    // The large integers catch narrowing: 2^32 and 2^40 both have 32 zero low bits, so cut to 32
    // bits they would read as 0, a completed purchase. 0.0 compares equal to 0, and 3 lies between
    // the known states 2 and 4.
    const Case cases[] = {
        {"state as text", "purchaseState", "0"},
        {"state as a float", "purchaseState", 0.0},
        {"state null", "purchaseState", nullptr},
        {"state true", "purchaseState", true},
        {"state absent", "purchaseState", Json(Json::value_t::discarded)},
        {"state a list", "purchaseState", Json::array()},
        {"state 2^40", "purchaseState", 1099511627776LL},
        {"state 2^32", "purchaseState", 4294967296LL},
        {"state 3", "purchaseState", 3},
        {"state -1", "purchaseState", -1},
        {"state 4.4e124", "purchaseState", 4.4e124},
        {"product a number", "productId", 60},
        {"product absent", "productId", Json(Json::value_t::discarded)},
        {"order a list", "obfuscatedProfileId", Json::array({id})},
        {"token empty", "purchaseToken", ""},
        {"token a number", "purchaseToken", 1},
        {"store order id a number", "orderId", 7},
    };
    for (const auto& c : cases) {
        Json purchase = Json::parse(Purchase(id).iap_data);
        // Null is itself a tested value, so a discarded Json serves as the mark for leaving the
        // field out.
        if (c.value.is_discarded())
            purchase.erase(c.field);
        else
            purchase[c.field] = c.value;
        Receipt r;
        r.iap_data = purchase.dump();
        // Signed after the edit, so the signature is valid and the refusal has to come from the
        // field: 5009, not 5005.
        r.signature = EscapeStoreSignature(StoreKey().Sign(r.iap_data));
        Answer a = Verify(id, r);
        EXPECT_EQ(a.status, 200) << c.name << ": " << a.text;
        EXPECT_EQ(a.body.value("error_code", ""), "5009") << c.name << ": " << a.text;
        EXPECT_EQ(a.body.value("final", false), true) << c.name;
    }
    EXPECT_EQ(sb().FindOrder(id)->status, "pending");
    EXPECT_EQ(sb().FindOrder(id)->grant_count, 0);
    // The refused attempts mostly carried this same purchase token; none of them may have used it
    // up.
    EXPECT_EQ(Verify(id, Purchase(id)).body.at("error_code"), "0");
}

// Here the order id is a form field of its own, and the signed text and signature travel joined in
// iap_info instead of in a payload. The order is granted once, just as on the other route.
TEST_F(PayTest, VerificationWithoutPayTokenUsesTheIapInfo) {
    std::string id = CreateOrderId();
    Receipt r = Purchase(id);
    Answer a = Post("/pay2/order/honour/ext/without/paytoken",
                    {{"provider", "gplay"},
                     {"order_id", id},
                     {"iap_info", "iap_data=" + r.iap_data + "&signature=" + r.signature}},
                    token_);
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body.at("error_code"), "0");
    EXPECT_EQ(sb().FindOrder(id)->grant_count, 1);
    EXPECT_EQ(
        Post("/pay2/order/exception/upload", {{"provider", "gplay"}, {"exception_payload", "boom"}}, token_)
            .body.at("error_code"),
        "0");
}

// Cancelled is not an end state: a valid purchase still moves the order to paid. The reverse does
// not happen, as cancelling a paid order leaves it paid.
TEST_F(PayTest, APaidPurchaseOfACancelledOrderIsStillHonoured) {
    std::string id = CreateOrderId();
    ASSERT_EQ(Post("/pay2/cancel/clientorder", {{"order_id", id}}, token_).status, 200);
    EXPECT_EQ(Verify(id, Purchase(id)).body.at("error_code"), "0");
    EXPECT_EQ(sb().FindOrder(id)->status, "paid");
}

}  // namespace
}  // namespace orb::services::testing
