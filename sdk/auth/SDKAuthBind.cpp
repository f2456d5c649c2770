// Account binding: the identity a login channel gives the player is linked to the
// account that is signed in now, so that the channel can later sign in to it.
#include <orb/auth/SDKAuthImplement.h>

#include <orb/auth/login/SDKLogin.h>
#include <orb/core/Http2.h>
#include <orb/core/Names.h>
#include <orb/core/SDKCore.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Host.h>
#include <orb/platform/UrlEncoding.h>

#include <cctype>

namespace ORB {

using Login::ResultCode;
using Login::SDKLogin;
using Code = SDKAuth::AuthV3CallbackCode;

// State of one binding attempt. The steps are channel init (BindAccount only), channel logout and
// login, BindAuthorize, the character list and the account link; ReportBind ends the chain at
// whichever step fails or after the last one. The callbacks capture the shared pointer, so the
// state lives as long as an answer is outstanding. The engine's _bind members only mirror the
// newest chain, and the steps read their values from here, so two overlapping attempts do not mix.
struct SDKAuthImplement::BindChain {
    // Number given out by StartBindChain. It equals bindGeneration_ only while this is the newest
    // chain, and only then may the chain write to the _bind members.
    std::uint64_t generation = 0;
    AuthCallBack callback;
    // Set with the first result; ReportBind drops later ones.
    bool reported = false;
    // The channel's bare user id. The "channel:" prefix is added when a request is built, so it
    // must not be stored here already prefixed.
    std::string user;
    std::string password;
    // Token and id of the account that the channel identity opens by itself, taken from the
    // authorize answer. They serve the character query, not the link request.
    std::string accountJWTToken;
    std::string accountId;
    // Anonymous is only the starting value; RespodnsBindAccountLogin sets the real channel before
    // the login starts.
    Login::Platform platform = Login::Platform::Anonymous;
};

namespace {

// A channel proxy is someone else's code: only its first report of an operation counts.
Login::LoginCallBack FirstReportOnly(Login::LoginCallBack cb) {
    // Shared through a pointer because a std::function can be copied together with its captures:
    // every copy has to see the same flag.
    auto fired = std::make_shared<bool>(false);
    return [fired, cb = std::move(cb)](ResultCode code, const std::string& msg,
                                       const std::optional<std::string>& data) {
        // The flag is set before cb is called, so a second report made from inside cb is dropped
        // as well.
        if (*fired) return;
        *fired = true;
        cb(code, msg, data);
    };
}

// Gives the parsed object, or an empty Json for absent text, unreadable text and values of another
// type. Callers need a single is_object() test for all these cases.
Json ParseObject(const std::optional<std::string>& text) {
    Json body = JsonUtil::Parse(text.value_or(""));
    if (!JsonUtil::IsPresent(body) || !body.is_object()) return Json();
    return body;
}

// Ignores case: "False" and "FALSE" match, "0" does not. The cast to unsigned char is needed
// because std::tolower is undefined for negative char values.
bool IsFalseText(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text == "false";
}

}  // namespace

// Makes the new attempt the newest one. A chain still running is not stopped: it goes on with its
// own state and may still report to its own callback, but it loses access to the _bind members. If
// chain 4 is waiting for an answer when this raises bindGeneration_ to 5, its later test 4 == 5
// fails and the mirrors are left to chain 5.
SDKAuthImplement::BindChainPtr SDKAuthImplement::StartBindChain(AuthCallBack Callback) {
    _bindUser.clear();
    _bindPassword.clear();
    _bindAccountJWTToken.clear();
    _bindAccountId.clear();
    auto chain = std::make_shared<BindChain>();
    chain->generation = ++bindGeneration_;
    chain->callback = std::move(Callback);
    return chain;
}

// Single exit of the chain, for success and failure alike. The flag is set and the passwords are
// cleared before the callback is called, because the callback may start another binding at once;
// clearing afterwards could wipe the state of that new attempt.
void SDKAuthImplement::ReportBind(const BindChainPtr& chain, Code code, const std::string& message,
                                  const AuthData& data) {
    if (chain->reported) return;
    chain->reported = true;
    // The channel token is only needed while the chain runs.
    chain->password.clear();
    // An older chain must leave the password of the newer one alone.
    if (chain->generation == bindGeneration_) _bindPassword.clear();
    if (chain->callback) chain->callback(code, message, data);
}

// Entry for a channel that still has to be initialized. Extension goes to the channel's Init only;
// the login step that follows uses an empty one.
void SDKAuthImplement::BindAccount(Login::Platform platform, AuthCallBack Callback,
                                   const std::optional<std::string>& Extension) {
    BindChainPtr chain = StartBindChain(std::move(Callback));
    SDKLogin::Init(platform,
                   FirstReportOnly([chain, platform](ResultCode code, const std::string& msg,
                                                     const std::optional<std::string>&) {
                       auto& self = SharedManager();
                       if (code != ResultCode::OK) {
                           // The channel's own reason ("no login proxy for ...") follows the
                           // fixed text, as a sign-in keeps it.
                           std::string message = Login::ToString(platform) + " init error";
                           if (!msg.empty()) message += ": " + msg;
                           self.ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR, message,
                                           std::string());
                           return;
                       }
                       self.RespodnsBindAccountLogin(chain, platform);
                   }),
                   Extension, std::nullopt);
}

