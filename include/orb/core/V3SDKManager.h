#pragma once
/// @file
/// The SDK's root object: app identity, discovery start, session state, event bus
/// and notifications. One instance per process; main thread only (except the
/// combined notification handler, which is safe to change from any thread).
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <orb/core/Names.h>
#include <orb/core/SDKAppInfo.h>
#include <orb/core/SessionRecords.h>
#include <orb/core/V3Events.h>

namespace ORB {

/// The SDK facade: the app identity, discovery, the session records and the event bus.
/// One process-wide instance (Manager()); main thread only.
class V3SDKManager {
  public:
    /// Discovery's report to Init: success, the reply's "message" and its "data".
    using ManagerCallback =
        std::function<void(bool success, const std::string& message, const std::string& data)>;

    /// The one instance, created on first use.
    static V3SDKManager& Manager();
    static const std::string Version;  ///< "v21.5.13"

    V3SDKManager(const V3SDKManager&) = delete;
    V3SDKManager& operator=(const V3SDKManager&) = delete;

    /// Stores info as appInfo() and starts discovery. Every discovery attempt reaches
    /// callback as (success, message, data) of the reply, on the main thread from
    /// Engine::Frame(): once per attempt, so a failing discovery, retried every 30
    /// seconds for as long as the process runs, reports every 30 seconds until one
    /// succeeds (there is no final failure). Throws std::invalid_argument when info is
    /// null.
    void Init(std::shared_ptr<SDKAppInfo> info, ManagerCallback callback);
    /// Init with a copy of info.
    void Init(const SDKAppInfo& info, ManagerCallback callback) {
        Init(std::make_shared<SDKAppInfo>(info), std::move(callback));
    }
    /// Second form: stores ClientID/ClientKey/ClientVersion/Env, starts discovery with
    /// clientID in place of the game id, sets IsInit. appInfo() stays untouched.
    /// callBack gets discovery's reports unchanged, once per attempt.
    void Init(const std::string& clientID, const std::string& clientKey, const std::string& clientVersion,
              Names::NamesInitCallBack callBack, Names::Env env);

    /// The app identity; null until Init or setAppInfo.
    std::shared_ptr<SDKAppInfo> appInfo() const { return appInfo_; }
    /// Sets appInfo().
    void setAppInfo(std::shared_ptr<SDKAppInfo> info) { appInfo_ = std::move(info); }

    /// The client id of the second Init form.
    const std::string& ClientID() const { return clientID_; }
    /// Sets ClientID().
    void setClientID(std::string value) { clientID_ = std::move(value); }
    /// The client key of the second Init form.
    const std::string& ClientKey() const { return clientKey_; }
    /// Sets ClientKey().
    void setClientKey(std::string value) { clientKey_ = std::move(value); }
    /// The client version of the second Init form.
    const std::string& ClientVersion() const { return clientVersion_; }
    /// Sets ClientVersion().
    void setClientVersion(std::string value) { clientVersion_ = std::move(value); }

    Names::Env Env = Names::Env::gold;  ///< set only by the second Init form
    bool IsInit = false;                ///< set by the second Init form

    // ---- session state --------------------------------------------------------
    /// The account result record of the sign-in. A read of an absent record creates an
    /// empty one, stores and returns it (never null); a write stores what it is given,
    /// null included. The same holds for the two records below.
    std::shared_ptr<SDKAuthResultInfo> AuthResultInfo();
    /// Sets AuthResultInfo().
    void setAuthResultInfo(std::shared_ptr<SDKAuthResultInfo> info) { mAuthResultInfo = std::move(info); }
    /// The character gateway result of the selected character (its token).
    std::shared_ptr<SDKGateWayResultInfo> GateWayResultInfo();
    /// Sets GateWayResultInfo().
    void setGateWayResultInfo(std::shared_ptr<SDKGateWayResultInfo> info) {
        mGateWayResultInfo = std::move(info);
    }
    /// The selected character.
    std::shared_ptr<SDKCharacterInfo> CharacterInfo();
    /// Sets CharacterInfo().
    void setCharacterInfo(std::shared_ptr<SDKCharacterInfo> info) { mCharacterInfo = std::move(info); }

