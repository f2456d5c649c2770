#pragma once
/// @file
/// The facilities a game engine gives the SDK. A game plugs its own host in with
/// SetHost(); the desktop host is the default.
#include <memory>
#include <string>

namespace ORB::Platform {

/// Log levels.
enum class LogLevel { Info, Warning, Error };

/// What the game's engine provides: log sink, preferences, data folder, device id. A
/// game installs its own with SetHost(); the desktop host is the default.
class Host {
  public:
    virtual ~Host() = default;

    /// One finished log line (no trailing line feed).
    virtual void Log(LogLevel level, const std::string& line) = 0;

    /// Key-value preference store for texts. SavePreferences() hands the entries to the
    /// device-file writer; they are durable once it has written them (Engine::Quit()
    /// waits for that).
    virtual bool HasPreference(const std::string& key) = 0;
    /// The preference under key, or fallback.
    virtual std::string GetPreference(const std::string& key, const std::string& fallback = "") = 0;
    /// Stores a preference.
    virtual void SetPreference(const std::string& key, const std::string& value) = 0;
    /// Removes a preference.
    virtual void DeletePreference(const std::string& key) = 0;
    /// Writes the preferences to the device.
    virtual void SavePreferences() = 0;

    /// Folder the SDK keeps its files in; exists when returned; no trailing slash.
    virtual std::string PersistentDataPath() = 0;
    /// Stable identifier of this device (persisted across runs; the desktop host keeps
    /// 32 random hex digits in "device_id").
    virtual std::string DeviceUniqueIdentifier() = 0;

    /// Folder of the system's CA certificates (one PEM certificate per file, whatever the
    /// files are named) that HTTPS trusts when the setting "ca_bundle" is empty. Empty:
    /// libcurl's own default store (the desktop's).
    virtual std::string SystemCaFolder() { return ""; }
};

/// Files under one folder: preferences in "prefs.json", the device id in "device_id",
/// log lines to stderr. The folder is the setting "data_dir", else one per program:
/// `$XDG_DATA_HOME/orb/PROGRAM`, else `~/.local/share/orb/PROGRAM` (PROGRAM: the program file's name).
/// Saves run on the device-file writer thread (FileWriter). A file that exists but
/// does not parse is moved aside (logged) before a new one takes its name; one that
/// cannot be read is never written (its entries live in memory for the run).
class DesktopHost : public Host {
  public:
    /// A host on dataDir ("" for the default data folder).
    explicit DesktopHost(std::string dataDir = "");
    ~DesktopHost() override;

    void Log(LogLevel level, const std::string& line) override;
    bool HasPreference(const std::string& key) override;
    /// Host::GetPreference.
    std::string GetPreference(const std::string& key, const std::string& fallback = "") override;
    /// Host::SetPreference.
    void SetPreference(const std::string& key, const std::string& value) override;
    /// Host::DeletePreference.
    void DeletePreference(const std::string& key) override;
    /// Host::SavePreferences: atomically, to the data folder.
    void SavePreferences() override;
    std::string PersistentDataPath() override;
    std::string DeviceUniqueIdentifier() override;

    struct Impl;  ///< shared with the completions of its queued writes

  private:
    std::string PrefsPath();
    std::shared_ptr<Impl> impl_;
};

/// The current host; a DesktopHost is created on first use when none was set.
/// Thread-safe. A host replaced by SetHost() is kept alive, so a reference from
/// GetHost() never dangles.
Host& GetHost();
/// The same, shared (for code that installs a host for a while and puts the old one back).
std::shared_ptr<Host> CurrentHost();
/// nullptr goes back to a fresh DesktopHost at the next GetHost().
void SetHost(std::shared_ptr<Host> host);
/// Whether a host was set (the game's or the Android host) rather than the default one.
bool HostInstalled();

}  // namespace ORB::Platform
