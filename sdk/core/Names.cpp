/*
 * Asks a discovery service where the backend services live and turns its answer into base URLs.
 * Init builds the discovery URL from the environment and posts the client id with the service
 * list; the completion stores the "servers" object that GetServerUrl and GetChatServer read later.
 * An unusable answer schedules another Init after a randomized wait, so attempts go on until one
 * is usable. Before that, and for services the answer does not list, lookups fall back to
 * addresses built from the settings.
 */
#include <orb/core/Names.h>

#include <orb/core/SDKAppInfo.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include <orb/core/Http2.h>
#include <orb/core/StringMap.h>
#include <orb/core/ThreadManager.h>
#include <orb/platform/Log.h>
#include <orb/platform/Settings.h>
#include <orb/platform/Timers.h>
#include <orb/platform/UrlEncoding.h>

#include "platform/ProcessWide.h"
#include "platform/settings/SettingKeys.h"
#include "sdk/core/ErrorText.h"
#include "sdk/core/Http2Internal.h"
#include "sdk/core/RetryPolicy.h"
#include "sdk/core/UserAgent.h"

namespace ORB {
namespace {

// The separator goes before each item but the first, so {"auth2", "chat"} gives "auth2,chat", one
// item stands alone and an empty list gives "".
std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// Strips all slashes at the end, not just one, because Init appends a path that starts with its
// own slash: "host//" becomes "host".
std::string WithoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// A composed URL this short cannot name a host ("https://" alone has 8 characters).
constexpr std::size_t kShortestUsableUrl = 10;

}  // namespace

std::string Names::EnvName(Env env) {
    switch (env) {
        case Env::gold:
            return "gold";
        case Env::beta:
            return "beta";
        case Env::dev:
            return "dev";
    }
    // A value outside the named ones becomes its decimal number, for example "7", which GetNames
    // then puts into the URL template.
    return std::to_string(static_cast<std::int32_t>(env));
}

Names& Names::SharedInstance() {
    // Never destroyed: a pending retry may still reach it while the process exits.
    static Platform::Internal::ProcessWide<Names> instance([] { return new Names(); });
    return instance.Get();
}

std::string Names::chatserver() {
    return Settings::Instance().Get(SettingKeys::ChatServerKey);
}

// The chat server's name is read from the settings once, while this list is built. GetChatServer
// reads the setting again at each call, so a later change of it reaches the lookup but not this
// list.
Names::Names()
    : _defaultServersList{"auth2",      "chat", "translate",  "gateway",    "gateway2", "message",
                          "fileserver", "pay2", chatserver(), "mailserver", "chat2"} {
    // Discovery is normally the SDK's first request: it carries the User-Agent too.
    Core::InstallUserAgentProvider();
}

// With no list set, the defaults are stored and returned. A list given to setServersList keeps its
// order and gets the defaults it lacks at its end. The merged result is stored, so calling again
// adds nothing.
std::vector<std::string> Names::ServersList() {
    if (!_serverList) {
        _serverList = _defaultServersList;
        return *_serverList;
    }
    for (const auto& name : _defaultServersList) {
        if (std::find(_serverList->begin(), _serverList->end(), name) == _serverList->end())
            _serverList->push_back(name);
    }
    return *_serverList;
}

// Passing std::nullopt brings the plain defaults back at the next ServersList call. The new list
// takes effect with the next Init; a request already sent keeps the old one.
void Names::setServersList(std::optional<std::vector<std::string>> list) {
    _serverList = std::move(list);
}

// An empty name counts as gold. Beta and dev use their own setting when it is filled and otherwise
// drop through to the template, like any other name.
std::string Names::GetNames(const std::string& env) const {
    Settings& settings = Settings::Instance();
    if (env.empty() || env == "gold")
        return WithoutTrailingSlash(settings.Get(SettingKeys::DiscoveryUrlGold));
    // Only the known environments have a URL setting of their own; any other name
    // goes through the template (so a name can never pick an unrelated setting).
    if (env == "beta" || env == "dev") {
        const std::string own =
            settings.Get(env == "beta" ? SettingKeys::DiscoveryUrlBeta : SettingKeys::DiscoveryUrlDev);
        if (!own.empty()) return WithoutTrailingSlash(own);
    }
    std::string url = settings.Get(SettingKeys::DiscoveryUrlTemplate);
    const std::string marker = "{env}";
    const auto at = url.find(marker);
    // Only the first marker is replaced: "names-{env}" with "7" gives "names-7". A template
    // without the marker is used unchanged, so all environments that reach it share one URL.
    if (at != std::string::npos) url.replace(at, marker.size(), env);
    return WithoutTrailingSlash(url);
}

std::string Names::DefaultHost(Env env) const {
    switch (env) {
        case Env::gold:
            return Settings::Instance().Get(SettingKeys::DefaultApiDomainGold);
        case Env::beta:
            return Settings::Instance().Get(SettingKeys::DefaultApiDomainBeta);
        case Env::dev:
            return Settings::Instance().Get(SettingKeys::DefaultApiDomainDev);
    }
    return "";
}

void Names::Init(const std::string& gameID, const std::string& gameVersion, Env env,
                 NamesInitCallBack callBack) {
    // Stored before the request goes out, because GetServerUrl picks its fallback host by it while
    // discovery is still pending.
    env_ = env;
    const std::string clientId = MakeClientId(gameID, gameVersion);
    const std::string url =
        GetNames(EnvName(env)) + "/batchlocate/?client_id=" + EncodeQueryComponent(clientId);

    StringMap form;
    form.Set("client_id", clientId);
    form.Set("services", Join(ServersList(), ","));
    form.Set("user", "game:mytype");

    // The completion holds copies of the arguments, since it may run after Init has returned and
    // must be able to start the same attempt again.
    Internal::PostForOutcome(
        url, form, [gameID, gameVersion, env, callBack](const Internal::TextOutcome& outcome) {
            Names& self = Names::SharedInstance();
            std::string reply;
            bool usable = false;
            if (outcome.success) {
                // After a successful request the game gets a JSON text with the message and the
                // body; after a failed one, the bare message. A request can succeed with a body
                // that is no use, and then the JSON text comes with false.
                Json replyObject = Json::object();
                replyObject["message"] = outcome.message;
                replyObject["data"] = outcome.content.value_or("");
                reply = JsonUtil::Write(replyObject);
                self.HandleDiscoveryBody(outcome.content.value_or(""), usable);
            } else {
                reply = outcome.message;
            }
            if (!usable) {
                // _intervalTime is the mean; each game draws its own wait, and a service
                // that said when to come back is not asked before then.
                std::optional<std::chrono::milliseconds> asked;
                if (outcome.retryAfter) asked = *outcome.retryAfter;
                // Two separate draws are used, one for the schedule and one for the spread above
                // Retry-After. With 27 s scheduled and 60 s asked for, the wait lands between 60
                // and 72 s.
                const auto scheduled = Core::Retry::DiscoveryRetry(Core::Retry::NextDraw());
                const auto wait = Core::Retry::AtLeastRetryAfter(scheduled, asked, Core::Retry::NextDraw());
                // The wait runs on the timer thread; the new attempt itself runs on the
                // main thread like the first one.
                Platform::RunDelayed(wait, [gameID, gameVersion, env, callBack] {
                    ThreadManager::RunInMainThread([gameID, gameVersion, env, callBack] {
                        try {
                            Names::SharedInstance().Init(gameID, gameVersion, env, callBack);
                        } catch (...) {
                            // A failing retry start must not end the retries' host thread;
                            // the next frame goes on.
                        }
                    });
                });
            }
            // The next attempt is already scheduled here, so an error in the callback cannot cost
            // it. The callback runs once per finished attempt, so a game may see false several
            // times before true.
            if (!callBack) return;
            try {
                callBack(usable, reply);
            } catch (const std::exception& e) {
                // Keep the HTTP pump clean: a game callback's error stops here.
                Log::Error("Names : discovery callback failed: " + Core::ErrorText(e));
            } catch (...) {
                Log::Error("Names : discovery callback failed: " + Core::UnknownErrorText());
            }
        });
}

// A body that is not an object, or has no "servers", leaves the earlier answer in place and usable
// as it was, which makes Init's completion try again.
void Names::HandleDiscoveryBody(const std::string& body, bool& usable) {
    const Json answer = JsonUtil::Parse(body);
    if (!answer.is_object()) return;
    const auto servers = answer.find("servers");
    if (servers == answer.end()) return;
    // A "servers" member that is not an object still counts as an answer: the stored table is
    // dropped, lookups use their fallbacks and no retry follows.
    if (servers->is_object())
        _servicesDict = *servers;
    else
        _servicesDict.reset();
    usable = true;
}

// Joins schema, host, port and path of the stored entry; a missing member counts as empty text.
// Port "443" is left out, while "8443" is appended as ":8443".
std::string Names::GetServerUrl(const std::string& serverName) const {
    std::string url;
    if (_servicesDict && _servicesDict->contains(serverName)) {
        try {
            const Json& entry = _servicesDict->at(serverName);
            // Caught below, so a malformed entry ends at the same fallback as a service that is
            // not listed.
            if (!entry.is_object()) throw JsonError("service entry is not an object");
            auto part = [&entry](const char* key) -> std::string {
                const auto it = entry.find(key);
                return it == entry.end() ? std::string() : JsonUtil::ToText(*it);
            };
            const std::string schema = part("schema");
            if (!schema.empty()) url += schema + "://";
            url += part("host");
            const std::string port = part("https_port");
            if (!port.empty() && port != "443") url += ":" + port;
            url += part("path");
        } catch (const std::exception&) {
            // A half-built URL could be long enough to pass the length check below, so it is
            // thrown away whole.
            url.clear();
        }
    }
    if (url.size() < kShortestUsableUrl) url = "https://api." + DefaultHost(env_) + "/orb/" + serverName;
    return url;
}

// A listed entry that is not an object gives std::nullopt. Only an unlisted chat server gets the
// entry built from the settings, which has the same four members GetServerUrl reads.
std::optional<Json> Names::GetChatServer() const {
    const std::string key = chatserver();
    if (_servicesDict && _servicesDict->contains(key)) {
        const Json& entry = _servicesDict->at(key);
        if (entry.is_object()) return entry;
        return std::nullopt;
    }
    Json entry = Json::object();
    entry["host"] = Settings::Instance().Get(SettingKeys::ChatServerAddress);
    entry["https_port"] = "7666";
    entry["path"] = "";
    entry["schema"] = "tcp";
    return entry;
}

}  // namespace ORB
