// Pay service "pay2": buy list, orders, store purchase verification.
#include <orb/platform/Json.h>

#include "Accounts.h"

namespace orb::services::detail {

namespace {

// A refusal is returned as the handler's result, not thrown. Callers tell it from success by
// error_code, which is "0" in the answers of the order calls that went through.
Json Refusal(const char* error_code, const std::string& msg) {
    return {{"error_code", error_code}, {"error_msg", msg}};
}

// A refusal that no later attempt can turn round (the signed purchase itself is at
// fault): the client may forget the purchase. Refusals without it may be retried.
Json FinalRefusal(const char* error_code, const std::string& msg) {
    // Everything but the extra flag comes from Refusal, so both kinds have the same shape and a
    // client that ignores "final" still reads the code and message.
    Json r = Refusal(error_code, msg);
    r["final"] = true;
    return r;
}

// Each handler in PayRoutes calls this before it reads a parameter or touches the database. The
// claims it returns supply the account (sub), character (chr) and client id (cid) that the
// handlers check requests against.
Claims PayBearer(Core& core, const RequestContext& ctx) {
    return core.RequireBearer(ctx, TokenKind::Character, "pay");
}

// Returns a reference into the configuration held by Core, not a copy. Callers keep pointers and
// iterators into its products while they run, so the configuration has to stay in place for the
// length of a request.
const GameConfig& GameOf(Core& core, const Claims& c) {
    const GameConfig* game = core.FindGame(c.cid);
    if (!game) throw HttpError(403, code::kUnknownClient, "unknown client id");
    return *game;
}

// Both product_id and cp_product are sent, because CreateOrder accepts either one to name the
// product.
Json ProductJson(const Product& p) {
    return {{"product_id", p.product_id},
            {"cp_product", p.cp_product},
            {"provider", p.provider},
            {"title", p.title},
            {"price", p.price},
            {"currency", p.currency},
            {"price_micros", p.price_micros}};
}

Json BuyList(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    std::string provider = ctx.params.Required("provider", 32);
    ctx.params.Get("access_token", 4096);
    ctx.params.Get("user_id", 64);
    // A provider that no product carries is not an error: the list stays an empty array.
    Json list = Json::array();
    for (const auto& p : GameOf(core, c).products) {
        if (p.provider == provider) list.push_back(ProductJson(p));
    }
    return {{"buy_list", list}, {"provider", provider}};
}

// Throws instead of returning a refusal, so a bad quantity ends CreateOrder before it takes the
// database lock. Both 1 and 100 are accepted; 0, 101 and text that is not a number are answered
// with 400.
std::int64_t Quantity(const RequestContext& ctx) {
    auto q = ParseInt(ctx.params.Required("quantity", 8));
    if (!q || *q < 1 || *q > 100) {
        throw HttpError(400, code::kBadParameter, "quantity must be 1 to 100");
    }
    return *q;
}

Json CreateOrder(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    const GameConfig& game = GameOf(core, c);
    std::int64_t own = RequireOwnAccount(c, ctx.params.Required("account_id", 32));
    std::string character = ctx.params.Required("character_id", 64);
    // An order can only be made for the character the token was issued to, so the character_id
    // stored with it always equals the token's.
    if (character != c.chr) throw HttpError(403, code::kForbidden, "not the selected character");
    std::string server = ctx.params.Required("server_id", 64);
    std::string provider = ctx.params.Required("provider", 32);
    std::string pay_token = ctx.params.Get("pay_token", 4096);
    std::string product_id = ctx.params.Get("product_id", 128);
    std::string cp_product = ctx.params.Get("cp_product", 128);
    std::string ext_info = ctx.params.Get("ext_info", 1024);
    std::int64_t quantity = Quantity(ctx);
    ctx.params.Get("access_token", 4096);
    // At least one of the two names must be given. In the search below an empty name matches
    // everything, so with both empty the provider's first product would be ordered.
    if (product_id.empty() && cp_product.empty()) {
        throw HttpError(400, code::kBadParameter, "missing parameter product_id");
    }
    const Product* product = nullptr;
    // The first product that fits wins. When both names are given both must match: a right
    // cp_product with a wrong product_id finds nothing and ends as an unknown product.
    for (const auto& p : game.products) {
        if (p.provider != provider) continue;
        if ((cp_product.empty() || p.cp_product == cp_product) &&
            (product_id.empty() || p.product_id == product_id)) {
            product = &p;
            break;
        }
    }
    if (!product) return Refusal(code::kUnknownProduct, "unknown product");

    // The search for a pending order and the insert run under one lock and in one transaction, so
    // no other holder of this lock can add an order between them. The transaction is declared
    // after the lock and is therefore destroyed first, while the lock is still held.
    auto lock = core.db->Lock();
    Database::Transaction tx(lock);
    Database::Statement pending(lock,
                                "SELECT order_id FROM orders WHERE account_id = ?1 AND status = "
                                "'pending' ORDER BY created_at LIMIT 1");
    pending.Bind(1, own);
    // One pending order blocks the whole account, whatever its product, provider, server or
    // character. The oldest one's id is returned so that the client can verify or cancel it before
    // it tries again.
    if (pending.Step()) {
        Json r = Refusal(code::kAlreadyUnpaid, "account already has unpaid order");
        r["unpaid_order_id"] = pending.Text(0);
        return r;
    }
    std::string order_id = "orb" + RandomHex(12);
    std::int64_t now = core.Now();
    Database::Statement add(lock,
                            "INSERT INTO orders(order_id, account_id, character_id, server_id, "
                            "client_id, provider, product_id, cp_product, quantity, ext_info, "
                            "pay_token_hash, status, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, "
                            "?5, ?6, ?7, ?8, ?9, ?10, ?11, 'pending', ?12, ?12)");
    add.Bind(1, order_id).Bind(2, own).Bind(3, character).Bind(4, server).Bind(5, c.cid);
    add.Bind(6, provider).Bind(7, product->product_id).Bind(8, product->cp_product);
    // Only the hash of the pay token is stored. Without a token the column stays empty instead of
    // holding the hash of an empty text, and VerifyAndGrant takes an empty column as "nothing to
    // compare".
    add.Bind(9, quantity).Bind(10, ext_info).Bind(11, pay_token.empty() ? "" : Sha256Hex(pay_token));
    add.Bind(12, now).Run();
    tx.Commit();
    return {{"error_code", "0"},
            {"order_id", order_id},
            {"status", "pending"},
            {"product_id", product->product_id},
            {"cp_product", product->cp_product},
            {"quantity", quantity},
            {"create_time", IsoTime(now)}};
}

Json UnpaidOrders(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    std::int64_t own = RequireOwnAccount(c, ctx.params.Required("account_id", 32));
    std::string server = ctx.params.Get("server_id", 64);
    std::string provider = ctx.params.Get("provider", 32);
    ctx.params.Get("access_token", 4096);
    Json list = Json::array();
    auto lock = core.db->Read();
    Database::Statement st(lock,
                           "SELECT order_id, product_id, cp_product, quantity, server_id, "
                           "character_id, provider, created_at FROM orders WHERE account_id = ?1 "
                           "AND status = 'pending' AND (?2 = '' OR server_id = ?2) AND (?3 = '' OR "
                           "provider = ?3) ORDER BY created_at, order_id");
    // An empty server_id or provider switches its own filter off in the SQL, so with both empty
    // all pending orders of the account are listed. Orders created at the same time are sorted by
    // order_id, which keeps the list stable between calls.
    st.Bind(1, own).Bind(2, server).Bind(3, provider);
    while (st.Step()) {
        list.push_back({{"order_id", st.Text(0)},
                        {"product_id", st.Text(1)},
                        {"cp_product", st.Text(2)},
                        {"quantity", st.Int(3)},
                        {"server_id", st.Text(4)},
                        {"character_id", st.Text(5)},
                        {"provider", st.Text(6)},
                        {"create_time", IsoTime(st.Int(7))}});
    }
    return {{"order_list", list}};
}

Json CancelOrder(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    std::string order_id = ctx.params.Required("order_id", 64);
    std::string reason = ctx.params.Get("reason", 1024);
    ctx.params.Get("access_token", 4096);
    auto lock = core.db->Lock();
    Database::Statement find(lock, "SELECT account_id, status FROM orders WHERE order_id = ?1");
    find.Bind(1, order_id);
    // Another account's order gets the same 404 as one that does not exist, so the answer does not
    // reveal which order ids are in use.
    if (!find.Step() || std::to_string(find.Int(0)) != c.sub) {
        throw HttpError(404, code::kUnknownOrder, "no such order");
    }
    std::string status = find.Text(1);
    // The client never marks a verified order in its local list, so its next
    // purchase asks to cancel it: that succeeds and leaves the order paid.
    if (status == "paid") return {{"error_code", "0"}, {"order_id", order_id}, {"status", "paid"}};
    // An order that is already cancelled skips the update, so its first reason and time are kept
    // and the repeated call still succeeds. Cancelling is not the last word: VerifyAndGrant can
    // still turn a cancelled order into a paid one.
    if (status == "pending") {
        Database::Statement st(lock,
                               "UPDATE orders SET status = 'cancelled', reason = ?2, updated_at = ?3 "
                               "WHERE order_id = ?1 AND status = 'pending'");
        st.Bind(1, order_id).Bind(2, reason).Bind(3, core.Now()).Run();
    }
    return {{"error_code", "0"}, {"order_id", order_id}, {"status", "cancelled"}};
}

// "%xx" and "+" as the SDK's signature escaping writes them.
std::optional<std::string> Unescape(const std::string& s) {
    // A "+" stands for a space here, so a plus sign of the Base64 text has to arrive as "%2B":
    // "a%2Bb" gives "a+b", while "a+b" gives "a b". A "%" without two hex digits after it, as in
    // "ab%4", makes the whole text invalid.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%') {
            if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            // With the loop's own step this moves past all three characters of the escape.
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The store's signature covers iap_data alone. The fields in head are the sender's word, so
// VerifyAndGrant compares them with the signed purchase and the stored order before it grants
// anything.
struct Receipt {
    std::map<std::string, std::string> head;  // fields before "iap_data"
    std::string iap_data;                     // the exact signed purchase JSON
    std::string signature;                    // raw signature bytes
};

// "k=v&...&iap_data=<json>&signature=<escaped Base64>". The purchase JSON is
// inserted unescaped, so it is cut out between the first "iap_data=" and the
// last "&signature=" instead of splitting on "&".
Receipt ParseReceipt(const std::string& text) {
    auto bad = [](const char* what) { return HttpError(400, code::kBadParameter, what); };
    // Example: in "for_user=7&iap_data={}&signature=QQ%3D%3D" iap is 10, data_start is 20 and sig
    // is 22. That leaves "{}" as the purchase, "QQ==" as the unescaped signature (one byte once
    // decoded) and "for_user=7" as the head. When the text starts with "iap_data=", iap is 0 and
    // the head is empty.
    std::size_t iap = text.rfind("iap_data=", 0) == 0 ? 0 : text.find("&iap_data=");
    if (iap == std::string::npos) throw bad("receipt without iap_data");
    std::size_t data_start = text.find('=', iap) + 1;
    std::size_t sig = text.rfind("&signature=");
    // The second test catches a "&signature=" that stands only before the purchase. Without it the
    // unsigned subtraction below would wrap round and cut out the wrong text.
    if (sig == std::string::npos || sig < data_start) throw bad("receipt without signature");
    Receipt r;
    r.iap_data = text.substr(data_start, sig - data_start);
    auto escaped = Unescape(text.substr(sig + 11));
    auto raw = escaped ? Base64Decode(*escaped) : std::nullopt;
    if (!raw || raw->empty()) throw bad("signature is not Base64");
    r.signature = *raw;
    // A field is split at its first "=", so its value may contain more of them. Fields without "="
    // are skipped, and of two fields with the same name the later one counts.
    for (const auto& field : SplitList(text.substr(0, iap), '&')) {
        auto eq = field.find('=');
        if (eq != std::string::npos) r.head[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return r;
}

// The signed purchase's fields that the verdict rests on, each of the type and value
// the store writes; anything else is refused before it can be read as something else.
struct SignedPurchase {
    std::string order_id;        // obfuscatedProfileId
    std::string product_id;      // productId
    std::string token;           // purchaseToken
    std::string store_order_id;  // orderId ("" when the store gave none)
    // The -1 is never handed out: ReadSignedPurchase returns a purchase only after setting one of
    // the accepted states.
    std::int32_t state = -1;     // purchaseState
};

// On failure the result is empty and why holds the message for the client; on success why is left
// as it was.
std::optional<SignedPurchase> ReadSignedPurchase(const Json& purchase, std::string& why) {
    if (!purchase.is_object()) {
        why = "purchase is not a JSON object";
        return std::nullopt;
    }
    // A missing optional field passes and leaves out empty. One that is present must still be a
    // text, so an orderId given as a number is refused, while an empty orderId is accepted.
    auto text = [&](const char* key, bool required, std::string& out) {
        auto it = purchase.find(key);
        if (it == purchase.end() && !required) return true;
        if (it == purchase.end() || !it->is_string() || (required && it->get<std::string>().empty())) {
            why = std::string("purchase field ") + key + " is not a non-empty text";
            return false;
        }
        out = it->get<std::string>();
        return true;
    };
    SignedPurchase p;
    if (!text("obfuscatedProfileId", true, p.order_id) || !text("productId", true, p.product_id) ||
        !text("purchaseToken", true, p.token) || !text("orderId", false, p.store_order_id)) {
        return std::nullopt;
    }
    auto state = purchase.find("purchaseState");
    std::optional<std::int32_t> n = state == purchase.end() ? std::nullopt : IntegerOf<std::int32_t>(*state);
    // The store's states: 0 purchased, 1 cancelled, 2 and 4 pending.
    if (!n || (*n != 0 && *n != 1 && *n != 2 && *n != 4)) {
        why = "purchase field purchaseState is not a purchase state";
        return std::nullopt;
    }
    p.state = *n;
    return p;
}

Json VerifyAndGrant(Core& core, const Claims& c, const std::string& order_id, const Receipt& receipt,
                    const std::optional<std::string>& pay_token) {
    // While verify_pending is above 0, each call uses up one count and is told to try again,
    // before its order or signature is looked at. With a count of 2 the next two calls are put off
    // and the third goes on. A failed exchange reloads n, so simultaneous calls cannot use the
    // same count or take it below 0.
    for (int n = core.verify_pending.load(); n > 0;) {
        if (core.verify_pending.compare_exchange_weak(n, n - 1)) {
            return Refusal(code::kNotConfirmed, "purchase not confirmed yet");
        }
    }
    std::string account, cp_product, pay_token_hash, status;
    {
        // The read lock covers just this lookup and is released before the signature check, so the
        // RSA work does not hold up the database.
        auto lock = core.db->Read();
        Database::Statement find(lock,
                                 "SELECT account_id, cp_product, pay_token_hash, status FROM orders "
                                 "WHERE order_id = ?1");
        find.Bind(1, order_id);
        if (!find.Step() || std::to_string(find.Int(0)) != c.sub) {
            return Refusal(code::kUnknownOrder, "no such order");
        }
        account = std::to_string(find.Int(0));
        cp_product = find.Text(1);
        pay_token_hash = find.Text(2);
        status = find.Text(3);
    }
    auto key = core.StoreKey();
    // The signature is checked over the exact bytes received and before they are parsed; JSON
    // written out again could differ in spacing or order and would not verify. A missing store key
    // gives the same refusal, which is not final, so the client may keep the purchase and retry.
    if (!key || !key->VerifySha1Rsa(receipt.iap_data, receipt.signature)) {
        return Refusal(code::kBadSignature, "store signature refused");
    }
    std::string why;
    const std::optional<SignedPurchase> purchase =
        ReadSignedPurchase(ORB::JsonUtil::Parse(receipt.iap_data), why);
    if (!purchase) return FinalRefusal(code::kMalformedPurchase, why);
    auto for_user = receipt.head.find("for_user");
    // The signed purchase must name this order and the order's cp_product, which ties one payment
    // to one order. for_user is compared only when the receipt carries a value for it.
    if (purchase->order_id != order_id || purchase->product_id != cp_product ||
        (for_user != receipt.head.end() && !for_user->second.empty() && for_user->second != account)) {
        return FinalRefusal(code::kPurchaseMismatch, "purchase does not match the order");
    }
    // The comparison needs both a token argument and a stored hash. VerifyOrder always passes its
    // pay_token, even an empty one, so an order created with a token fails there without it.
    // VerifyOrderWithoutPayToken passes none and skips the check.
    if (pay_token && !pay_token_hash.empty() && Sha256Hex(*pay_token) != pay_token_hash) {
        return FinalRefusal(code::kPurchaseMismatch, "pay token does not match the order");
    }
    // A pending payment may still complete, so this refusal is not final. It comes after the
    // matching checks: a purchase for another order is refused for good even while it is pending.
    if (purchase->state == 2 || purchase->state == 4) {
        return Refusal(code::kNotConfirmed, "purchase not confirmed yet");
    }
    if (purchase->state != 0) return FinalRefusal(code::kPurchaseCancelled, "purchase was cancelled");

    bool granted = false;
    {
        auto lock = core.db->Lock();
        // The status change and the grant are committed together, so an order is not recorded as
        // paid without its grant.
        Database::Transaction tx(lock);
        // A purchase that was really paid is honoured even when its order was
        // cancelled meanwhile (a failed purchase query can cancel it); it is granted once.
        Database::Statement pay(lock,
                                "UPDATE orders SET status = 'paid', paid_at = ?2, updated_at = ?2, "
                                "purchase_token = ?3, store_order_id = ?4 WHERE order_id = ?1 AND "
                                "status != 'paid'");
        pay.Bind(1, order_id).Bind(2, core.Now()).Bind(3, purchase->token).Bind(4, purchase->store_order_id);
        try {
            // No earlier query looks for a purchase that was already used. A constraint violated
            // by this update is what reveals it, and the return leaves before Commit.
            pay.Run();
        } catch (const ConstraintError&) {
            return FinalRefusal(code::kPurchaseMismatch, "purchase already honoured for another order");
        }
        // The update skips orders that are already paid, so no changed row means an earlier call
        // granted this one. The answer is then still a success, with granted false, and a client
        // may safely repeat a verification whose reply it lost. The granted quantity and product
        // are copied from the order row, not taken from the request.
        if (lock.Changes() == 1) {
            Database::Statement grant(lock,
                                      "INSERT INTO grants(order_id, account_id, cp_product, quantity, "
                                      "granted_at) SELECT order_id, account_id, cp_product, quantity, ?2 "
                                      "FROM orders WHERE order_id = ?1");
            grant.Bind(1, order_id).Bind(2, core.Now()).Run();
            granted = true;
        }
        tx.Commit();
    }
    return {{"error_code", "0"}, {"order_id", order_id}, {"status", "paid"}, {"granted", granted}};
}

Json VerifyOrder(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    std::string payload = ctx.params.Required("payload", 64 * 1024);
    ctx.params.Required("provider", 32);
    std::string pay_token = ctx.params.Get("pay_token", 4096);
    // The product and quantity sent along have no say in the verdict, so their values are dropped;
    // VerifyAndGrant works from the signed purchase and the stored order.
    ctx.params.Get("product_id", 128);
    ctx.params.Get("cp_product", 128);
    ctx.params.Get("quantity", 8);
    ctx.params.Get("ext_info", 1024);
    ctx.params.Get("access_token", 4096);
    auto text = Base64Decode(payload);
    if (!text) throw HttpError(400, code::kBadParameter, "payload is not Base64");
    Receipt receipt = ParseReceipt(*text);
    // On this route the order id comes from the receipt's unsigned head. VerifyAndGrant later
    // requires it to equal the order id inside the signed purchase.
    auto order = receipt.head.find("client_order_id");
    if (order == receipt.head.end() || order->second.empty()) {
        throw HttpError(400, code::kBadParameter, "payload without client_order_id");
    }
    return VerifyAndGrant(core, c, order->second, receipt, pay_token);
}

Json VerifyOrderWithoutPayToken(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    ctx.params.Required("provider", 32);
    std::string order_id = ctx.params.Required("order_id", 64);
    // Here iap_info is the receipt text itself, without the outer Base64 layer that VerifyOrder
    // removes, and the order id is a parameter of its own.
    Receipt receipt = ParseReceipt(ctx.params.Required("iap_info", 64 * 1024));
    return VerifyAndGrant(core, c, order_id, receipt, std::nullopt);
}

Json ExceptionUpload(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    std::string provider = ctx.params.Required("provider", 32);
    std::string payload = ctx.params.Required("exception_payload", 64 * 1024);
    auto own = ParseInt(c.sub);
    auto lock = core.db->Lock();
    Database::Statement st(lock,
                           "INSERT INTO exception_reports(account_id, provider, payload, "
                           "received_at) VALUES(?1, ?2, ?3, ?4)");
    // A subject that is not a number does not lose the report: it is stored under account 0.
    st.Bind(1, own ? *own : 0).Bind(2, provider).Bind(3, payload).Bind(4, core.Now()).Run();
    // This has to run under the same lock as the insert, because another insert on the connection
    // would change the id it returns.
    Database::Statement last(lock, "SELECT last_insert_rowid()");
    last.Step();
    return {{"error_code", "0"}, {"id", last.Int(0)}};
}

Json Info(Core& core, RequestContext& ctx) {
    Claims c = PayBearer(core, ctx);
    Json providers = Json::array();
    for (const auto& p : GameOf(core, c).products) {
        // Each provider is listed once, in the order of its first product: products from a, b and
        // a give [a, b].
        if (std::find(providers.begin(), providers.end(), p.provider) == providers.end()) {
            providers.push_back(p.provider);
        }
    }
    return {{"service", "pay2"}, {"version", "1"}, {"time", core.Now()}, {"providers", providers}};
}

Json Status(Core& core, RequestContext& ctx) {
    // Called for its check alone; the claims are not needed for the answer.
    PayBearer(core, ctx);
    return {{"status", "ok"}, {"time", core.Now()}};
}

}  // namespace

std::vector<Route> PayRoutes() {
    // Both honour routes end in VerifyAndGrant and differ in how the receipt and order id arrive
    // and in whether the pay token is compared.
    return {
        {"GET", "pay2", "/buylist", BuyList},
        {"POST", "pay2", "/clientorder/create", CreateOrder},
        {"GET", "pay2", "/unpaid/clientorder", UnpaidOrders},
        {"POST", "pay2", "/cancel/clientorder", CancelOrder},
        {"POST", "pay2", "/order/honour/ext", VerifyOrder},
        {"POST", "pay2", "/order/honour/ext/without/paytoken", VerifyOrderWithoutPayToken},
        {"POST", "pay2", "/order/exception/upload", ExceptionUpload},
        {"GET", "pay2", "/info", Info},
        {"GET", "pay2", "/status", Status},
    };
}

}  // namespace orb::services::detail
