#pragma once
/// @file
/// Reports a build configuration (the SDK modules in use with their versions, and
/// the app's identifiers) to the collection endpoint (setting "build_config_url").
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orb/platform/Json.h>

namespace ORB {

/// One module of the book.
class BuildConfigUpm {
  public:
    /// A module: its name, version text, version number and build time.
    BuildConfigUpm(std::string name, std::string versionName, std::int32_t versionCode,
                   std::int64_t buildTime)
        : name(std::move(name)),
          versionName(std::move(versionName)),
          versionCode(versionCode),
          buildTime(buildTime) {}

    /// The module's name.
    const std::string& Name() const { return name; }
    /// The module's version text.
    const std::string& VersionName() const { return versionName; }
    /// The module's version number.
    std::int32_t VersionCode() const { return versionCode; }
    /// The module's build time.
    std::int64_t BuildTime() const { return buildTime; }
    /// The module's namespace.
    const std::string& NameSpace() const { return nameSpace; }
    /// Sets NameSpace().
    void setNameSpace(std::string value) { nameSpace = std::move(value); }

  private:
    std::string name;
    std::string nameSpace;
    std::string versionName;
    std::int32_t versionCode = 0;
    std::int64_t buildTime = 0;
};

/// What the caller supplies for a report; an empty text is sent as "".
class PostBuildConfig {
  public:
    /// The app's bundle id.
    std::string BundleID;
    /// The app's version.
    std::string ClientVersion;
    /// The device's udid.
    std::string Udid;
    /// The device id.
    std::string DeviceID;
};

/// The posted document. A new record has every field unset (std::nullopt).
class BuildConfigSDKInfo {
  public:
    /// One module of the document.
    class EachSDK {
      public:
        /// A module name and version.
        EachSDK(std::string name, std::string version) : name(std::move(name)), version(std::move(version)) {}
        /// The module's name.
        std::string name;
        /// The module's version.
        std::string version;
        /// Equal when every member is equal.
        bool operator==(const EachSDK& o) const { return name == o.name && version == o.version; }
    };

    /// The members of the posted document, under their JSON names; each property below
    /// reads and writes one of them.
    ///@{
    std::optional<std::string> bundle_id;
    std::optional<std::string> env;
    std::optional<std::string> client_version;
    std::optional<std::string> udid;
    std::optional<std::string> device_id;
    std::optional<std::vector<EachSDK>> sdk;
    ///@}

    /// The property of bundle_id (and so on for the members below).
    ///@{
    const std::optional<std::string>& BundleID() const { return bundle_id; }
    /// Sets BundleID().
    void setBundleID(std::optional<std::string> v) { bundle_id = std::move(v); }
    const std::optional<std::string>& Env() const { return env; }
    /// Sets Env().
    void setEnv(std::optional<std::string> v) { env = std::move(v); }
    const std::optional<std::string>& ClientVersion() const { return client_version; }
    /// Sets ClientVersion().
    void setClientVersion(std::optional<std::string> v) { client_version = std::move(v); }
    const std::optional<std::string>& Udid() const { return udid; }
    /// Sets Udid().
    void setUdid(std::optional<std::string> v) { udid = std::move(v); }
    const std::optional<std::string>& DeviceID() const { return device_id; }
    /// Sets DeviceID().
    void setDeviceID(std::optional<std::string> v) { device_id = std::move(v); }
    const std::optional<std::vector<EachSDK>>& SDK() const { return sdk; }
    /// Sets SDK().
    void setSDK(std::optional<std::vector<EachSDK>> v) { sdk = std::move(v); }
    ///@}

    /// The compact JSON document: every member in field order, unset texts as "",
    /// an unset list as [].
    std::string ToJsonText() const;
};

/// Reports the build configuration to the collection endpoint: a book of the modules
/// in use and one post of it. One process-wide instance; its callback reports once, on
/// the main thread.
class BuildConfigWarder {
  public:
    /// Module name -> module, in the order first recorded.
    using SDKBook = std::vector<std::pair<std::string, BuildConfigUpm>>;
    /// content: the answer's body text (absent for a transport failure); postBuildConfig:
    /// the document sent (absent for the two refusals).
    using PostBuildConfigCallBack = std::function<void(
        bool success, const std::string& message, const std::optional<std::string>& content,
        const std::optional<BuildConfigSDKInfo>& postBuildConfig)>;

    /// Made on first access under a lock, so concurrent first accesses agree.
    static BuildConfigWarder& Instance();

    /// Records a module once: the first record of a name stays. Nothing for an empty
    /// name or an absent record.
    void KeepSDK(const std::string& name, const std::optional<BuildConfigUpm>& buildConfigUpm);
    /// Absent until the first module is recorded.
    const std::optional<SDKBook>& SDKBooks() const { return _sdkBooks; }
    /// The text of the last answer (absent before one, or after a transport failure).
    const std::optional<std::string>& PostSDKResult() const { return _postSDKResult; }
    /// The last document sent.
    const std::optional<BuildConfigSDKInfo>& PostSDKReq() const { return _postSDKReq; }

    /// The book as a document without app fields; every field unset when the book is empty.
    BuildConfigSDKInfo PayOut() const;
    /// Posts the book with the app fields as JSON to the collection endpoint.
    void PostSDKBuild(const std::optional<PostBuildConfig>& postBuildConfig,
                      PostBuildConfigCallBack callBack);

  private:
    BuildConfigWarder() = default;
    BuildConfigSDKInfo MatchSDKEachBooks() const;

    static std::mutex Padlock;
    std::optional<SDKBook> _sdkBooks;
    std::optional<BuildConfigSDKInfo> _postSDKReq;
    std::optional<std::string> _postSDKResult;
};

}  // namespace ORB
