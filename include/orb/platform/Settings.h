#pragma once
/// @file
/// Every fixed value of the SDK (discovery URLs, default API domains, chat server,
/// build-config endpoint, fallback anonymous password, CA bundle, the demo console's
/// identity) is a setting: a built-in default, overridden by the JSON settings file
/// (an object of key -> text; path in $ORB_SETTINGS_FILE), overridden by the
/// environment variable "ORB_" + the key in upper case (for example
/// ORB_DISCOVERY_URL_BETA for "discovery_url_beta"), overridden by Set().
#include <map>
#include <mutex>
#include <string>

namespace ORB {

/// A setting's name and its built-in default, declared once: code reads a setting
/// through one of these, so a misspelt key does not compile. A game may declare keys of
/// its own the same way: `ORB::SettingKey{"my_game_server", "https://game.example"}`.
struct SettingKey {
    const char* key;       ///< the name in the settings file, Set() and ORB_ + upper case
    const char* fallback;  ///< the built-in default
};

/// The SDK's settings: built-in defaults, a JSON settings file ($ORB_SETTINGS_FILE),
/// environment variables ORB_ + the key in upper case, and Set() at run time, each
/// overriding the one before. Thread-safe.
class Settings {
  public:
    /// The one instance.
    static Settings& Instance();

    /// The value of the setting: Set(), else the environment, else the settings file,
    /// else the key's default.
    std::string Get(const SettingKey& key) const;
    /// Run-time override (a game or a test); wins over file and environment.
    void Set(const std::string& key, const std::string& value);
    /// Drops a value Set() gave.
    void Unset(const std::string& key);
    /// Reads a settings file (replacing the values of an earlier file); false (and the
    /// old values kept) when it cannot be read or is not a JSON object. The file named
    /// by $ORB_SETTINGS_FILE is read once, at the first Get() or LoadFile().
    bool LoadFile(const std::string& path);

    /// The environment variable name of a key.
    static std::string EnvName(const std::string& key);

  private:
    Settings();
    void EnsureFileLoaded() const;
    mutable std::mutex mutex_;
    mutable std::once_flag fileOnce_;  ///< the $ORB_SETTINGS_FILE read, at the first Get()
    mutable std::map<std::string, std::string> file_;
    std::map<std::string, std::string> overrides_;
};

}  // namespace ORB
