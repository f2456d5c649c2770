// Character gateway "gateway" and "gateway2": character lists, creation and
// character tokens.
#include <limits>

#include "Accounts.h"

namespace orb::services::detail {

namespace {

// Limit per account: with 100 characters stored, the next one is refused.
constexpr std::int64_t kMaxCharacters = 100;

// A decimal id past the largest 64-bit integer: numbering cannot go on from it.
bool PastLargestId(const std::string& id) {
    // Leading zeros are skipped so that the number of digits reflects the size: "007" is compared
    // as "7".
    std::size_t first = id.find_first_not_of('0');
    // An empty id, one with other characters and one made of zeros alone are not past the largest.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || first == std::string::npos) {
        return false;
    }
    std::string digits = id.substr(first);
    static const std::string kLargest = std::to_string(std::numeric_limits<std::int64_t>::max());
    // More digits mean a larger number, and with equal length text order is numeric order. The
    // largest is 9223372036854775807, so 9223372036854775808 is past it.
    return digits.size() > kLargest.size() || (digits.size() == kLargest.size() && digits > kLargest);
}

// Adds a character inside the caller's transaction; every path that creates
// characters goes through here so the cap holds for all of them.
void AddCharacter(Database::Lease& lock, std::int64_t account, const std::string& id,
                  const std::string& server, const std::string& meta, std::int64_t now) {
    // COUNT gives exactly one row, even for an account without characters. The count still holds
    // at the insert because the caller's transaction keeps other writers out.
    Database::Statement count(lock, "SELECT COUNT(*) FROM characters WHERE account_id = ?1");
    count.Bind(1, account);
    count.Step();
    if (count.Int(0) >= kMaxCharacters) throw HttpError(409, code::kTooManyCharacters, "too many characters");
    Database::Statement add(lock,
                            "INSERT INTO characters(account_id, character_id, server_id, meta_info, "
                            "created_at) VALUES(?1, ?2, ?3, ?4, ?5)");
    // An id the account already has breaks the primary key, so Run() throws ConstraintError.
    add.Bind(1, account).Bind(2, id).Bind(3, server).Bind(4, meta).Bind(5, now).Run();
}

// Reads columns by position, so the query must select character_id, server_id, account_id,
// meta_info and created_at in that order.
Json CharacterJson(const Database::Statement& st) {
    return {{"character_id", st.Text(0)},
            {"server_id", st.Text(1)},
            {"account_id", std::to_string(st.Int(2))},
            {"meta_info", st.Text(3)},
            {"create_time", IsoTime(st.Int(4))}};
}

// Characters created in the same second are ordered by id, so the list does not change order
// between calls.
Json ListCharacters(Core& core, std::int64_t account_id) {
    Json list = Json::array();
    auto lock = core.db->Read();
    Database::Statement st(lock,
                           "SELECT character_id, server_id, account_id, meta_info, created_at FROM "
                           "characters WHERE account_id = ?1 ORDER BY created_at, character_id");
    st.Bind(1, account_id);
    while (st.Step()) list.push_back(CharacterJson(st));
    return {{"characters", list}};
}

// The account named by "account_id" or else "account_name"; it must be the token's.
std::int64_t RequestedAccount(Core& core, const RequestContext& ctx, const Claims& c) {
    // An account_id settles the matter by itself; account_name is looked at when no id was sent.
    std::string id = ctx.params.Get("account_id", 32);
    if (!id.empty()) return RequireOwnAccount(c, id);
    std::string name = ctx.params.Get("account_name", 200);
    if (name.empty()) throw HttpError(400, code::kBadParameter, "missing parameter account_id");
    const GameConfig* game = core.FindGame(c.cid);
    std::int64_t found = game ? FindAccountByName(core, game->game_id, name) : 0;
    // An unknown name and somebody else's account get the same answer, so a caller cannot find out
    // which names exist.
    if (found == 0 || std::to_string(found) != c.sub) {
        throw HttpError(403, code::kForbidden, "not the signed-in account");
    }
    return found;
}

Json Characters(Core& core, RequestContext& ctx) {
    Claims c = core.RequireBearer(ctx, TokenKind::Account, "auth");
    return ListCharacters(core, RequestedAccount(core, ctx, c));
}

Json CharactersWithAccessToken(Core& core, RequestContext& ctx) {
    // Called without client id or Authorization header: the form's access token
    // (an account token or an account access token) is the credential.
    std::string token = ctx.params.Required("access_token", 4096);
    Claims c;
    // The token is first tried as an account token. A refusal for the wrong kind leads to the
    // second try as an access token, and other refusals go straight to the caller.
    try {
        c = core.tokens->Verify(token, TokenKind::Account, core.Now());
    } catch (const HttpError& e) {
        if (e.code != code::kWrongTokenKind) throw;
        c = core.tokens->Verify(token, TokenKind::Access, core.Now());
    }
    return ListCharacters(core, RequestedAccount(core, ctx, c));
}

Json CharacterCreate(Core& core, RequestContext& ctx) {
    Claims c = core.RequireBearer(ctx, TokenKind::Account, "auth");
    std::int64_t own = RequireOwnAccount(c, ctx.params.Required("account_id", 32));
    std::string server = ctx.params.Required("server_id", 64);
    std::string meta = ctx.params.Get("meta_info", 4096);
    // Finding the largest id and inserting the next happen under one writer's lease, so two
    // requests cannot pick the same number.
    auto lock = core.db->Lock();
    Database::Transaction tx(lock);
    // Ids that are not numbers cast to 0 and an account without characters gives 0, so the ids "7"
    // and "abc" lead to "8" and the first character gets "1".
    Database::Statement last(lock,
                             "SELECT COALESCE(MAX(CAST(character_id AS INTEGER)), 0) FROM characters WHERE "
                             "account_id = ?1");
    last.Bind(1, own);
    last.Step();
    // Adding 1 to the largest value would overflow, so this is checked first. The throw leaves the
    // transaction uncommitted and it is rolled back.
    if (last.Int(0) == std::numeric_limits<std::int64_t>::max()) {
        throw HttpError(400, code::kCharacterIdRange, "no character id left after the largest");
    }
    std::string id = std::to_string(last.Int(0) + 1);
    AddCharacter(lock, own, id, server, meta, core.Now());
    tx.Commit();
    return {{"success", true},     {"character_id", id}, {"server_id", server},
            {"account_id", c.sub}, {"meta_info", meta},  {"create_time", IsoTime(core.Now())}};
}

// Checks the token, scopes, bans and id before taking the writer's lease, then finds or creates
// the character, and issues the token last.
Json AuthorizeCharacter(Core& core, RequestContext& ctx) {
    Claims c = core.RequireBearer(ctx, TokenKind::Account, "auth");
    const GameConfig* game = core.FindGame(c.cid);
    if (!game) throw HttpError(403, code::kUnknownClient, "unknown client id");
    std::string character = ctx.params.Required("current_character_id", 64);
    std::string need = ctx.params.Get("need_character_ids", 8);
    if (!need.empty() && need != "true" && need != "false") {
        throw HttpError(400, code::kBadParameter, "need_character_ids must be true or false");
    }
    std::vector<std::string> scopes;
    // The new token gets the scopes that are both requested and held: a request for "b,c" with a
    // token holding a and b yields b. An empty result is refused.
    for (const auto& s : SplitList(ctx.params.Required("scope", 256), ',')) {
        if (c.HasScope(s)) scopes.push_back(s);
    }
    if (scopes.empty()) throw HttpError(401, code::kScope, "no scope of the token requested");
    std::string device = ctx.params.Get("device_id", 256);
    core.CheckBans({device}, {c.sub});
    auto own = ParseInt(c.sub);
    if (!own) throw HttpError(401, code::kUnauthorized, "invalid token");
    // An id chosen by the client may be stored below, and one past the largest integer would leave
    // CharacterCreate no number to go on from.
    if (PastLargestId(character)) {
        throw HttpError(400, code::kCharacterIdRange, "character id past the largest");
    }

    // Declared outside the block so that they outlive the lease, which ends before the token is
    // issued; other writers wait just for the database work.
    std::string server;
    Json ids = Json::array();
    {
        auto lock = core.db->Lock();
        Database::Transaction tx(lock);
        Database::Statement find(lock,
                                 "SELECT server_id FROM characters WHERE account_id = ?1 AND "
                                 "character_id = ?2");
        find.Bind(1, *own).Bind(2, character);
        // A missing character is created when the game allows it, with the game's default server
        // and no meta_info. Otherwise the 404 leaves the transaction and rolls it back.
        if (find.Step()) {
            server = find.Text(0);
        } else if (game->auto_create_characters) {
            server = game->default_server_id;
            AddCharacter(lock, *own, character, server, "", core.Now());
        } else {
            throw HttpError(404, code::kUnknownCharacter, "no such character");
        }
        // Read in the same transaction as the insert, so a character created just now is in the
        // list.
        if (need == "true") {
            Database::Statement all(lock,
                                    "SELECT character_id FROM characters WHERE account_id = ?1 ORDER "
                                    "BY created_at, character_id");
            all.Bind(1, *own);
            while (all.Step()) ids.push_back(all.Text(0));
        }
        tx.Commit();
    }
    // IssueToken writes the expiry through the pointer, so the answer has to be built after the
    // call.
    std::int64_t exp = 0;
    std::string token =
        core.IssueToken(TokenKind::Character, c.sub, c.cid, scopes, character, core.TokenLifetime(), &exp);
    Json answer = {{"access_token", token}, {"account_id", c.sub}, {"character_id", character},
                   {"server_id", server},   {"expire_at", exp},    {"scope", JoinList(scopes, ',')}};
    // The field is absent unless it was asked for, rather than sent as an empty list.
    if (need == "true") answer["character_ids"] = ids;
    return answer;
}

}  // namespace

// Two routes share the path "/characters" and differ in the credential: "gateway" takes a bearer
// token, "gateway2" an access token in the form.
std::vector<Route> GatewayRoutes() {
    return {
        {"POST", "gateway", "/characters", Characters},
        {"POST", "gateway", "/character_create", CharacterCreate},
        {"POST", "gateway", "/authorize/character", AuthorizeCharacter},
        {"POST", "gateway2", "/characters", CharactersWithAccessToken},
    };
}

}  // namespace orb::services::detail
