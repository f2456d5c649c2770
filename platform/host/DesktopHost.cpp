// The desktop host: files under one data folder, log lines to stderr.
#include <orb/platform/Host.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Json.h>
#include <orb/platform/Log.h>
#include <orb/platform/Settings.h>

#include "platform/Hex.h"
#include "platform/settings/SettingKeys.h"

namespace ORB::Platform {
namespace {

constexpr const char* kPrefsFile = "prefs.json";
constexpr const char* kDeviceIdFile = "device_id";

// The running program's file name, made safe as one folder name.
std::string ProgramName() {
    std::string name;
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        name.assign(exe, static_cast<std::size_t>(n));
        // A program replaced while running reads back as "<path> (deleted)".
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() &&
            name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.erase(name.size() - deleted.size());
        name.erase(0, name.find_last_of('/') + 1);
    }
    if (name.empty() && program_invocation_short_name != nullptr) name = program_invocation_short_name;
    for (auto& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain) c = '_';
    }
    if (name.empty() || name == "." || name == "..") name = "program";
    return name;
}

// Each program keeps its own folder: two games on one desktop must not share the
// remembered login, the device id or the order list.
std::string DefaultDataDir() {
    std::string dir = Settings::Instance().Get(SettingKeys::DataDir);
    if (!dir.empty()) return dir;
    const std::string program = ProgramName();
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/orb/" + program;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::string(home) + "/.local/share/orb/" + program;
    return "/tmp/orb-" + std::to_string(::getuid()) + "/" + program;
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
    return HexLower(raw);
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
    bool prefsReadOnly = false;  // the file exists but could not be read, or not moved aside
    Json prefs = Json::object();

    std::mutex idMutex;
    std::string deviceId;

    std::mutex logMutex;
};

namespace {

// A failed save keeps the entries dirty so that the next save tries again.
FileWriter::Done PrefsSaved(std::weak_ptr<DesktopHost::Impl> weak) {
    return [weak](bool ok, const std::string& error) {
        if (ok) return;
        ORB::Log::Error("DesktopHost: cannot save the preferences: " + error);
        if (auto impl = weak.lock()) {
            std::lock_guard<std::mutex> lock(impl->prefsMutex);
            impl->prefsDirty = true;
        }
    };
}

// The preferences as text; "" (logged) when they cannot be written.
std::string PrefsText(const Json& prefs) {
    try {
        return JsonUtil::Write(prefs);
    } catch (const JsonError& e) {
        ORB::Log::Error(std::string("DesktopHost: cannot save the preferences: ") + e.what());
        return std::string();
    }
}

}  // namespace

DesktopHost::DesktopHost(std::string dataDir) : impl_(std::make_shared<Impl>()) {
    // Nothing is read here: the host may be created while the log or the settings are
    // being set up, so the folder is resolved at first use.
    impl_->dataDir = StripTrailingSlashes(std::move(dataDir));
}

DesktopHost::~DesktopHost() {
    std::string path;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(impl_->prefsMutex);
        // Best effort on the way out: unsaved entries should not be lost with the host.
        // A file this run could not read is never replaced, not even here.
        if (impl_->prefsLoaded && impl_->prefsDirty && !impl_->prefsReadOnly) {
            std::lock_guard<std::mutex> pathLock(impl_->pathMutex);
            if (!impl_->dataDir.empty()) path = impl_->dataDir + "/" + kPrefsFile;
            text = PrefsText(impl_->prefs);
        }
    }
    if (!path.empty() && !text.empty()) FileWriter::Write(path, std::move(text), PrefsSaved(impl_));
    // What this host queued lands before it is gone (a new host may read it next).
    FileWriter::Flush();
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

// What the first read of prefs.json found. A file that exists but does not parse is
// moved aside (kept for the player or support) before anything new takes its name; one
// that cannot be read, or cannot be moved, is never written.
enum class PrefsLoad { Loaded, MovedAside, Stuck, Unreadable };

struct PrefsLoadResult {
    PrefsLoad load = PrefsLoad::Loaded;
    std::string detail;  // the aside name, or why not
};

PrefsLoadResult LoadPrefs(const std::string& path, Json& prefs) {
    PrefsLoadResult result;
    const FileContent file = ReadFile(path);
    if (file.status == ReadStatus::Missing) return result;  // no file yet
    if (file.status == ReadStatus::Failed) {
        result.load = PrefsLoad::Unreadable;
        result.detail = file.error;
        return result;
    }
    Json doc = JsonUtil::Parse(file.content);
    if (!doc.is_object()) {
        std::string error;
        result.detail = MoveAside(path, &error);
        result.load = result.detail.empty() ? PrefsLoad::Stuck : PrefsLoad::MovedAside;
        if (result.detail.empty()) result.detail = error;
        return result;
    }
    Json clean = Json::object();
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.value().is_string()) clean[it.key()] = it.value();
    prefs = std::move(clean);
    return result;
}