// Entry that skips the channel's Init and begins with the login step, so the channel has to be
// initialized beforehand. Only the platform is read from Param; the udid comes later from the
// recorded InitParameter, not from this object.
void SDKAuthImplement::BindAccountV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack Callback) {
    if (!Param) return;
    BindChainPtr chain = StartBindChain(std::move(Callback));
    RespodnsBindAccountLogin(chain, Param->Platform());
}

void SDKAuthImplement::RespodnsBindAccountLogin(const BindChainPtr& chain, Login::Platform platform) {
    // Signed out first, so that the channel signs in afresh.
    SDKLogin::Logout(platform);
    // RespondsBindAccount builds the link request's user from this value, so it has to be set
    // before the login can answer.
    chain->platform = platform;
    if (chain->generation == bindGeneration_) _bindPlatform = platform;
    SDKLogin::Login(platform,
                    FirstReportOnly([chain, platform](ResultCode code, const std::string& msg,
                                                      const std::optional<std::string>& data) {
                        auto& self = SharedManager();
                        if (code != ResultCode::OK) {
                            // Here the channel's own message and data are passed on; later
                            // failures carry the name of the code as their text.
                            self.ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_LOGIN_ERROR, msg,
                                            data);
                            return;
                        }
                        self.RespondsBindAccountAuthorize(chain, platform);
                    }),
                    false, "");
}

// UserId() and Token() take no platform and give the present sign-in, so both are copied right
// after the login. The link request needs them again two answers later, when another login may
// have replaced them.
void SDKAuthImplement::RespondsBindAccountAuthorize(const BindChainPtr& chain, Login::Platform platform) {
    chain->user = SDKLogin::UserId();
    chain->password = SDKLogin::Token();
    if (chain->generation == bindGeneration_) {
        _bindUser = chain->user;
        _bindPassword = chain->password;
    }
    // The user id has to be checked here: BindAuthorize puts "channel:" in front of it before its
    // own test for empty values, so an empty id would no longer look empty there.
    if (chain->user.empty() || chain->password.empty()) {
        ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR,
                   "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR", std::string());
        return;
    }
    // Order of preference: a non-empty udid recorded for the channel being bound, then the
    // engine's udid_, then the one recorded for currentPlatform_. With udid_ "A" and "B" recorded
    // for the channel, "B" is sent; if the channel's is empty, "A" stays. If all are empty,
    // BindAuthorize answers "param error" and the chain ends with the authorize error.
    std::string udid = udid_.value_or("");
    // Signed in through parameters (InitAndLoginV3), the engine holds no udid of its own:
    // the device id of that sign-in is the player's.
    if (udid.empty()) {
        if (auto signedIn = InitParameter(currentPlatform_); signedIn && signedIn->Udid())
            udid = *signedIn->Udid();
    }
    if (auto param = InitParameter(platform); param && param->Udid() && !param->Udid()->empty())
        udid = *param->Udid();
    BindAuthorize(ClientID(), chain->user, chain->password, udid, platform,
                  [chain](bool success, const std::string&, const AuthData& data) {
                      auto& self = SharedManager();
                      if (!success) {
                          self.ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR,
                                          "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR", data);
                          return;
                      }
                      self.RespondsBindAccountGetCharacterList(chain, data.AsText());
                  });
}

// Exchanges a channel identity for its account's tokens, as PrivateAuthorize does, but hands the
// answer only to callBack. It must not go through SetAuth2Info: that would replace the record of
// the signed-in account, to which the channel is to be linked.
void SDKAuthImplement::BindAuthorize(const std::string& ClientID, const std::string& User,
                                     const std::string& Password, const std::string& UDID,
                                     Login::Platform platform, AuthLoginCallBack callBack,
                                     const std::optional<std::string>& Scope) {
    std::string url = Names::SharedInstance().GetServerUrl("auth2") +
                      (platform == Login::Platform::Anonymous ? "/authorize/anonymous" : "/authorize");
    const std::string user = Login::ToLowerString(platform) + ":" + User;
    // Only an absent Scope is replaced by the default. An empty string is kept and then refused by
    // the check below.
    const std::string scope = Scope ? *Scope : JoinedDefaultScope();
    const std::string deviceId = ORB::Platform::GetHost().DeviceUniqueIdentifier();
    const std::string clientKey = ClientKey();
    // Refuses the call before a request is made. The list holds pointers, so the strings are not
    // copied for the test.
    for (const std::string* value : {&ClientID, &user, &Password, &scope, &deviceId, &UDID, &clientKey}) {
        if (value->empty()) {
            if (callBack) callBack(false, "param error", std::string());
            return;
        }
    }
    StringMap fields;
    fields.Set("client_id", ClientID);
    fields.Set("user", user);
    fields.Set("password", Password);
    fields.Set("scope", scope);
    fields.Set("device_id", deviceId);
    fields.Set("udid", UDID);
    fields.Set("client_key", clientKey);
    // The client id is escaped so that it cannot add to or cut off the query.
    url += url.find('?') != std::string::npos ? "&client_id=" : "?client_id=";
    url += EncodeQueryComponent(ClientID);
    Http2::Post(
        url, fields,
        [platform, callBack](bool success, const std::string&, const std::optional<std::string>& body) {
            if (!callBack) return;
            if (!success) {
                callBack(false, Login::ToString(platform) + " Authorize error.", AuthData(body));
                return;
            }
            // A request that succeeded can still carry a refusal in its body, so the answer counts
            // only if it is an object with a non-empty "account_id".
            const Json answer = ParseObject(body);
            if (!SafeGetString(&answer, "account_id").empty())
                callBack(true, "success", AuthData(body));
            else
                callBack(false, "auth error", AuthData(body));
        });
}

