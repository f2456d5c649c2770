/*
 * Gathers request parameters, signs and verifies tokens, and runs the checks that handlers make
 * before doing their work. A failed check throws HttpError, which carries the status and error
 * code of the answer. IssueToken fills in claims from the clock and passes them to Tokens::Issue;
 * RequireBearer sends the header's token through Tokens::Verify and then compares client id and
 * scope. The constructor leaves db and tokens null, so they must be set before bans are checked or
 * tokens are issued or verified.
 */
#include "Core.h"

#include <orb/platform/Json.h>

#include "platform/UtcTime.h"

namespace orb::services::detail {

// Writes compact text with non-ASCII characters unescaped. Bytes that are not valid UTF-8 become
// U+FFFD, where the library's default handler would throw.
std::string Dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Later assignments overwrite earlier ones, so the order of the two loops decides which source
// wins. Parts with a file name are left out and never appear as parameters.
Params::Params(const httplib::Request& req) {
    for (const auto& [k, v] : req.params) values_[k] = v;  // query, then URL-encoded form
    for (const auto& [k, f] : req.files) {
        if (f.filename.empty()) values_[k] = f.content;  // multipart form fields
    }
}

std::string Params::Get(const std::string& key, std::size_t max_len) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::string();
    // The limit counts bytes, and a value of exactly max_len passes.
    if (it->second.size() > max_len) {
        throw HttpError(400, code::kBadParameter, "parameter " + key + " is too long");
    }
    return it->second;
}

std::string Params::Required(const std::string& key, std::size_t max_len) const {
    std::string v = Get(key, max_len);
    if (v.empty()) throw HttpError(400, code::kBadParameter, "missing parameter " + key);
    return v;
}

// These texts are written into the "kind" claim and compared by Verify. Two kinds must not share a
// text, and changing one makes tokens already issued fail.
const char* TokenKindName(TokenKind kind) {
    switch (kind) {
        case TokenKind::Platform:
            return "platform";
        case TokenKind::Account:
            return "account";
        case TokenKind::Access:
            return "access";
        case TokenKind::Character:
            return "character";
    }
    return "";
}

bool Claims::HasScope(const std::string& s) const {
    for (const auto& x : scope) {
        if (x == s) return true;
    }
    return false;
}

// Verify reverses this with SplitList, which also drops spaces. A scope name must hold neither
// comma nor space: "a b" would come back as "ab".
std::string Claims::ScopeText() const {
    return JoinList(scope, ',');
}

std::string Tokens::Issue(const Claims& c) const {
    Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    Json body;
    body["iss"] = "orb-sandbox";
    body["kind"] = TokenKindName(c.kind);
    body["sub"] = c.sub;
    body["cid"] = c.cid;
    // Empty ids are left out; Verify reads a missing one back as empty text.
    if (!c.chr.empty()) body["chr"] = c.chr;
    if (!c.sid.empty()) body["sid"] = c.sid;
    body["scope"] = c.ScopeText();
    body["iat"] = c.iat;
    body["exp"] = c.exp;
    // Eight random bytes, 16 hex digits, make tokens differ even when all other claims and the
    // second of issue are equal.
    body["jti"] = RandomHex(8);
    // The signature covers the encoded text, not the JSON, so Verify can check it without parsing
    // or rebuilding anything. Its 32 bytes become 43 characters without padding.
    std::string signing = Base64UrlEncode(Dump(header)) + "." + Base64UrlEncode(Dump(body));
    return signing + "." + Base64UrlEncode(HmacSha256(secret_, signing));
}

// The signature is checked before anything is decoded, so the JSON parser sees only text signed
// with this secret. Wrong kind and expiry have their own error codes; the other failures share one
// answer.
Claims Tokens::Verify(const std::string& token, TokenKind kind, std::int64_t now) const {
    auto bad = [] { return HttpError(401, code::kUnauthorized, "invalid token"); };
    auto d1 = token.find('.');
    // Exactly two dots are required. For "a.b.c" d1 is 1 and d2 is 3, so "a.b" is the signed part
    // and "c" the signature.
    auto d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
    if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) throw bad();
    // The signature's text is compared, not its decoded bytes: unused bits of the
    // last Base64 character would otherwise give one token several spellings.
    std::string expected = Base64UrlEncode(HmacSha256(secret_, token.substr(0, d2)));
    if (!ConstantTimeEqual(token.substr(d2 + 1), expected)) throw bad();
    auto header_text = Base64UrlDecode(token.substr(0, d1));
    auto body_text = Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1));
    if (!header_text || !body_text) throw bad();
    Json header = ORB::JsonUtil::Parse(*header_text);
    Json body = ORB::JsonUtil::Parse(*body_text);
    if (!header.is_object() || !body.is_object()) throw bad();
    // Only the exact text "HS256" is accepted; "alg" of another type is a forgery too.
    const auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") throw bad();
    Claims c;
    try {
        c.sub = body.at("sub").get<std::string>();
        c.cid = body.at("cid").get<std::string>();
        c.chr = body.value("chr", "");
        c.sid = body.value("sid", "");
        c.scope = SplitList(body.at("scope").get<std::string>(), ',');
        // A float or out-of-range time is a forgery, never a cast.
        const std::optional<std::int64_t> iat = IntegerOf<std::int64_t>(body.at("iat"));
        const std::optional<std::int64_t> exp = IntegerOf<std::int64_t>(body.at("exp"));
        if (!iat || !exp) throw bad();
        c.iat = *iat;
        c.exp = *exp;
        // Kind is tested before expiry, so an expired token of the wrong kind is reported as the
        // wrong kind. HttpError is not a json exception, so it passes the catch below.
        if (body.at("kind").get<std::string>() != TokenKindName(kind)) {
            throw HttpError(401, code::kWrongTokenKind, "wrong kind of token");
        }
    } catch (const nlohmann::json::exception&) {
        throw bad();
    }
    c.kind = kind;
    // The expiry second itself is already too late: issued at 1000 with a lifetime of 60, a token
    // works at 1059 and is refused at 1060.
    if (c.exp <= now) throw HttpError(401, code::kTokenExpired, "token expired");
    return c;
}

