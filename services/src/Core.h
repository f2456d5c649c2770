#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Crypto.h"
#include "Database.h"
#include "Overload.h"
#include "orb/services/Sandbox.h"

namespace orb::services::detail {

using Json = nlohmann::ordered_json;

// Never throws on invalid UTF-8 coming from a client.
std::string Dump(const Json& j);

// A refusal: answered with `status` and {"error_code", "error_msg"} plus `extra`.
class HttpError : public std::exception {
  public:
    HttpError(int status, std::string code, std::string msg, Json extra = Json::object())
        : status(status), code(std::move(code)), msg(std::move(msg)), extra(std::move(extra)) {}
    const char* what() const noexcept override { return msg.c_str(); }
    int status;
    std::string code;
    std::string msg;
    Json extra;
};

// Error codes of the sandbox's answers ("error_code", always a text).
namespace code {
inline constexpr const char* kBadParameter = "1001";
inline constexpr const char* kTooLarge = "1002";
inline constexpr const char* kUnknownClient = "1003";
inline constexpr const char* kBadClientKey = "1004";
inline constexpr const char* kNotFound = "1005";
inline constexpr const char* kInternal = "1006";
inline constexpr const char* kUnauthorized = "2001";
inline constexpr const char* kTokenExpired = "2002";
inline constexpr const char* kWrongTokenKind = "2003";
inline constexpr const char* kClientMismatch = "2004";
inline constexpr const char* kScope = "2005";
inline constexpr const char* kWrongPassword = "3001";
inline constexpr const char* kAlreadyLinked = "3002";
inline constexpr const char* kForbidden = "3003";
inline constexpr const char* kIdCardInvalid = "4001";
inline constexpr const char* kAlreadyUnpaid = "5001";
inline constexpr const char* kUnknownProduct = "5002";
inline constexpr const char* kUnknownOrder = "5003";
inline constexpr const char* kNotConfirmed = "5004";
inline constexpr const char* kBadSignature = "5005";
inline constexpr const char* kPurchaseMismatch = "5006";
inline constexpr const char* kPurchaseCancelled = "5007";
inline constexpr const char* kOrderPaid = "5008";
inline constexpr const char* kMalformedPurchase = "5009";
inline constexpr const char* kUnknownCharacter = "6001";
inline constexpr const char* kTooManyCharacters = "6002";
inline constexpr const char* kCharacterIdRange = "6003";
inline constexpr const char* kDeviceBanned = "9006";
inline constexpr const char* kAccountBanned = "9011";
}  // namespace code

// Query and form fields (URL-encoded or multipart) of one request; a form field
// wins over a query parameter of the same name.
class Params {
  public:
    explicit Params(const httplib::Request& req);
    bool Has(const std::string& key) const { return values_.count(key) != 0; }
    // "" when absent; 400 when longer than max_len.
    std::string Get(const std::string& key, std::size_t max_len = 1024) const;
    // 400 when absent, empty or longer than max_len.
    std::string Required(const std::string& key, std::size_t max_len = 1024) const;

  private:
    std::map<std::string, std::string> values_;
};

enum class TokenKind { Platform, Account, Access, Character };
const char* TokenKindName(TokenKind kind);

struct Claims {
    TokenKind kind = TokenKind::Account;
    std::string sub;  // account id
    std::string cid;  // client id
    std::string chr;  // character id (character tokens)
    std::string sid;  // session id
    std::vector<std::string> scope;
    std::int64_t iat = 0;
    std::int64_t exp = 0;
    bool HasScope(const std::string& s) const;
    std::string ScopeText() const;
};

// HS256 JWTs with "exp".
class Tokens {
  public:
    explicit Tokens(std::string secret) : secret_(std::move(secret)) {}
    std::string Issue(const Claims& claims) const;
    // Signature, algorithm, expiry and kind; 401 HttpError otherwise.
    Claims Verify(const std::string& token, TokenKind kind, std::int64_t now) const;

  private:
    std::string secret_;
};

struct RequestContext {
    const httplib::Request& req;
    Params params;
    std::string env;  // "gold", "beta", "dev" or "" (the discovery prefix used)
    int status = 200;
};

class Core;
using RouteHandler = std::function<Json(Core&, RequestContext&)>;
struct Route {
    const char* method;   // "GET" or "POST"
    const char* service;  // "" for discovery and build-config
    const char* path;
    RouteHandler handler;
};

std::vector<Route> DiscoveryRoutes();
std::vector<Route> AccountRoutes();
std::vector<Route> GatewayRoutes();
std::vector<Route> PayRoutes();

// The served services, in discovery order.
const std::vector<std::string>& ServedServices();

class Core {
  public:
    Core(const SandboxConfig& config, std::function<std::int64_t()> clock);

    const SandboxConfig& config;
    std::unique_ptr<Database> db;
    std::unique_ptr<Tokens> tokens;
    int port = 0;

    std::int64_t Now() const { return clock_(); }
    std::int64_t TokenLifetime() const { return token_lifetime.load(); }
    std::atomic<std::int64_t> token_lifetime{7200};
    std::atomic<int> verify_pending{0};
    OverloadGate overload;

    const GameConfig* FindGame(const std::string& client_id) const;
    // The game of the request's "client_id"; 400 when missing, 403 when unknown.
    const GameConfig& RequireGame(const RequestContext& ctx) const;
    // Client key of the game for the request's environment (any of its keys when
    // the request came without an environment prefix); 403 otherwise.
    void RequireClientKey(const GameConfig& game, const RequestContext& ctx) const;

    // Bearer token of the request: its kind, the request's "client_id" and the
    // scope are checked; 401 otherwise.
    Claims RequireBearer(const RequestContext& ctx, TokenKind kind, const std::string& scope) const;

    // 403 with 9006/9011 when a device id or account value is banned.
    void CheckBans(const std::vector<std::string>& devices, const std::vector<std::string>& accounts);

    std::string IssueToken(TokenKind kind, const std::string& sub, const std::string& cid,
                           const std::vector<std::string>& scope, const std::string& chr,
                           std::int64_t lifetime, std::int64_t* exp_out) const;

    std::shared_ptr<PublicKey> StoreKey() const;
    void SetStoreKey(std::shared_ptr<PublicKey> key);

  private:
    std::function<std::int64_t()> clock_;
    mutable std::mutex key_mutex_;
    std::shared_ptr<PublicKey> store_key_;
};

std::vector<std::string> SplitList(const std::string& text, char sep);
std::string JoinList(const std::vector<std::string>& items, char sep);
std::string IsoTime(std::int64_t unix_seconds);
// A decimal integer without sign or blanks; nullopt otherwise.
std::optional<std::int64_t> ParseInt(const std::string& text);

// A JSON integer that T holds exactly; nullopt for anything else (a float such as 0.0 or
// 4.4e124, text, null, a Boolean, an integer out of T's range), so that no conversion
// of a client's number can overflow.
template <typename T, typename AnyJson>
std::optional<T> IntegerOf(const AnyJson& v) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (v.is_number_unsigned()) {
        const auto u = v.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    if (!v.is_number_integer()) return std::nullopt;
    const auto s = v.template get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
        if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
        if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(s);
}

// IntegerOf, or std::invalid_argument naming what.
template <typename T, typename AnyJson>
T RequireInteger(const AnyJson& v, const std::string& what) {
    std::optional<T> n = IntegerOf<T>(v);
    if (!n) throw std::invalid_argument(what + " must be an integer in range");
    return *n;
}

}  // namespace orb::services::detail