void SDKAuthImplement::RespondsBindAccountGetCharacterList(const BindChainPtr& chain,
                                                           const std::string& data) {
    const Json answer = ParseObject(data);
    if (!answer.is_object() || answer.empty()) {
        ReportBind(chain, Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR,
                   "AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR", data);
        return;
    }
    // Read under other keys than the "account_id" BindAuthorize tested, so an answer can pass
    // there and still lack one of these; hence the check below.
    chain->accountJWTToken = SafeGetString(&answer, "jwt");
    chain->accountId = SafeGetString(&answer, "account_id_str");
    if (chain->generation == bindGeneration_) {
        _bindAccountJWTToken = chain->accountJWTToken;
        _bindAccountId = chain->accountId;
    }
    if (chain->accountJWTToken.empty() || chain->accountId.empty()) {
        ReportBind(chain, Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR,
                   "AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR", data);
        return;
    }
    StringMap param;
    param.Set("account_id", chain->accountId);
    StringMap header;
    header.Set(SDKCore::JWTTokenKey, SDKCore::CreateJWTToken(chain->accountJWTToken));
    // The channel identity's own account token, not the signed-in account's.
    SDKCore::ORBResuest(
        "gateway", "/characters", SDKCore::Method::Post, std::move(param),
        [chain](bool success, const std::string&, const std::optional<std::string>& content) {
            auto& self = SharedManager();
            if (!success) {
                self.ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR,
                                "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR", content);
                return;
            }
            // An error text inside a successful response is not looked for here; the next step
            // does that.
            self.RespondsBindAccountCheckCharacterList(chain, content);
        },
        header);
}

// Decides whether the link may go on: a channel identity whose own account already has characters
// is not linked.
void SDKAuthImplement::RespondsBindAccountCheckCharacterList(const BindChainPtr& chain,
                                                             const std::optional<std::string>& data) {
    // ParseObject turns an unreadable answer into a non-object. A non-empty "error_code" is
    // treated the same way, although the request itself succeeded.
    const Json answer = ParseObject(data);
    // An answer that cannot be read tells nothing about the characters: no link.
    if (!answer.is_object() || !SafeGetString(&answer, "error_code").empty()) {
        ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR,
                   "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR", data);
        return;
    }
    // Only a non-empty array stops the chain; without the key, or with an empty array, the link is
    // requested.
    auto characters = answer.find("characters");
    if (characters != answer.end() && characters->is_array() && !characters->empty()) {
        ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS,
                   "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS", data);
        return;
    }
    RespondsBindAccount(chain);
}

// Last request of the chain. It needs chain->password, which ReportBind clears, so a step that
// leads here must not have reported before. The user is built in the same "channel:id" form that
// BindAuthorize sent.
void SDKAuthImplement::RespondsBindAccount(const BindChainPtr& chain) {
    StringMap param;
    param.Set("for_user", "me");
    param.Set("user", Login::ToLowerString(chain->platform) + ":" + chain->user);
    param.Set("password", chain->password);
    SDKCore::ORBAccountRequest(
        "auth2", "/account_link", SDKCore::Method::Post, std::move(param),
        [chain](bool success, const std::string&, const std::optional<std::string>& content) {
            auto& self = SharedManager();
            if (!success) {
                self.ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR,
                                "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR", content);
                return;
            }
            self.RespondsBindAccountResult(chain, content);
        });
}

// The request's success is not enough; the body has to confirm it. {"success":"True"} gives
// AUTH_SUCCESS, while {"success":"False"} is lowered to "false" and ends in the bind error. A
// missing key or an unreadable body gives empty text and ends there too.
void SDKAuthImplement::RespondsBindAccountResult(const BindChainPtr& chain,
                                                 const std::optional<std::string>& data) {
    const Json answer = ParseObject(data);
    const std::string success = SafeGetString(&answer, "success");
    // A verdict that says "false" is a refusal, not a success.
    if (success.empty() || IsFalseText(success)) {
        ReportBind(chain, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR,
                   "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR", data);
        return;
    }
    ReportBind(chain, Code::AUTH_SUCCESS, "BIND_SUCCESS!", data);
}

}  // namespace ORB