const std::vector<std::string>& ServedServices() {
    static const std::vector<std::string> kServices{"auth2", "gateway", "gateway2", "pay2"};
    return kServices;
}

// config is held by reference, so cfg must outlive this object.
Core::Core(const SandboxConfig& cfg, std::function<std::int64_t()> clock)
    : config(cfg), clock_(std::move(clock)) {}

// The pointer refers into config.games and must not outlive it. If two games share a client id,
// the first wins.
const GameConfig* Core::FindGame(const std::string& client_id) const {
    for (const auto& g : config.games) {
        if (g.ClientId() == client_id) return &g;
    }
    return nullptr;
}

const GameConfig& Core::RequireGame(const RequestContext& ctx) const {
    std::string cid = ctx.params.Required("client_id", 256);
    const GameConfig* g = FindGame(cid);
    if (!g) throw HttpError(403, code::kUnknownClient, "unknown client id");
    return *g;
}

void Core::RequireClientKey(const GameConfig& game, const RequestContext& ctx) const {
    std::string key = ctx.params.Required("client_key", 256);
    // An environment can have several keys. With the default game, which has only dev and beta
    // keys, a request from "gold" is refused whatever key it sends.
    for (const auto& [env, k] : game.client_keys) {
        if ((ctx.env.empty() || ctx.env == env) && ConstantTimeEqual(k, key)) return;
    }
    throw HttpError(403, code::kBadClientKey, "client key refused");
}

Claims Core::RequireBearer(const RequestContext& ctx, TokenKind kind, const std::string& scope) const {
    std::string auth = ctx.req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The scheme is matched with exact case, and "Bearer " with nothing after it counts as
    // missing.
    if (auth.size() <= prefix.size() || auth.compare(0, prefix.size(), prefix) != 0) {
        throw HttpError(401, code::kUnauthorized, "missing bearer token");
    }
    Claims c = tokens->Verify(auth.substr(prefix.size()), kind, Now());
    std::string cid = ctx.params.Get("client_id", 256);
    if (cid.empty()) throw HttpError(400, code::kBadParameter, "missing parameter client_id");
    if (cid != c.cid) throw HttpError(401, code::kClientMismatch, "token belongs to another client");
    // An empty scope argument means that no scope is needed.
    if (!scope.empty() && !c.HasScope(scope)) {
        throw HttpError(401, code::kScope, "token lacks scope " + scope);
    }
    return c;
}

// The first match throws, and devices come first, so a request with both a banned device and a
// banned account gets the device code. The ban's stored error_msg becomes the message of the
// answer.
void Core::CheckBans(const std::vector<std::string>& devices, const std::vector<std::string>& accounts) {
    auto lock = db->Read();
    auto check = [&](const char* kind, const std::string& value, const char* err) {
        if (value.empty()) return;
        Database::Statement st(lock, "SELECT error_msg FROM bans WHERE kind = ?1 AND value = ?2");
        st.Bind(1, std::string(kind)).Bind(2, value);
        if (st.Step()) throw HttpError(403, err, st.Text(0));
    };
    for (const auto& d : devices) check("device", d, code::kDeviceBanned);
    for (const auto& a : accounts) check("account", a, code::kAccountBanned);
}

std::string Core::IssueToken(TokenKind kind, const std::string& sub, const std::string& cid,
                             const std::vector<std::string>& scope, const std::string& chr,
                             std::int64_t lifetime, std::int64_t* exp_out) const {
    Claims c;
    c.kind = kind;
    c.sub = sub;
    c.cid = cid;
    c.chr = chr;
    c.scope = scope;
    // The clock is read once, so exp minus iat is exactly the lifetime.
    c.iat = Now();
    c.exp = c.iat + lifetime;
    if (exp_out) *exp_out = c.exp;
    return tokens->Issue(c);
}

// Returns a shared pointer copied under the mutex, so a caller can go on using its key while
// SetStoreKey swaps in another. It is null until a key has been set.
std::shared_ptr<PublicKey> Core::StoreKey() const {
    std::lock_guard<std::mutex> g(key_mutex_);
    return store_key_;
}

void Core::SetStoreKey(std::shared_ptr<PublicKey> key) {
    std::lock_guard<std::mutex> g(key_mutex_);
    store_key_ = std::move(key);
}

// Empty items vanish and spaces are dropped even inside an item: "a, b,,c" gives a, b and c. The
// separator is tested first, so a space also works as sep.
std::vector<std::string> SplitList(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (c != ' ') {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string JoinList(const std::vector<std::string>& items, char sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(sep);
        out += items[i];
    }
    return out;
}

std::string IsoTime(std::int64_t unix_seconds) {
    return ORB::Platform::UtcText(unix_seconds, ORB::Platform::UtcLayout::Extended);
}

std::optional<std::int64_t> ParseInt(const std::string& text) {
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop cannot overflow.
    // Leading zeros are accepted: "007" gives 7.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace orb::services::detail