    std::string AccountToken();    ///< AuthResultInfo()->jwt
    std::string CharacterToken();  ///< GateWayResultInfo()->access_token
    std::string AccountId();       ///< AuthResultInfo()->account_id_str
    /// Drops the three records; appInfo, discovery results and registrations stay.
    void Logout();

    // ---- event bus -----------------------------------------------------------
    /// Registers callback for a typed event. One callback per (event, listener):
    /// registering again replaces it. callback and listener must be present
    /// (std::invalid_argument otherwise). Callbacks run on the thread that fires, once
    /// per firing.
    void RegisterEvent(V3EventType type, V3EventCallback callback, V3EventListener listener);
    /// Registers callback for a named event: the SDK's "OnApplicationQuit" (fired once,
    /// by Engine::Quit()) and "OnPayOrderVerified" (once per verification answer, see
    /// SDKPayV3::OnPayOrderVerified), or the game's own. The SDK fires its events on the
    /// main thread. The same rules as the typed form.
    void RegisterEvent(const std::string& eventName, V3EventCallback callback, V3EventListener listener);
    /// Removes listener's callback of a typed event.
    void UnregisterEvent(V3EventType type, V3EventListener listener);
    /// Removes listener's callback of a named event.
    void UnregisterEvent(const std::string& eventName, V3EventListener listener);
    /// From every V3EventType table; named tables are not touched.
    void UnregisterEvent(V3EventListener listener);
    void UnregisterEvent(V3EventType type);              ///< drops the type's table
    void UnregisterEvent(const std::string& eventName);  ///< drops the name's table
    /// Drops the name's table.
    void UnregisterEvent(const char* eventName) { UnregisterEvent(std::string(eventName)); }
    /// Calls every callback registered when the firing starts (a snapshot), on this
    /// thread; an exception from a callback ends the firing and reaches the caller.
    void FireEvent(V3EventType type, const std::optional<V3EventArgs>& args = std::nullopt);
    /// The same for a named event.
    void FireEvent(const std::string& eventName, const std::optional<V3EventArgs>& args = std::nullopt);
    /// Names that have a table (empty ones too), in the order they were first made.
    std::vector<std::string> GetEventNames() const;

    // ---- notifications ---------------------------------------------------------
    /// The combined handler; games may add and remove handlers directly.
    NotificationMulticast NotificationHandel;
    /// Registers method once (an equal one already registered: nothing).
    void RegistNotificationListener(const NotificationMethod& method);
    /// Removes a handler RegistNotificationListener added.
    void RemoveNotification(const NotificationMethod& method);
    /// Removes what RegistNotificationListener added; direct handlers stay.
    void RemoveAllNotification();
    /// Calls the notification handlers with type and obj, on the calling thread.
    void PushNotification(V3NotificationType type, const std::any& obj = std::any());

  private:
    V3SDKManager();

    // One event's listeners in registration order (defined with the code). A firing
    // holds a reference instead of a copy; a change made while it is held goes to a
    // copy (copy-on-write), so the firing sees the table as it was.
    struct ListenerTable;
    using SharedTable = std::shared_ptr<ListenerTable>;
    // A new table with the same entries.
    static SharedTable CopyCallbackTable(const ListenerTable& table);
    static ListenerTable& Writable(SharedTable& table);
    static void SetListener(SharedTable& table, V3EventCallback callback, V3EventListener listener);
    static void RemoveListener(SharedTable& table, V3EventListener listener);
    static void Fire(const SharedTable& table, const std::optional<V3EventArgs>& args);
    void ReportDiscovery(const ManagerCallback& callback, bool success, const std::string& message);

    std::shared_ptr<SDKAppInfo> appInfo_;
    std::string clientID_;
    std::string clientKey_;
    std::string clientVersion_;

    std::shared_ptr<SDKAuthResultInfo> mAuthResultInfo;
    std::shared_ptr<SDKGateWayResultInfo> mGateWayResultInfo;
    std::shared_ptr<SDKCharacterInfo> mCharacterInfo;

    /// Few tables, many listeners: the tables are looked up in a short list.
    std::vector<std::pair<V3EventType, SharedTable>> m_eventTable;
    std::vector<std::pair<std::string, SharedTable>> m_eventList;
};

}  // namespace ORB
