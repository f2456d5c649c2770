// Account lookup (the channel identities attached to the signed-in account) and
// identity certification (the anti-addiction state the account service answers).
#include <orb/auth/SDKAuthImplement.h>

#include <array>
#include <cctype>
#include <exception>

#include <orb/core/SDKCore.h>
#include <orb/core/V3SDKManager.h>

namespace ORB {

using Code = SDKAuth::AuthV3CallbackCode;

namespace {

// Characters, not bytes, of a UTF-8 text.
std::size_t CharacterCount(const std::string& text) {
    std::size_t n = 0;
    // Counts each byte except UTF-8 continuation bytes (10xxxxxx). For "é1", bytes C3 A9 31, A9 is
    // skipped and the result is 2.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Thrown when an answer cannot be used, and caught inside the request callbacks below, which
// append its text to the message for the game. It does not derive from std::exception, so a
// handler for that type does not catch it.
struct Unusable {
    std::string what;
};

// The answer as a JSON object; Unusable when there is none.
Json RequireObject(const std::optional<std::string>& data) {
    // No body, an unreadable one and a JSON value of another kind, such as an array, all end in
    // Unusable, so callers can look up members without checking the type again.
    if (!data) throw Unusable{"no answer"};
    const Json body = JsonUtil::Parse(*data);
    if (!JsonUtil::IsPresent(body) || !body.is_object()) throw Unusable{"the answer is not a JSON object"};
    return body;
}

ChannelAccount ToChannelAccount(const Json& element) {
    ChannelAccount account;
    // An element that is not an object yields a default account instead of failing the lookup, so
    // the list keeps one entry per element of the answer.
    if (!element.is_object()) return account;
    const std::string userType = SDKAuthImplement::SafeGetString(&element, "user_type");
    account.setUserType(ChannelAccount::UserTypeFromString(userType));
    // The text is kept beside the enum value, so a type that maps to Unknown can still be read as
    // the service sent it.
    account.setUserTypeString(userType);
    account.setUserName(SDKAuthImplement::SafeGetString(&element, "user_name"));
    account.setLastLogin(SDKAuthImplement::SafeGetString(&element, "last_login"));
    account.setCreateTime(SDKAuthImplement::SafeGetString(&element, "create_time"));
    return account;
}

// A member of the certification answer converted to T; Unusable when it is missing,
// null or does not convert (a null must not pass as 0 = Certified).
template <class T, class Convert>
T Member(const Json& body, const char* key, Convert convert) {
    // The key goes into each error text, so a failed certification names the member at fault, as
    // in: member "status" is missing.
    auto it = body.find(key);
    if (it == body.end()) throw Unusable{std::string("member \"") + key + "\" is missing"};
    if (it->is_null()) throw Unusable{std::string("member \"") + key + "\" is null"};
    try {
        return static_cast<T>(convert(*it));
    } catch (const std::exception&) {
        // Conversion errors become Unusable here, so the callback needs one handler for missing,
        // null and unconvertible members alike.
        throw Unusable{std::string("member \"") + key + "\" does not convert"};
    }
}

}  // namespace

// Compares without regard to case against the platforms listed here. A platform left out of the
// list comes back as Unknown even if its name is valid, so a new channel must be added to the
// array.
Login::Platform ChannelAccount::UserTypeFromString(const std::string& userType) {
    static const std::array<Login::Platform, 7> kMembers = {
        Login::Platform::Facebook,  Login::Platform::Apple,      Login::Platform::GooglePlusV3,
        Login::Platform::HuaweiHms, Login::Platform::OpenWeixin, Login::Platform::Anonymous,
        Login::Platform::Unknown};
    std::string lower = userType;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (Login::Platform member : kMembers)
        if (Login::ToLowerString(member) == lower) return member;
    return Login::Platform::Unknown;
}

// Asks for the accounts linked to the signed-in account id. Without an id, CallBack is answered at
// once and no request is sent; otherwise it is called once per answer, after the success, refusal
// and unusable cases have come together.
void SDKAuthImplement::AccountFind(AuthCallBack CallBack) {
    const std::string accountId = V3SDKManager::Manager().AccountId();
    if (accountId.empty()) {
        if (CallBack) CallBack(Code::AUTH_MISSING_PARAMTERS, "Missing AccountId!", std::string());
        return;
    }
    StringMap param;
    param.Set("account_id", accountId);
    SDKCore::ORBAccountRequest("auth2", "/account/find", SDKCore::Method::Get, std::move(param),
                               [CallBack](bool, const std::string&, const std::optional<std::string>& data) {
                                   // The answer decides, whatever the status: refusals carry "error_code".
                                   Code code = Code::AUTH_SUCCESS;
                                   std::string message = "Success!";
                                   std::vector<ChannelAccount> accounts;
                                   try {
                                       const Json body = RequireObject(data);
                                       // One character is not enough to count as a refusal: "0"
                                       // goes on to the account list, while "10" is reported as an
                                       // error.
                                       if (CharacterCount(SafeGetString(&body, "error_code")) >= 2) {
                                           code = Code::AUTH_UNKNOWN_ERROR;
                                           // The game gets the whole answer as the message; data
                                           // holds a value here because RequireObject has already
                                           // thrown otherwise.
                                           message = *data;
                                       } else {
                                           auto list = body.find("accounts");
                                           if (list == body.end()) throw Unusable{"no \"accounts\" member"};
                                           // The member must exist but need not be an array:
                                           // "accounts": null gives success with an empty list.
                                           if (list->is_array())
                                               for (const Json& element : *list)
                                                   accounts.push_back(ToChannelAccount(element));
                                       }
                                   } catch (const Unusable& e) {
                                       code = Code::AUTH_UNKNOWN_ERROR;
                                       message = "Get Account Error!" + e.what;
                                       accounts.clear();
                                   }
                                   if (CallBack) CallBack(code, message, AuthData(std::move(accounts)));
                               });
}

// Sends the name and id number with the signed-in account's token, then stores the returned
// anti-addiction state in the shared record. The record changes only on full success; a refusal or
// an unusable answer leaves it as it was and reports AUTH_UNKNOWN_ERROR.
void SDKAuthImplement::MakeCertification(const std::string& name, const std::string& IDcard,
                                         AuthCallBack CallBack) {
    auto record = V3SDKManager::Manager().AuthResultInfo();
    StringMap param;
    param.Set("id_name", name);
    param.Set("id_num", IDcard);
    param.Set("access_token", record->access_token);
    param.Set("account_id", std::to_string(record->account_id));
    SDKCore::ORBAccountRequest(
        "auth2", "/account/idcard/authentication", SDKCore::Method::Post, std::move(param),
        [CallBack](bool, const std::string&, const std::optional<std::string>& data) {
            try {
                const Json body = RequireObject(data);
                // Stricter than AccountFind: any non-empty error_code is a refusal here, even "0".
                if (!SafeGetString(&body, "error_code").empty()) {
                    if (CallBack) CallBack(Code::AUTH_UNKNOWN_ERROR, *data, std::string());
                    return;
                }
                // Every member is converted before any is written: a half-applied
                // answer would mix two states of the account.
                const auto failCount = Member<std::int32_t>(body, "fail_count", JsonUtil::ToInt32);
                const auto status = Member<std::int32_t>(body, "status", JsonUtil::ToInt32);
                const auto isAdult = Member<bool>(body, "is_adult", JsonUtil::ToBool);
                const auto playLeft = Member<std::int64_t>(body, "play_left_seconds", JsonUtil::ToInt64);
                const auto playEnd = Member<std::int64_t>(body, "play_end_at", JsonUtil::ToInt64);
                const auto isHoliday = Member<std::int32_t>(body, "is_holiday", JsonUtil::ToInt32);
                const auto statusLatest = Member<std::int32_t>(body, "status_latest", JsonUtil::ToInt32);
                // Fetched again when the answer arrives, so the writes go to the record the
                // manager hands out now and not to the one read for the request.
                auto target = V3SDKManager::Manager().AuthResultInfo();
                // Reached only after all seven conversions: a null play_end_at throws at the fifth
                // and leaves even the stored fail count untouched.
                target->anti_fail_count = failCount;
                target->anti_status = status;
                target->anti_is_adult = isAdult;
                target->anti_play_left_seconds = playLeft;
                target->anti_play_end_at = playEnd;
                target->anti_is_holiday = isHoliday;
                target->anti_status_latest = statusLatest;
            } catch (const Unusable& e) {
                if (CallBack)
                    CallBack(Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!" + e.what, std::string());
                return;
            }
            // The result is read back from the record after the writes, so it also carries the
            // player region and session id, which are not taken from this answer.
            if (CallBack) CallBack(Code::AUTH_SUCCESS, "Success!", SharedManager().GetCertificationInfo());
        });
}

// Builds a snapshot from the stored record without asking the service, so it is as recent as the
// last update of that record.
AntiAddictionInfo SDKAuthImplement::GetCertificationInfo() const {
    const auto record = V3SDKManager::Manager().AuthResultInfo();
    AntiAddictionInfo info;
    info.setIsChinaPlayer(record->is_cn_player);
    // The record keeps the status as a plain number; it becomes an enum value only here, without a
    // range check.
    info.setStatus(static_cast<CertifiedStatus>(record->anti_status));
    info.setIsAdult(record->anti_is_adult);
    info.setPlayLeftSecond(record->anti_play_left_seconds);
    info.setPlayEndAt(record->anti_play_end_at);
    info.setSessionId(record->anti_session_id);
    info.setFailCount(record->anti_fail_count);
    info.setIsHoliday(record->anti_is_holiday);
    info.setStatusLatest(static_cast<CertifiedStatus>(record->anti_status_latest));
    return info;
}

}  // namespace ORB
