// The desktop host: files under one data folder, log lines to stderr.
#include <orb/platform/Host.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include <orb/core/Json.h>
#include <orb/platform/Log.h>
#include <orb/platform/Settings.h>

#include "platform/host/AtomicFile.h"

namespace ORB::Platform {
namespace {

constexpr const char* kPrefsFile = "prefs.json";
constexpr const char* kDeviceIdFile = "device_id";

std::string DefaultDataDir() {
    std::string dir = Settings::Instance().Get("data_dir");
    if (!dir.empty()) return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/orb";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::string(home) + "/.local/share/orb";
    return "/tmp/orb-" + std::to_string(::getuid());
}

std::string StripTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string RandomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < bytes) {
        std::random_device rd;
        for (; got < bytes; ++got) raw[got] = static_cast<char>(rd() & 0xFF);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// A stored id is used as it is when it looks like one we wrote (or a game migrated).
bool PlausibleDeviceId(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (const char c : id)
        if (c < 33 || c > 126) return false;
    return true;
}

std::string TrimLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

const char* LevelPrefix(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "[Info] ";
        case LogLevel::Warning:
            return "[Warning] ";
        case LogLevel::Error:
            return "[Error] ";
    }
    return "";
}

}  // namespace

struct DesktopHost::Impl {
    std::mutex pathMutex;
    std::string dataDir;  // resolved on first use
    bool dirReady = false;

    std::mutex prefsMutex;
    bool prefsLoaded = false;
    bool prefsDirty = false;
    bool prefsReadOnly = false;  // the file exists but could not be read
    Json prefs = Json::object();

    std::mutex idMutex;
    std::string deviceId;

    std::mutex logMutex;
};

DesktopHost::DesktopHost(std::string dataDir) : impl_(std::make_unique<Impl>()) {
    // Nothing is read here: the host may be created while the log or the settings are
    // being set up, so the folder is resolved at first use.
    impl_->dataDir = StripTrailingSlashes(std::move(dataDir));
}

DesktopHost::~DesktopHost() {
    std::lock_guard<std::mutex> lock(impl_->prefsMutex);
    if (impl_->prefsDirty) {
        // Best effort on the way out: unsaved entries should not be lost with the host.
        const std::string dir = impl_->dataDir;
        if (!dir.empty()) WriteFileAtomically(dir + "/" + kPrefsFile, JsonUtil::Write(impl_->prefs));
    }
}

void DesktopHost::Log(LogLevel level, const std::string& line) {
    std::string text = LevelPrefix(level);
    text += line;
    text += '\n';
    std::lock_guard<std::mutex> lock(impl_->logMutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string DesktopHost::PersistentDataPath() {
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(impl_->pathMutex);
        if (impl_->dirReady) return impl_->dataDir;
        dir = impl_->dataDir;
    }
    // Settings are read outside the lock (reading them may log through this host).
    if (dir.empty()) dir = StripTrailingSlashes(DefaultDataDir());
    const bool ok = EnsureDirectory(dir);
    {
        std::lock_guard<std::mutex> lock(impl_->pathMutex);
        impl_->dataDir = dir;
        impl_->dirReady = ok;
    }
    if (!ok) ORB::Log::Error("DesktopHost: cannot create the data folder " + dir);
    return dir;
}

namespace {
// Reads prefs.json into prefs once; a damaged file starts an empty store (and says so).
enum class PrefsLoad { Loaded, Damaged, Unreadable };

PrefsLoad LoadPrefs(const std::string& path, Json& prefs) {
    const FileContent file = ReadFile(path);
    if (file.status == ReadStatus::Missing) return PrefsLoad::Loaded;  // no file yet
    if (file.status == ReadStatus::Failed) return PrefsLoad::Unreadable;
    Json doc = JsonUtil::Parse(file.content);
    if (!doc.is_object()) return PrefsLoad::Damaged;
    Json clean = Json::object();
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.value().is_string()) clean[it.key()] = it.value();
    prefs = std::move(clean);
    return PrefsLoad::Loaded;
}
}  // namespace

