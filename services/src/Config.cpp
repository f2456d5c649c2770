/*
 * Builds a SandboxConfig from JSON text, a file or built-in values. FromFile hands the file's
 * bytes to FromJson, which copies the keys that are present over the struct's own defaults and
 * then checks ranges on the result, so defaults and given values pass the same checks. Objects
 * inside the lists for games, faults and bans go through one parser each, which also checks its
 * own fields. FromJson turns nlohmann errors in its field reads into ConfigError.
 */
#include <orb/platform/Json.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Core.h"
#include "orb/services/Sandbox.h"

namespace orb::services {

namespace {

using nlohmann::json;

// Serves both Default and a FromJson config whose list of games is absent or empty.
GameConfig DefaultGame() {
    GameConfig g;
    g.game_id = "kq";
    g.version = "0.0.1";
    // The demo console's keys: index 0 of its environment list is dev, the rest beta.
    g.client_keys = {{"dev", "tB8xRk2NvJ"}, {"beta", "Hq4Lm7ZpWc"}};
    // The last number is the price text times a million: "0.99" gives 990000.
    g.products = {
        {"kq.gem.60", "kq.gem.60", "gplay", "60 Gems", "0.99", "USD", 990000},
        {"kq.gem.300", "kq.gem.300", "gplay", "300 Gems", "4.99", "USD", 4990000},
        {"kq.month_card", "kq.month_card", "gplay", "Monthly Card", "9.99", "USD", 9990000},
    };
    return g;
}

// An absent key leaves out untouched, so whatever the caller's struct was initialised with stays
// in force. A key that is present with null is not treated as absent: it is refused like any other
// wrong type.
template <typename T>
void Read(const json& j, const char* key, T& out) {
    if (!j.contains(key)) return;
    // bool counts as an integral type in C++, so it is excluded here and read by get, which throws
    // on a JSON number.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // A float or an integer out of range is refused, never cast.
        const std::optional<T> n = detail::IntegerOf<T>(j.at(key));
        if (!n) throw ConfigError(std::string("config: ") + key + " must be an integer in range");
        out = *n;
    } else {
        out = j.at(key).get<T>();
    }
}

// Only "path" is required. The checks run after all fields are read, so they also cover values
// left at their defaults.
Fault ParseFault(const json& j) {
    Fault f;
    f.path = j.at("path").get<std::string>();
    Read(j, "count", f.count);
    Read(j, "status", f.status);
    Read(j, "body", f.body);
    Read(j, "content_type", f.content_type);
    Read(j, "delay_ms", f.delay_ms);
    Read(j, "drop_connection", f.drop_connection);
    Read(j, "retry_after", f.retry_after);
    // Refusing CR and LF keeps the value on a single line.
    if (f.retry_after.find_first_of("\r\n") != std::string::npos) throw ConfigError("bad fault retry_after");
    if (f.path.empty() || f.path[0] != '/') throw ConfigError("fault path must start with /");
    // Zero passes beside the range 100 to 599, so 99 and 600 are refused but 0 is not.
    if (f.status != 0 && (f.status < 100 || f.status > 599)) throw ConfigError("bad fault status");
    // The upper bound of 600000 ms is ten minutes.
    if (f.delay_ms < 0 || f.delay_ms > 600000) throw ConfigError("bad fault delay");
    return f;
}

// The kind is matched exactly, so "Device" is refused.
Ban ParseBan(const json& j) {
    Ban b;
    std::string kind = j.at("kind").get<std::string>();
    if (kind == "device")
        b.kind = BanKind::Device;
    else if (kind == "account")
        b.kind = BanKind::Account;
    else
        throw ConfigError("ban kind must be device or account");
    b.value = j.at("value").get<std::string>();
    Read(j, "error_msg", b.error_msg);
    // Core::CheckBans skips empty values, so a ban on an empty value could never match.
    if (b.value.empty()) throw ConfigError("ban value is empty");
    return b;
}

GameConfig ParseGame(const json& j) {
    GameConfig g;
    g.game_id = j.at("game_id").get<std::string>();
    g.version = j.at("version").get<std::string>();
    Read(j, "client_keys", g.client_keys);
    Read(j, "scopes", g.scopes);
    Read(j, "is_cn_player", g.is_cn_player);
    Read(j, "auto_create_characters", g.auto_create_characters);
    Read(j, "default_server_id", g.default_server_id);
    if (j.contains("anti_addiction")) {
        const json& a = j.at("anti_addiction");
        Read(a, "play_left_seconds", g.anti_addiction.play_left_seconds);
        Read(a, "is_holiday", g.anti_addiction.is_holiday);
    }
    if (j.contains("products")) {
        for (const json& p : j.at("products")) {
            Product prod;
            prod.product_id = p.at("product_id").get<std::string>();
            // Falls back to product_id, which must therefore be read first.
            prod.cp_product = p.value("cp_product", prod.product_id);
            Read(p, "provider", prod.provider);
            Read(p, "title", prod.title);
            Read(p, "price", prod.price);
            Read(p, "currency", prod.currency);
            Read(p, "price_micros", prod.price_micros);
            g.products.push_back(prod);
        }
    }
    // The at() calls above prove only that both keys exist as text; this refuses empty text.
    if (g.game_id.empty() || g.version.empty()) throw ConfigError("game without game_id or version");
    return g;
}

}  // namespace

