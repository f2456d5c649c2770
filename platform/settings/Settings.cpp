// Settings: built-in defaults < settings file < environment < run-time Set().
#include <orb/platform/Settings.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include <orb/platform/Json.h>
#include <orb/platform/Log.h>
#include "platform/ProcessWide.h"

#include <orb/platform/AtomicFile.h>

namespace ORB {
namespace {

// Host names use the reserved ".example" domain: nothing reaches a real service
// until a game or the demo points the SDK somewhere.
const std::map<std::string, std::string>& Defaults() {
    static const auto* defaults = new std::map<std::string, std::string>{
        {"discovery_url_gold", "https://locate.orb.example"},
        {"discovery_url_template", "https://locate-{env}.orb.example"},
        {"default_api_domain_gold", "orb.example"},
        {"default_api_domain_beta", "beta.orb.example"},
        {"default_api_domain_dev", "dev.orb.example"},
        // The discovery answer's key for the chat server entry (31 characters).
        {"chat_server_key", "chat-server.service.orb.example"},
        {"chat_server_address", "chat.orb.example"},
        {"build_config_url", "https://collect.orb.example/beta/sdk"},
        {"anonymous_fallback_password", "580947"},
        {"ca_bundle", ""},
        {"data_dir", ""},
        {"json_max_depth", std::to_string(JsonUtil::kDefaultMaxDepth)},
        // Largest buffered HTTP response body accepted, in bytes (8 MiB).
        {"http_max_response_bytes", "8388608"},
    };
    return *defaults;
}

const char* GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v;
}

enum class FileResult { Loaded, Unreadable, NotAnObject };

FileResult ReadSettingsFile(const std::string& path, std::map<std::string, std::string>& out,
                            std::string& skipped) {
    const std::optional<std::string> text = Platform::ReadWholeFile(path);
    if (!text) return FileResult::Unreadable;
    // The file's own bound is fixed: the setting it may hold is not read yet.
    const Json doc = JsonUtil::Parse(*text, JsonUtil::kDefaultMaxDepth);
    if (!doc.is_object()) return FileResult::NotAnObject;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const Json& v = it.value();
        if (v.is_string() || v.is_number() || v.is_boolean()) {
            // Numbers and booleans are accepted for convenience, as their text.
            out[it.key()] = v.is_boolean() ? (v.get<bool>() ? "true" : "false") : JsonUtil::ToText(v);
        } else {
            if (!skipped.empty()) skipped += ", ";
            skipped += it.key();
        }
    }
    return FileResult::Loaded;
}

// The JSON reader's nesting bound; anything but a positive number keeps the default.
std::size_t JsonDepthSetting() {
    const std::string text = Settings::Instance().Get("json_max_depth");
    std::size_t depth = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), depth);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return 0;
    return depth;
}

}  // namespace

Settings& Settings::Instance() {
    // Never destroyed: timer and HTTP threads may read settings while the process exits.
    static Platform::Internal::ProcessWide<Settings> instance([] { return new Settings(); });
    return instance.Get();
}

Settings::Settings() {
    JsonUtil::SetMaxDepthSource(&JsonDepthSetting);
}

std::string Settings::EnvName(const std::string& key) {
    std::string name = "ORB_";
    for (const char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

void Settings::EnsureFileLoaded() const {
    // Other threads asking meanwhile wait here until the file is in. Logging happens
    // only after the once-block: the log's host may itself read settings.
    std::string warning;
    std::call_once(fileOnce_, [&] {
        const char* path = GetEnv("ORB_SETTINGS_FILE");
        if (path == nullptr || *path == '\0') return;
        std::map<std::string, std::string> values;
        std::string skipped;
        if (ReadSettingsFile(path, values, skipped) != FileResult::Loaded) {
            warning = std::string("Settings: ignoring the settings file ") + path +
                      " (missing or not a JSON object); built-in values stay in use";
            return;
        }
        if (!skipped.empty())
            warning = std::string("Settings: ignoring non-text values in ") + path + ": " + skipped;
        std::lock_guard<std::mutex> lock(mutex_);
        file_ = std::move(values);
    });
    if (!warning.empty()) Log::Warning(warning);
}

bool Settings::LoadFile(const std::string& path) {
    EnsureFileLoaded();  // so that the environment's file never replaces this one later
    std::map<std::string, std::string> values;
    std::string skipped;
    if (ReadSettingsFile(path, values, skipped) != FileResult::Loaded) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file_ = std::move(values);
    }
    if (!skipped.empty()) Log::Warning("Settings: ignoring non-text values in " + path + ": " + skipped);
    return true;
}

std::string Settings::Get(const std::string& key) const {
    return Get(key, std::string());
}

std::string Settings::Get(const std::string& key, const std::string& fallback) const {
    EnsureFileLoaded();
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
    if (const char* env = GetEnv(EnvName(key))) return env;
    if (auto it = file_.find(key); it != file_.end()) return it->second;
    const auto& defaults = Defaults();
    if (auto it = defaults.find(key); it != defaults.end()) return it->second;
    return fallback;
}

void Settings::Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_[key] = value;
}

void Settings::Unset(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_.erase(key);
}

}  // namespace ORB
