// Account service "auth2": anonymous login, authorization, refresh, linking,
// lookup and identity certification.
#include <cstring>

#include "Accounts.h"
#include "platform/UtcTime.h"

namespace orb::services::detail {

UserText ParseUserText(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon > 32) {
        throw HttpError(400, code::kBadParameter, "user must be platform:name");
    }
    UserText u{text.substr(0, colon), text.substr(colon + 1)};
    for (char& c : u.type) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            throw HttpError(400, code::kBadParameter, "user must be platform:name");
        }
    }
    return u;
}

namespace {

std::string HashPassword(const std::string& password, const std::string& salt, int iterations) {
    return std::to_string(iterations) + "$" + Base64Encode(Pbkdf2Sha256(password, salt, iterations));
}

bool CheckPassword(const std::string& password, const std::string& salt, const std::string& stored) {
    auto dollar = stored.find('$');
    auto iterations = ParseInt(stored.substr(0, dollar));
    if (dollar == std::string::npos || !iterations || *iterations < 1 || *iterations > 10000000) {
        return false;
    }
    return ConstantTimeEqual(HashPassword(password, salt, static_cast<int>(*iterations)), stored);
}

std::vector<std::string> AllowedScopes(const GameConfig& game, const std::string& requested) {
    std::vector<std::string> out;
    for (const auto& s : SplitList(requested, ',')) {
        for (const auto& g : game.scopes) {
            if (s == g) {
                bool dup = false;
                for (const auto& o : out) dup = dup || o == s;
                if (!dup) out.push_back(s);
            }
        }
    }
    if (out.empty()) throw HttpError(400, code::kScope, "no allowed scope requested");
    return out;
}

struct AccountRow {
    std::string name;
    int status = -1;
    int status_latest = -1;
    bool is_adult = false;
    int fail_count = 0;
};

AccountRow LoadAccount(Core& core, std::int64_t id) {
    auto lock = core.db->Read();
    Database::Statement st(lock,
                           "SELECT name, cert_status, cert_status_latest, cert_is_adult, "
                           "cert_fail_count FROM accounts WHERE id = ?1");
    st.Bind(1, id);
    if (!st.Step()) throw HttpError(401, code::kUnauthorized, "account no longer exists");
    return {st.Text(0), static_cast<int>(st.Int(1)), static_cast<int>(st.Int(2)), st.Int(3) != 0,
            static_cast<int>(st.Int(4))};
}

Json AntiAddiction(Core& core, const GameConfig& game, const AccountRow& a) {
    bool adult = a.status == 0 && a.is_adult;
    // Certified adults play without a limit: -1 seconds left, no end time.
    std::int64_t left = adult ? -1 : game.anti_addiction.play_left_seconds;
    return {{"status", a.status},
            {"is_adult", adult},
            {"play_left_seconds", left},
            {"play_end_at", adult ? 0 : core.Now() + left},
            {"fail_count", a.fail_count},
            {"is_holiday", game.anti_addiction.is_holiday},
            {"status_latest", a.status_latest}};
}

Json AccountAnswer(Core& core, const GameConfig& game, std::int64_t account_id,
                   const std::vector<std::string>& scopes, const std::string& iso_country) {
    AccountRow row = LoadAccount(core, account_id);
    std::string sub = std::to_string(account_id);
    std::int64_t exp = 0;
    std::string jwt =
        core.IssueToken(TokenKind::Account, sub, game.ClientId(), scopes, "", core.TokenLifetime(), &exp);
    std::string access =
        core.IssueToken(TokenKind::Access, sub, game.ClientId(), scopes, "",
                        static_cast<std::int64_t>(core.config.access_token_lifetime.count()), nullptr);
    bool cn = game.is_cn_player || iso_country == "CN" || iso_country == "cn";
    return {{"access_token", access},
            {"jwt", jwt},
            {"account_id_str", sub},
            {"account_id", account_id},
            {"account_name", row.name},
            {"allowed_scopes", scopes},
            {"expire_at", exp},
            {"ext_info", ""},
            {"is_cn_player", cn},
            {"session_id", RandomHex(16)},
            {"anti_addiction_info", AntiAddiction(core, game, row)}};
}

Json AuthorizeAnonymousLogin(Core& core, RequestContext& ctx) {
    const GameConfig& game = core.RequireGame(ctx);
    core.RequireClientKey(game, ctx);
    std::string name = ctx.params.Required("user", 128);
    std::string password = ctx.params.Required("password", 256);
    std::string device_id = ctx.params.Get("device_id", 256);
    std::string udid = ctx.params.Required("udid", 256);
    ctx.params.Get("scope", 256);
    UserText user{"anonymous", name};
    core.CheckBans({device_id, udid}, {name, user.Full()});
    SignInResult r = SignInIdentity(core, game, user, password);
    std::string sub = std::to_string(r.account_id);
    core.CheckBans({}, {sub});
    std::int64_t exp = 0;
    std::string token =
        core.IssueToken(TokenKind::Platform, sub, game.ClientId(), {"auth"}, "", core.TokenLifetime(), &exp);
    return {{"access_token", token},      {"user", name},     {"account_id_str", sub},
            {"account_id", r.account_id}, {"expire_at", exp}, {"created", r.created}};
}

Json Authorize(Core& core, RequestContext& ctx, bool anonymous_only) {
    const GameConfig& game = core.RequireGame(ctx);
    if (anonymous_only || ctx.params.Has("client_key")) core.RequireClientKey(game, ctx);
    UserText user = ParseUserText(ctx.params.Required("user", 200));
    if (anonymous_only && user.type != "anonymous") {
        throw HttpError(400, code::kBadParameter, "user must be anonymous:name");
    }
    std::string password = ctx.params.Required("password", 256);
    auto scopes = AllowedScopes(game, ctx.params.Required("scope", 256));
    std::string device_id = ctx.params.Get("device_id", 256);
    std::string udid = ctx.params.Get("udid", 256);
    std::string iso = ctx.params.Get("iso_country_code", 8);
    core.CheckBans({device_id, udid}, {user.name, user.Full()});
    SignInResult r = SignInIdentity(core, game, user, password);
    core.CheckBans({}, {std::to_string(r.account_id)});
    return AccountAnswer(core, game, r.account_id, scopes, iso);
}

Json RefreshToken(Core& core, RequestContext& ctx) {
    Claims c = core.RequireBearer(ctx, TokenKind::Account, "auth");
    Claims access =
        core.tokens->Verify(ctx.params.Required("access_token", 4096), TokenKind::Access, core.Now());
    if (access.sub != c.sub || access.cid != c.cid) {
        throw HttpError(401, code::kUnauthorized, "access token belongs to another account");
    }
    std::vector<std::string> scopes = c.scope;
    std::string requested = ctx.params.Get("scopes", 256);
    if (!requested.empty()) {
        scopes.clear();
        for (const auto& s : SplitList(requested, ',')) {
            if (c.HasScope(s)) scopes.push_back(s);
        }
        if (scopes.empty()) throw HttpError(401, code::kScope, "no scope of the token requested");
    }
    std::int64_t exp = 0;
    std::string jwt =
        core.IssueToken(TokenKind::Account, c.sub, c.cid, scopes, "", core.TokenLifetime(), &exp);
    auto id = ParseInt(c.sub);
    return {{"jwt", jwt},
            {"expire_at", exp},
            {"account_id_str", c.sub},
            {"account_id", id ? *id : 0},
            {"allowed_scopes", scopes}};
}

Json AccountLink(Core& core, RequestContext& ctx) {
    Claims c = core.RequireBearer(ctx, TokenKind::Account, "auth");
    const GameConfig* game = core.FindGame(c.cid);
    if (!game) throw HttpError(403, code::kUnknownClient, "unknown client id");
    std::string for_user = ctx.params.Required("for_user", 64);
    if (for_user != "me" && for_user != c.sub) {
        throw HttpError(403, code::kForbidden, "can only link to the signed-in account");
    }
    std::int64_t own = RequireOwnAccount(c, c.sub);
    UserText user = ParseUserText(ctx.params.Required("user", 200));
    std::string password = ctx.params.Required("password", 256);

    SignInResult r = SignInIdentity(core, *game, user, password);
    if (r.account_id != own) {
        auto lock = core.db->Lock();
        Database::Statement chars(lock, "SELECT COUNT(*) FROM characters WHERE account_id = ?1");
        chars.Bind(1, r.account_id);
        chars.Step();
        if (chars.Int(0) > 0) {
            throw HttpError(409, code::kAlreadyLinked, "the identity's account has characters");
        }
        Database::Statement move(lock,
                                 "UPDATE identities SET account_id = ?1 WHERE game_id = ?2 AND "
                                 "user_type = ?3 AND user_name = ?4");
        move.Bind(1, own).Bind(2, game->game_id).Bind(3, user.type).Bind(4, user.name).Run();
    }
    return {{"success", true}, {"account_id_str", c.sub}, {"user", user.Full()}};
}

Json AccountFind(Core& core, RequestContext& ctx) {
    Claims c = core.RequireBearer(ctx, TokenKind::Account, "auth");
    std::int64_t own = RequireOwnAccount(c, ctx.params.Required("account_id", 32));
    Json accounts = Json::array();
    auto lock = core.db->Read();
    Database::Statement st(lock,
                           "SELECT user_type, user_name, last_login, created_at FROM identities "
                           "WHERE account_id = ?1 ORDER BY created_at, user_type, user_name");
    st.Bind(1, own);
    while (st.Step()) {
        accounts.push_back({{"user_type", st.Text(0)},
                            {"user_name", st.Text(1)},
                            {"last_login", IsoTime(st.Int(2))},
                            {"create_time", IsoTime(st.Int(3))}});
    }
    return {{"accounts", accounts}};
}

// Birth date (YYYYMMDD) of a valid 18-character identity number; nullopt otherwise.
std::optional<std::string> IdCardBirthDate(const std::string& id) {
    if (id.size() != 18) return std::nullopt;
    static const int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char kCheck[] = "10X98765432";
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        if (id[static_cast<std::size_t>(i)] < '0' || id[static_cast<std::size_t>(i)] > '9') {
            return std::nullopt;
        }
        sum += (id[static_cast<std::size_t>(i)] - '0') * kWeights[i];
    }
    char last = id[17] == 'x' ? 'X' : id[17];
    if (kCheck[sum % 11] != last) return std::nullopt;
    std::string birth = id.substr(6, 8);
    int y = std::stoi(birth.substr(0, 4)), m = std::stoi(birth.substr(4, 2)),
        d = std::stoi(birth.substr(6, 2));
    if (y < 1900 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return birth;
}

Json IdCardAuthentication(Core& core, RequestContext& ctx) {
    Claims c = core.RequireBearer(ctx, TokenKind::Account, "auth");
    const GameConfig* game = core.FindGame(c.cid);
    if (!game) throw HttpError(403, code::kUnknownClient, "unknown client id");
    // The name and number are personal data: checked here, never stored or logged.
    ctx.params.Required("id_name", 64);
    std::string id_num = ctx.params.Required("id_num", 32);
    Claims access =
        core.tokens->Verify(ctx.params.Required("access_token", 4096), TokenKind::Access, core.Now());
    std::int64_t own = RequireOwnAccount(c, ctx.params.Required("account_id", 32));
    if (access.sub != c.sub) {
        throw HttpError(401, code::kUnauthorized, "access token belongs to another account");
    }
    auto birth = IdCardBirthDate(id_num);
    bool adult = false;
    if (birth) {
        const std::string today = ORB::Platform::UtcText(core.Now(), ORB::Platform::UtcLayout::Date);
        if (*birth > today) {
            birth.reset();
        } else {
            std::string adult_from = std::to_string(std::stoi(birth->substr(0, 4)) + 18) + birth->substr(4);
            adult = adult_from <= today;
        }
    }
    {
        auto lock = core.db->Lock();
        if (!birth) {
            Database::Statement st(lock,
                                   "UPDATE accounts SET cert_fail_count = cert_fail_count + 1, "
                                   "cert_status_latest = 2 WHERE id = ?1");
            st.Bind(1, own).Run();
        } else {
            Database::Statement st(lock,
                                   "UPDATE accounts SET cert_status = 0, cert_status_latest = 0, "
                                   "cert_is_adult = ?2 WHERE id = ?1");
            st.Bind(1, own).Bind(2, std::int64_t{adult ? 1 : 0}).Run();
        }
    }
    AccountRow row = LoadAccount(core, own);
    if (!birth) {
        throw HttpError(400, code::kIdCardInvalid, "identity number refused",
                        {{"fail_count", row.fail_count}});
    }
    Json anti = AntiAddiction(core, *game, row);
    return {{"fail_count", anti["fail_count"]},      {"status", anti["status"]},
            {"is_adult", anti["is_adult"]},          {"play_left_seconds", anti["play_left_seconds"]},
            {"play_end_at", anti["play_end_at"]},    {"is_holiday", anti["is_holiday"]},
            {"status_latest", anti["status_latest"]}};
}

}  // namespace