SandboxConfig SandboxConfig::Default() {
    SandboxConfig c;
    c.games.push_back(DefaultGame());
    return c;
}

SandboxConfig SandboxConfig::FromJson(const std::string& text) {
    json j = ORB::JsonUtil::Parse(text);
    // On an array or a number, contains is false for any key, so without this check such a
    // document would pass as a config made of defaults.
    if (!j.is_object()) throw ConfigError("config is not a JSON object");
    SandboxConfig c;
    try {
        Read(j, "port", c.port);
        Read(j, "db", c.db_path);
        // Shared by both lifetimes. Each use sits behind a contains test because Read keeps the
        // old value for an absent key: with only token_lifetime_seconds = 60 given, the access
        // token lifetime must keep its default and not become 60.
        std::int64_t seconds = 0;
        if (j.contains("token_lifetime_seconds")) {
            Read(j, "token_lifetime_seconds", seconds);
            if (seconds < 1) throw ConfigError("token_lifetime_seconds must be positive");
            c.token_lifetime = std::chrono::seconds(seconds);
        }
        if (j.contains("access_token_lifetime_seconds")) {
            Read(j, "access_token_lifetime_seconds", seconds);
            if (seconds < 1) throw ConfigError("access_token_lifetime_seconds must be positive");
            c.access_token_lifetime = std::chrono::seconds(seconds);
        }
        Read(j, "max_body_bytes", c.max_body_bytes);
        Read(j, "store_public_key", c.store_public_key);
        Read(j, "password_hash_iterations", c.password_hash_iterations);
        Read(j, "keep_alive_seconds", c.keep_alive_seconds);
        Read(j, "worker_threads", c.worker_threads);
        Read(j, "verify_pending", c.verify_pending);
        Read(j, "max_header_bytes", c.max_header_bytes);
        Read(j, "max_header_count", c.max_header_count);
        Read(j, "request_timeout_seconds", c.request_timeout_seconds);
        Read(j, "max_connections", c.max_connections);
        Read(j, "sign_in_threads", c.sign_in_threads);
        Read(j, "max_concurrent_requests", c.max_concurrent_requests);
        Read(j, "overload_retry_after_seconds", c.overload_retry_after_seconds);
        if (j.contains("games")) {
            for (const json& g : j.at("games")) c.games.push_back(ParseGame(g));
        }
        if (j.contains("faults")) {
            for (const json& f : j.at("faults")) c.faults.push_back(ParseFault(f));
        }
        if (j.contains("bans")) {
            for (const json& b : j.at("bans")) c.bans.push_back(ParseBan(b));
        }
    } catch (const json::exception& e) {
        throw ConfigError(std::string("config: ") + e.what());
    }
    // From here on games is never empty, whether the key was absent or held an empty array.
    if (c.games.empty()) c.games.push_back(DefaultGame());
    // Port 0 is accepted.
    if (c.port < 0 || c.port > 65535) throw ConfigError("port out of range");
    if (c.password_hash_iterations < 1) throw ConfigError("password_hash_iterations must be positive");
    if (c.worker_threads < 1 || c.worker_threads > 256) throw ConfigError("worker_threads out of range");
    // Zero is allowed here, while worker_threads above needs at least one.
    if (c.sign_in_threads < 0 || c.sign_in_threads > 256) throw ConfigError("sign_in_threads out of range");
    if (c.request_timeout_seconds < 1) throw ConfigError("request_timeout_seconds must be positive");
    if (c.keep_alive_seconds < 0) throw ConfigError("keep_alive_seconds must not be negative");
    if (c.max_connections < 1) throw ConfigError("max_connections must be positive");
    if (c.max_concurrent_requests < 0) throw ConfigError("max_concurrent_requests must not be negative");
    // The upper bound is one day in seconds.
    if (c.overload_retry_after_seconds < 0 || c.overload_retry_after_seconds > 86400)
        throw ConfigError("overload_retry_after_seconds must be 0 to 86400");
    if (c.max_header_bytes < 1024 || c.max_header_count < 8) throw ConfigError("header limits too small");
    return c;
}

SandboxConfig SandboxConfig::FromFile(const std::string& path) {
    // Binary mode keeps line endings as they are on disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError("cannot read config file " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return FromJson(ss.str());
}

// Exposed for the admin endpoint, which takes the same JSON as the config file.
namespace detail {
// There is no try block here as in FromJson: a missing "path" leaves as nlohmann::json::exception,
// a bad range as ConfigError. Callers have to expect both.
Fault FaultFromJson(const nlohmann::json& j) {
    return ParseFault(j);
}
Ban BanFromJson(const nlohmann::json& j) {
    return ParseBan(j);
}
}  // namespace detail

}  // namespace orb::services
