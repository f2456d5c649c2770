#pragma once
/// @file
/// Service discovery: where each of the SDK's services lives, with a fixed fallback
/// URL on the environment's default API domain while discovery has not answered.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/Json.h>

namespace ORB {

/// Service discovery: where each service lives. Init asks the discovery service
/// (retrying every 30 seconds until it answers usably); GetServerUrl turns a service
/// name into a base URL, with a fallback on the environment's default domain.
class Names {
  public:
    /// The environment; the lower-case member names are the environment keys.
    enum class Env : std::int32_t { gold = 0, beta = 1, dev = 2 };

    /// Called once per discovery attempt: true with the reply JSON text when the
    /// answer was usable, false otherwise.
    using NamesInitCallBack = std::function<void(bool success, const std::string& message)>;

    /// "gold", "beta", "dev" (the environment keys); the decimal value for others.
    static std::string EnvName(Env env);

    /// The one instance, created on first use.
    static Names& SharedInstance();

    /// The built-in name of the chat server's entry (a setting, "chat_server_key").
    static std::string chatserver();

    /// The environment of the last Init.
    Env env() const { return env_; }
    /// Sets Env().
    void setEnv(Env env) { env_ = env; }

    /// The game's list with every built-in name it lacks appended (in built-in order);
    /// the built-in list itself when the game set none.
    std::vector<std::string> ServersList();
    /// Stores the list unchanged; std::nullopt goes back to "not set".
    void setServersList(std::optional<std::vector<std::string>> list);

    /// Always 30000 (milliseconds between discovery attempts); the setter changes nothing.
    std::int32_t IntervalTime() const { return _intervalTime; }
    /// Sets IntervalTime().
    void setIntervalTime(std::int32_t) {}

    /// A free text the SDK never reads or writes.
    const std::string& JsonString() const { return jsonString_; }
    /// Sets JsonString().
    void setJsonString(std::string value) { jsonString_ = std::move(value); }

    /// Starts discovery for gameID:gameVersion in env. A failed attempt schedules the
    /// next one 30 s later, for as long as the process runs. Main thread.
    void Init(const std::string& gameID, const std::string& gameVersion, Env env, NamesInitCallBack callBack);

    /// Base URL of a service (no trailing slash unless the discovered path has one);
    /// "https://api.<default domain>/orb/<serverName>" without a usable entry. Never fails.
    std::string GetServerUrl(const std::string& serverName) const;

    /// The chat server's entry; the built-in default entry (tcp, port "7666") when
    /// discovery named none; std::nullopt when the named entry is not an object.
    std::optional<Json> GetChatServer() const;

    /// Discovery base URL of an environment name (https, no trailing slash); an
    /// empty name and "gold" give the gold URL.
    std::string GetNames(const std::string& env) const;

  private:
    Names();
    void HandleDiscoveryBody(const std::string& body, bool& usable);
    std::string DefaultHost(Env env) const;

    Env env_ = Env::gold;
    std::string jsonString_;
    std::int32_t _intervalTime = 30000;
    std::optional<std::vector<std::string>> _serverList;
    std::vector<std::string> _defaultServersList;
    /// The "servers" object of the last usable discovery answer; absent until then
    /// (and when that answer's "servers" was not an object).
    std::optional<Json> _servicesDict;
};

}  // namespace ORB
