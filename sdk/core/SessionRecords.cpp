/*
 * Fills the session records from JSON replies and prints them as text with their tokens masked.
 * The overloads that take text parse it in FillFromText and pass the object on to the overload
 * that takes a Json pointer. That one reads the required texts first, where an error is thrown,
 * and the optional members after them, where an error is only logged. A direct caller of the
 * pointer overload must therefore expect exceptions, while in the text form they end in the log.
 */
#include <orb/core/SessionRecords.h>

#include <exception>

#include <orb/platform/Log.h>

#include "sdk/core/ErrorText.h"

namespace ORB {
namespace {

// An empty secret stays empty, so the output still tells a missing token from a present one.
std::string Masked(const std::string& secret) {
    return secret.empty() ? std::string() : std::string("***");
}

// The text forms of the fillers: the parsed object (nullptr when the text is absent,
// not JSON, or not an object) goes to fill; whatever it raises is logged, never thrown.
template <class Fill>
void FillFromText(const std::optional<std::string>& content, Fill fill) {
    try {
        const Json parsed = content ? JsonUtil::Parse(*content) : Json();
        // The parsed object lives only until this call returns, so fill must copy whatever it
        // wants to keep.
        fill(parsed.is_object() ? &parsed : nullptr);
    } catch (const std::exception& e) {
        Log::Error(Core::ErrorText(e));
    }
}

// True also for a member whose value is null; only a missing key gives false.
bool Has(const Json& dict, const char* key) {
    return dict.find(key) != dict.end();
}

}  // namespace

// ---- SDKAuthResultInfo -------------------------------------------------------------

void SDKAuthResultInfo::SetAuth2Info(const std::optional<std::string>& content) {
    FillFromText(content, [this](const Json* dict) { SetAuth2Info(dict); });
}

void SDKAuthResultInfo::SetAuth2Info(const Json* dict) {
    // Tested here as well, because this overload can be called directly with any JSON value.
    if (!dict || !dict->is_object()) {
        Log::Error("SetAuth2Info is null");
        return;
    }
    // Always overwritten; a null here is the caller's error.
    access_token = JsonUtil::MemberTextOrThrow(dict, "access_token");
    // The fields are assigned one by one. If account_name throws, the token, jwt and
    // account_id_str already hold the new values and ext_info still has its old one.
    jwt = JsonUtil::MemberTextOrThrow(dict, "jwt");
    account_id_str = JsonUtil::MemberTextOrThrow(dict, "account_id_str");
    account_name = JsonUtil::MemberTextOrThrow(dict, "account_name");
    ext_info = JsonUtil::MemberTextOrThrow(dict, "ext_info");

    // One try covers all the optional members, so the first bad one ends the block: a faulty
    // expire_at leaves account_id and allowed_scopes updated and everything after them as it was.
    // An absent member also keeps its field's former value.
    try {
        const Json& d = *dict;
        if (Has(d, "account_id")) account_id = JsonUtil::ToInt64(d.at("account_id"));
        if (Has(d, "allowed_scopes")) {
            const Json& scopes = d.at("allowed_scopes");
            // Something other than an array is stored as null, so scopes from an earlier reply do
            // not live on.
            allowed_scopes = scopes.is_array() ? scopes : Json(nullptr);
        }
        if (Has(d, "expire_at")) expire_at = JsonUtil::ToInt64(d.at("expire_at"));
        if (Has(d, "is_cn_player")) is_cn_player = JsonUtil::ToBool(d.at("is_cn_player"));
        if (Has(d, "session_id")) anti_session_id = JsonUtil::ToTextOrEmpty(d.at("session_id"));
        if (Has(d, "anti_addiction_info")) {
            const Json& anti = d.at("anti_addiction_info");
            if (!anti.is_object()) throw JsonError("anti_addiction_info is not an object");
            // Once anti_addiction_info is there, each of its members read below is required, and a
            // missing one is reported by name. The result refers into the caller's JSON and is
            // used at once.
            auto member = [&anti](const char* key) -> const Json& {
                const auto it = anti.find(key);
                if (it == anti.end()) throw JsonError(std::string("anti_addiction_info has no ") + key);
                return *it;
            };
            anti_status = JsonUtil::ToInt32(member("status"));
            anti_is_adult = JsonUtil::ToBool(member("is_adult"));
            anti_play_left_seconds = JsonUtil::ToInt64(member("play_left_seconds"));
            anti_play_end_at = JsonUtil::ToInt64(member("play_end_at"));
            anti_fail_count = JsonUtil::ToInt32(member("fail_count"));
            anti_is_holiday = JsonUtil::ToInt32(member("is_holiday"));
            anti_status_latest = JsonUtil::ToInt32(member("status_latest"));
        }
    } catch (const std::exception& e) {
        Log::Error(Core::ErrorText(e));
    }
}

std::string SDKAuthResultInfo::ToString() const {
    std::string out;
    out += "access_token = " + Masked(access_token) + "\n";
    out += "jwt = " + Masked(jwt) + "\n";
    out += "account_id_str = " + account_id_str + "\n";
    out += "account_id = " + std::to_string(account_id) + "\n";
    out += "account_name = " + account_name + "\n";
    out += "allowed_scopes = " + JsonUtil::Write(allowed_scopes) + "\n";
    out += "expire_at = " + std::to_string(expire_at) + "\n";
    out += "ext_info = " + ext_info + "\n";
    return out;
}

// ---- SDKGateWayResultInfo ----------------------------------------------------------

void SDKGateWayResultInfo::SetGateway2Info(const std::optional<std::string>& content) {
    FillFromText(content, [this](const Json* dict) { SetGateway2Info(dict); });
}

// Both texts are required and throw when they cannot be read. The expiry is optional and has its
// own try, so a bad value is logged and the former one stays.
void SDKGateWayResultInfo::SetGateway2Info(const Json* dict) {
    if (!dict || !dict->is_object()) {
        Log::Error("SetGateway2Info is null");
        return;
    }
    access_token = JsonUtil::MemberTextOrThrow(dict, "access_token");
    account_id = JsonUtil::MemberTextOrThrow(dict, "account_id");
    if (Has(*dict, "expire_at")) {
        try {
            expire_at = JsonUtil::ToInt64(dict->at("expire_at"));
        } catch (const std::exception& e) {
            Log::Error(Core::ErrorText(e));
        }
    }
}

std::string SDKGateWayResultInfo::ToString() const {
    std::string out;
    out += "access_token = " + Masked(access_token) + "\n";
    out += "account_id = " + account_id + "\n";
    out += "expire_at = " + std::to_string(expire_at) + "\n";
    // SetGateway2Info does not touch data, so this shows whatever was put there elsewhere.
    out += "data = " + data + "\n";
    return out;
}

// ---- SDKCharacterInfo --------------------------------------------------------------

std::string SDKCharacterInfo::ToString() const {
    std::string out;
    out += "CharacterId = " + CharacterId + "\n";
    out += "ServerId = " + ServerId + "\n";
    out += "AllianceId = " + AllianceId + "\n";
    out += "AllianceName = " + AllianceName + "\n";
    // The token is the one field masked here; the others appear as they are.
    out += "JWTToken = " + Masked(JWTToken) + "\n";
    out += "NickName = " + NickName + "\n";
    out += "IconUrl = " + IconUrl + "\n";
    return out;
}

}  // namespace ORB