SignInResult SignInIdentity(Core& core, const GameConfig& game, const UserText& user,
                            const std::string& password) {
    struct Stored {
        std::int64_t account_id;
        std::string salt;
        std::string hash;
    };
    auto find = [&](Database::Lease& lease) -> std::optional<Stored> {
        Database::Statement st(lease,
                               "SELECT account_id, salt, pw_hash FROM identities WHERE game_id = ?1 "
                               "AND user_type = ?2 AND user_name = ?3");
        st.Bind(1, game.game_id).Bind(2, user.type).Bind(3, user.name);
        if (!st.Step()) return std::nullopt;
        return Stored{st.Int(0), st.Blob(1), st.Text(2)};
    };
    // Hashing is the slow part of a sign-in: it runs with no database lease held,
    // so other requests never wait for it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<Stored> stored;
        {
            auto lease = core.db->Read();
            stored = find(lease);
        }
        if (stored) {
            if (!CheckPassword(password, stored->salt, stored->hash)) {
                throw HttpError(401, code::kWrongPassword, "wrong password");
            }
            auto lock = core.db->Lock();
            Database::Statement touch(lock,
                                      "UPDATE identities SET last_login = ?1 WHERE game_id = ?2 AND "
                                      "user_type = ?3 AND user_name = ?4");
            touch.Bind(1, core.Now()).Bind(2, game.game_id).Bind(3, user.type).Bind(4, user.name).Run();
            return {stored->account_id, false};
        }
        std::string salt = RandomBytes(16);
        std::string hash = HashPassword(password, salt, core.config.password_hash_iterations);
        auto lock = core.db->Lock();
        Database::Transaction tx(lock);
        // A concurrent first sign-in of the same identity may have registered it
        // meanwhile: the password is then checked against that one.
        if (find(lock)) continue;
        std::int64_t now = core.Now();
        Database::Statement add(lock,
                                "INSERT INTO accounts(id, name, game_id, created_at) VALUES("
                                "(SELECT COALESCE(MAX(id), 100000) + 1 FROM accounts), ?1, ?2, ?3)");
        add.Bind(1, user.Full()).Bind(2, game.game_id).Bind(3, now).Run();
        Database::Statement last(lock, "SELECT last_insert_rowid()");
        last.Step();
        std::int64_t id = last.Int(0);
        Database::Statement ident(lock,
                                  "INSERT INTO identities(game_id, user_type, user_name, account_id, "
                                  "salt, pw_hash, created_at, last_login) VALUES(?1, ?2, ?3, ?4, ?5, ?6, "
                                  "?7, ?7)");
        ident.Bind(1, game.game_id).Bind(2, user.type).Bind(3, user.name).Bind(4, id);
        ident.BindBlob(5, salt).Bind(6, hash).Bind(7, now).Run();
        tx.Commit();
        return {id, true};
    }
    throw std::runtime_error("identity changed during sign-in");
}