// Runs body(prefs, dirty) under the store's lock, loading prefs.json on first use.
template <class ImplT, class Body>
void WithPrefs(ImplT& impl, const std::string& prefsPath, Body&& body) {
    PrefsLoadResult loaded;
    bool firstUse = false;
    {
        std::lock_guard<std::mutex> lock(impl.prefsMutex);
        firstUse = !impl.prefsLoaded;
    }
    // Writes still queued for this folder (say, by a host that was just closed) land
    // before the first read; waited for outside the lock that completions take.
    if (firstUse) FileWriter::Flush();
    {
        std::lock_guard<std::mutex> lock(impl.prefsMutex);
        if (!impl.prefsLoaded) {
            loaded = LoadPrefs(prefsPath, impl.prefs);
            // A file that exists but cannot be read may still hold the player's
            // preferences: never replace it with what this run knows.
            impl.prefsReadOnly = loaded.load == PrefsLoad::Unreadable || loaded.load == PrefsLoad::Stuck;
            impl.prefsLoaded = true;
        }
        body(impl.prefs, impl.prefsDirty);
    }
    switch (loaded.load) {
        case PrefsLoad::Loaded:
            break;
        case PrefsLoad::MovedAside:
            ORB::Log::Warning("DesktopHost: " + prefsPath + " is damaged; moved it aside to " +
                              loaded.detail + "; starting with no preferences");
            break;
        case PrefsLoad::Stuck:
            ORB::Log::Error("DesktopHost: " + prefsPath + " is damaged and cannot be moved aside (" +
                            loaded.detail + "); preferences are kept in memory only");
            break;
        case PrefsLoad::Unreadable:
            ORB::Log::Error("DesktopHost: cannot read " + prefsPath + " (" + loaded.detail +
                            "); preferences are kept in memory only");
            break;
    }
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
    std::string text;
    WithPrefs(*impl_, path, [&](Json& prefs, bool& dirty) {
        if (!dirty || impl_->prefsReadOnly) return;
        text = PrefsText(prefs);
        if (!text.empty()) dirty = false;
    });
    // The fsync runs on the writer thread; the frame goes on.
    if (!text.empty()) FileWriter::Write(path, std::move(text), PrefsSaved(impl_));
}

std::string DesktopHost::DeviceUniqueIdentifier() {
    const std::string path = PersistentDataPath() + "/" + kDeviceIdFile;
    std::string problem;  // logged once: the id is then kept for this run only
    std::string aside;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(impl_->idMutex);
        if (!impl_->deviceId.empty()) return impl_->deviceId;
    }
    FileWriter::Flush();  // an id another host just queued lands first
    {
        std::lock_guard<std::mutex> lock(impl_->idMutex);
        if (!impl_->deviceId.empty()) return impl_->deviceId;
        const FileContent stored = ReadFile(path);
        bool mayCreate = true;
        if (stored.status == ReadStatus::Ok) {
            if (PlausibleDeviceId(TrimLine(stored.content))) {
                impl_->deviceId = TrimLine(stored.content);
                return impl_->deviceId;
            }
            std::string error;
            aside = MoveAside(path, &error);
            if (aside.empty()) {
                mayCreate = false;
                problem = path + " is damaged and cannot be moved aside (" + error + ")";
            }
        } else if (stored.status == ReadStatus::Failed) {
            mayCreate = false;
            problem = "cannot read " + path + " (" + stored.error + ")";
        }
        id = RandomHex(16);
        if (mayCreate) {
            std::string error;
            // Claimed at once (the first of several hosts or processes wins), made
            // durable on the writer thread.
            if (CreateFileExclusively(path, id + "\n", &error, false)) {
                FileWriter::Write(path, id + "\n", [](bool ok, const std::string& why) {
                    if (!ok) ORB::Log::Error("DesktopHost: cannot store the device id: " + why);
                });
            } else if (const FileContent again = ReadFile(path);
                       again.status == ReadStatus::Ok && PlausibleDeviceId(TrimLine(again.content))) {
                id = TrimLine(again.content);  // another host or process wrote it first
            } else {
                problem = "cannot store " + path + " (" + error + ")";
            }
        }
        impl_->deviceId = id;
    }
    if (!aside.empty())
        ORB::Log::Warning("DesktopHost: " + path + " is damaged; moved it aside to " + aside +
                          "; a new device id is used");
    if (!problem.empty())
        ORB::Log::Error("DesktopHost: " + problem + "; the device id is kept for this run only");
    return id;
}

}  // namespace ORB::Platform
