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
#include "platform/settings/SettingKeys.h"

#include <orb/platform/AtomicFile.h>

namespace ORB {
namespace {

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
    const std::string text = Settings::Instance().Get(SettingKeys::JsonMaxDepth);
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

std::string Settings::Get(const SettingKey& setting) const {
    EnsureFileLoaded();
    const std::string key = setting.key;
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
    if (const char* env = GetEnv(EnvName(key))) return env;
    if (auto it = file_.find(key); it != file_.end()) return it->second;
    return setting.fallback;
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
