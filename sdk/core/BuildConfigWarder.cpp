/*
 * Collects the name and version of each SDK module and posts them, with app and device details, as
 * one JSON document. Modules are recorded by KeepSDK; PayOut hands out the list on its own, while
 * PostSDKBuild completes it from the given config and the app identity and sends it through Http2.
 * The last request and the last response content stay in the single instance, so a later post
 * replaces them.
 */
#include <orb/core/BuildConfigWarder.h>

#include <orb/core/Http2.h>
#include <orb/core/Names.h>
#include <orb/core/StringMap.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Settings.h>
#include "platform/Callbacks.h"
#include "platform/ProcessWide.h"
#include "platform/settings/SettingKeys.h"

namespace ORB {

// Absent optionals are written as "" and an absent module list as [], so the document has the same
// keys whatever is filled in.
std::string BuildConfigSDKInfo::ToJsonText() const {
    Json doc = Json::object();
    doc["bundle_id"] = bundle_id.value_or("");
    doc["env"] = env.value_or("");
    doc["client_version"] = client_version.value_or("");
    doc["udid"] = udid.value_or("");
    doc["device_id"] = device_id.value_or("");
    Json modules = Json::array();
    if (sdk) {
        for (const auto& each : *sdk) {
            Json entry = Json::object();
            entry["name"] = each.name;
            entry["version"] = each.version;
            modules.push_back(std::move(entry));
        }
    }
    doc["sdk"] = std::move(modules);
    return JsonUtil::Write(doc);
}

std::mutex BuildConfigWarder::Padlock;

BuildConfigWarder& BuildConfigWarder::Instance() {
    static Platform::Internal::ProcessWide<BuildConfigWarder> instance(
        [] { return new BuildConfigWarder(); });
    return instance.Get();
}

void BuildConfigWarder::KeepSDK(const std::string& name,
                                const std::optional<BuildConfigUpm>& buildConfigUpm) {
    // Without a name or version data there is nothing to report, so the call is ignored.
    if (!buildConfigUpm || name.empty()) return;
    if (!_sdkBooks) _sdkBooks.emplace();
    // The first entry for a name wins: keeping "a" again with another version changes nothing. The
    // scan also preserves the order of registration.
    for (const auto& entry : *_sdkBooks)
        if (entry.first == name) return;
    _sdkBooks->emplace_back(name, *buildConfigUpm);
}

BuildConfigSDKInfo BuildConfigWarder::MatchSDKEachBooks() const {
    BuildConfigSDKInfo info;
    // The list is engaged even when no module is recorded, unlike in the default-constructed info
    // that PayOut returns for empty books.
    info.sdk.emplace();
    if (_sdkBooks)
        for (const auto& entry : *_sdkBooks) info.sdk->emplace_back(entry.first, entry.second.VersionName());
    return info;
}

BuildConfigSDKInfo BuildConfigWarder::PayOut() const {
    if (_sdkBooks && !_sdkBooks->empty()) return MatchSDKEachBooks();
    return BuildConfigSDKInfo();
}

void BuildConfigWarder::PostSDKBuild(const std::optional<PostBuildConfig>& postBuildConfig,
                                     PostBuildConfigCallBack callBack) {
    // Both early failures reach the callback before this function returns, with no request sent
    // and _postSDKReq left as it was.
    if (!postBuildConfig) {
        Platform::CallIfSet(callBack, false, "postBuildConfig is empty", std::string(), std::nullopt);
        return;
    }
    if (!_sdkBooks || _sdkBooks->empty()) {
        Platform::CallIfSet(callBack, false, "no sdk books", std::string(), std::nullopt);
        return;
    }
    BuildConfigSDKInfo doc = MatchSDKEachBooks();
    doc.bundle_id = postBuildConfig->BundleID;
    // Init(info, ...) keeps the environment in the app identity; only the other Init
    // form sets the manager's own Env.
    const auto appInfo = V3SDKManager::Manager().appInfo();
    doc.env = Names::EnvName(appInfo ? appInfo->Env : V3SDKManager::Manager().Env);
    doc.client_version = postBuildConfig->ClientVersion;
    doc.udid = postBuildConfig->Udid;
    doc.device_id = postBuildConfig->DeviceID;
    // Stored before sending, because Http2 may run the callback inside Post, as it does for a URL
    // it rejects.
    _postSDKReq = doc;

    // The string overload sends the JSON as the raw body. The lambda holds its own copies of
    // callBack and doc, since the locals are gone when a later completion runs, and looks the
    // instance up again instead of capturing this. Content is stored on failure too: a failed
    // status keeps its body, a transport failure clears the earlier result.
    Http2::Post(
        Settings::Instance().Get(SettingKeys::BuildConfigUrl), doc.ToJsonText(),
        [callBack, doc](bool success, const std::string& message, const std::optional<std::string>& content) {
            BuildConfigWarder& self = Instance();
            self._postSDKResult = content;
            Platform::CallIfSet(callBack, success, message, self._postSDKResult, doc);
        },
        StringMap());
}

}  // namespace ORB