std::int64_t RequireOwnAccount(const Claims& claims, const std::string& text) {
    auto id = ParseInt(text);
    if (!id) throw HttpError(400, code::kBadParameter, "account_id is not a number");
    if (text != claims.sub) throw HttpError(403, code::kForbidden, "not the signed-in account");
    return *id;
}

std::int64_t FindAccountByName(Core& core, const std::string& game_id, const std::string& name) {
    auto lock = core.db->Read();
    Database::Statement st(lock, "SELECT id FROM accounts WHERE game_id = ?1 AND name = ?2");
    st.Bind(1, game_id).Bind(2, name);
    return st.Step() ? st.Int(0) : 0;
}

bool IsSignInPath(const std::string& path) {
    std::string p = path;
    for (const char* env : {"/gold/", "/beta/", "/dev/"}) {
        if (p.rfind(env, 0) == 0) {
            p.erase(0, std::strlen(env) - 1);
            break;
        }
    }
    return p == "/auth2/authorize" || p == "/auth2/authorize_anonymous" ||
           p == "/auth2/authorize/anonymous" || p == "/auth2/account_link";
}

std::vector<Route> AccountRoutes() {
    return {
        {"POST", "auth2", "/authorize_anonymous", AuthorizeAnonymousLogin},
        {"POST", "auth2", "/authorize",
         [](Core& core, RequestContext& ctx) { return Authorize(core, ctx, false); }},
        {"POST", "auth2", "/authorize/anonymous",
         [](Core& core, RequestContext& ctx) { return Authorize(core, ctx, true); }},
        {"GET", "auth2", "/refresh/token", RefreshToken},
        {"POST", "auth2", "/account_link", AccountLink},
        {"GET", "auth2", "/account/find", AccountFind},
        {"POST", "auth2", "/account/idcard/authentication", IdCardAuthentication},
    };
}

}  // namespace orb::services::detail
