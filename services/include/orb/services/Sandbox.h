#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orb/services/TestStoreKey.h"

namespace orb::services {

// A product the pay service sells; one "buy_list" entry.
struct Product {
    std::string product_id;
    std::string cp_product;  // store product id
    std::string provider = "gplay";
    std::string title;
    std::string price;  // display text such as "0.99"
    std::string currency = "USD";
    std::int64_t price_micros = 0;
};

struct AntiAddictionDefaults {
    // Play time granted to players that are not certified adults.
    std::int64_t play_left_seconds = 5400;
    int is_holiday = 0;
};

struct GameConfig {
    std::string game_id;
    std::string version;
    // Environment name ("gold", "beta", "dev") to client key.
    std::map<std::string, std::string> client_keys;
    std::vector<std::string> scopes{"auth", "pay", "message"};
    std::vector<Product> products;
    bool is_cn_player = false;
    AntiAddictionDefaults anti_addiction;
    // A character id an account has never used is registered on its first
    // "/authorize/character" (the demo selects character "1" without creating it).
    bool auto_create_characters = true;
    std::string default_server_id = "1";

    std::string ClientId() const { return game_id + ":" + version; }
};

// The next `count` requests to `path` (the exact request path, such as
// "/pay2/buylist") are delayed by `delay_ms`, then either answered with
// `status`/`body`, or cut off mid-response (`drop_connection`), or served as
// usual (status 0). count < 0: until cleared.
struct Fault {
    std::string path;
    int count = 1;
    int status = 0;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;
    bool drop_connection = false;
    std::string retry_after = {};  // sent as "Retry-After" with `status` when not empty
};

enum class BanKind {
    Device,   // "device_id" or "udid": error_code 9006
    Account,  // login "user" name or account id: error_code 9011
};

struct Ban {
    BanKind kind = BanKind::Device;
    std::string value;
    std::string error_msg = "banned";
};

class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SandboxConfig {
    int port = 0;  // 0: an ephemeral port
    std::string db_path = ":memory:";
    std::vector<GameConfig> games;
    std::chrono::seconds token_lifetime{7200};
    std::chrono::seconds access_token_lifetime{30 * 24 * 3600};
    std::size_t max_body_bytes = 256 * 1024;
    // PEM or Base64 DER public key of the store. Empty: a sandbox key pair is
    // generated on first start and kept in the database (see Sandbox::StoreKey).
    std::string store_public_key;
    int password_hash_iterations = 10000;
    int keep_alive_seconds = 1;
    int worker_threads = 16;
    std::vector<Fault> faults;
    std::vector<Ban> bans;
    int verify_pending = 0;
    // One line per request ("POST /auth2/authorize 200"); never a query or a body.
    std::function<void(const std::string&)> log;
    // Request head limits: beyond them the answer is 431.
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_header_count = 100;
    // From a request's first byte to its last body byte (408 afterwards).
    int request_timeout_seconds = 10;
    // Open connections; past it the one idle longest (else the slowest request
    // still arriving) is closed to make room.
    std::size_t max_connections = 1024;
    // Threads for the password endpoints (sign-ins, linking); 0: one per processor.
    // `worker_threads` serve every other request.
    int sign_in_threads = 0;
    // Requests worked on at once (0: no bound); past it a request is answered 503
    // with "Retry-After: overload_retry_after_seconds" and does nothing.
    int max_concurrent_requests = 0;
    int overload_retry_after_seconds = 30;

    // The demo console's identity: game "kq" version "0.0.1" with its two client
    // keys and a few products.
    static SandboxConfig Default();
    // The JSON config file format (services/README.md). Missing members keep the
    // defaults; a config without "games" serves the default game. Throws ConfigError.
    static SandboxConfig FromJson(const std::string& text);
    static SandboxConfig FromFile(const std::string& path);
};

struct OrderRecord {
    std::string order_id;
    std::string account_id;
    std::string character_id;
    std::string server_id;
    std::string provider;
    std::string product_id;
    std::string cp_product;
    std::string status;  // "pending", "cancelled", "paid"
    std::string reason;
    std::int64_t quantity = 0;
    std::int64_t created_at = 0;
    std::int64_t paid_at = 0;
    int grant_count = 0;
};

class Sandbox {
  public:
    explicit Sandbox(SandboxConfig config = SandboxConfig::Default());
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Opens the database and listens on 127.0.0.1. Throws std::runtime_error.
    void Start();
    // Stops listening, joins every server thread, closes the database. Idempotent.
    void Stop();
    bool Running() const;

    int Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT"; discovery is BaseUrl() + "/batchlocate/"
    // Discovery base URL for one environment: BaseUrl() + "/" + env; its client
    // key check is that environment's. Empty env: BaseUrl() (any of the game's keys).
    std::string DiscoveryUrl(const std::string& env = "") const;
    // Base URL of a served service ("auth2", "gateway", "gateway2", "pay2").
    std::string ServiceUrl(const std::string& service) const;

    // Fault injection (same operations as the loopback admin endpoint).
    void AddFault(const Fault& fault);
    void ClearFaults();
    void AddBan(const Ban& ban);  // persistent; needs a started sandbox
    void RemoveBan(BanKind kind, const std::string& value);
    void SetVerifyPending(int count);  // next `count` verifications answer "5004"
    // The overload bound and its Retry-After at run time (as the two config members).
    void SetOverload(int max_concurrent_requests, int retry_after_seconds);
    // Requests refused by the bound so far, and those being worked on now.
    std::uint64_t OverloadRefusals() const;
    int RequestsInFlight() const;

    // Requests seen per exact path, faulted ones included.
    std::uint64_t RequestCount(const std::string& path) const;
    std::map<std::string, std::uint64_t> RequestCounts() const;
    void ResetRequestCounts();

    // The sandbox's clock (seconds since 1970-01-01 UTC), for token expiry tests.
    std::int64_t Now() const;
    void SetNow(std::int64_t unix_seconds);
    void AdvanceClock(std::chrono::seconds by);
    void UseSystemClock();
    void SetTokenLifetime(std::chrono::seconds lifetime);

    // The store signing key the sandbox generated (needs a started sandbox, or
    // one started before; throws std::logic_error when a public key was configured).
    TestStoreKey StoreKey() const;
    // Verify purchases with this key from now on (PEM or Base64 DER).
    void SetStorePublicKey(const std::string& key);

    // Inspection for tests (needs a started sandbox).
    std::optional<OrderRecord> FindOrder(const std::string& order_id) const;
    // Every order of an account, oldest first.
    std::vector<OrderRecord> OrdersOf(const std::string& account_id) const;
    std::vector<std::string> BuildReports() const;
    const SandboxConfig& Config() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orb::services