namespace {
// Runs body(prefs, dirty) under the store's lock, loading prefs.json on first use.
template <class ImplT, class Body>
void WithPrefs(ImplT& impl, const std::string& prefsPath, Body&& body) {
    PrefsLoad load = PrefsLoad::Loaded;
    {
        std::lock_guard<std::mutex> lock(impl.prefsMutex);
        if (!impl.prefsLoaded) {
            load = LoadPrefs(prefsPath, impl.prefs);
            // A file that exists but cannot be read may still hold the player's
            // preferences: never replace it with what this run knows.
            impl.prefsReadOnly = load == PrefsLoad::Unreadable;
            impl.prefsLoaded = true;
        }
        body(impl.prefs, impl.prefsDirty);
    }
    if (load == PrefsLoad::Damaged)
        ORB::Log::Warning("DesktopHost: " + prefsPath + " is damaged; starting with no preferences");
    if (load == PrefsLoad::Unreadable)
        ORB::Log::Error("DesktopHost: cannot read " + prefsPath + "; preferences are kept in memory only");
}
}  // namespace

std::string DesktopHost::PrefsPath() {
    return PersistentDataPath() + "/" + kPrefsFile;
}

bool DesktopHost::HasPreference(const std::string& key) {
    bool has = false;
    WithPrefs(*impl_, PrefsPath(), [&](Json& prefs, bool&) { has = prefs.contains(key); });
    return has;
}

std::string DesktopHost::GetPreference(const std::string& key, const std::string& fallback) {
    std::string value = fallback;
    WithPrefs(*impl_, PrefsPath(), [&](Json& prefs, bool&) {
        if (auto it = prefs.find(key); it != prefs.end()) value = it->template get<std::string>();
    });
    return value;
}

void DesktopHost::SetPreference(const std::string& key, const std::string& value) {
    WithPrefs(*impl_, PrefsPath(), [&](Json& prefs, bool& dirty) {
        prefs[key] = value;
        dirty = true;
    });
}

void DesktopHost::DeletePreference(const std::string& key) {
    WithPrefs(*impl_, PrefsPath(), [&](Json& prefs, bool& dirty) {
        if (prefs.erase(key) > 0) dirty = true;
    });
}

void DesktopHost::SavePreferences() {
    const std::string path = PrefsPath();
    std::string error;
    bool failed = false;
    WithPrefs(*impl_, path, [&](Json& prefs, bool& dirty) {
        if (!dirty || impl_->prefsReadOnly) return;
        if (WriteFileAtomically(path, JsonUtil::Write(prefs), &error))
            dirty = false;
        else
            failed = true;
    });
    if (failed) ORB::Log::Error("DesktopHost: cannot save the preferences: " + error);
}

std::string DesktopHost::DeviceUniqueIdentifier() {
    const std::string path = PersistentDataPath() + "/" + kDeviceIdFile;
    std::string error;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(impl_->idMutex);
        if (!impl_->deviceId.empty()) return impl_->deviceId;
        if (auto stored = ReadWholeFile(path); stored && PlausibleDeviceId(TrimLine(*stored))) {
            impl_->deviceId = TrimLine(*stored);
            return impl_->deviceId;
        }
        const std::string fresh = RandomHex(16);
        if (CreateFileExclusively(path, fresh + "\n", &error)) {
            id = fresh;
            error.clear();
        } else if (auto again = ReadWholeFile(path); again && PlausibleDeviceId(TrimLine(*again))) {
            id = TrimLine(*again);  // another host or process wrote it first
            error.clear();
        } else {
            // An unusable file: replace it so that the id survives the run.
            id = fresh;
            if (WriteFileAtomically(path, fresh + "\n", &error)) error.clear();
        }
        impl_->deviceId = id;
    }
    if (!error.empty()) ORB::Log::Error("DesktopHost: cannot store the device id: " + error);
    return id;
}

}  // namespace ORB::Platform
