#pragma once
/// @file
/// What the services told the SDK about the signed-in player. V3SDKManager holds one
/// of each (as std::shared_ptr: absent until first read, dropped by Logout()).
#include <cstdint>
#include <optional>
#include <string>

#include <orb/platform/Json.h>

namespace ORB {

/// The account authorization result (authorize and refresh answers).
class SDKAuthResultInfo {
  public:
    /// Members as the authorize answer names them; a missing member leaves its default.
    std::string access_token;
    std::string jwt;             ///< the account token
    std::string account_id_str;  ///< the account id
    /// The answer's member of the same name (anti_*: the anti-addiction state).
    ///@{
    std::int64_t account_id = 0;
    std::string account_name;
    Json allowed_scopes = Json::array();  ///< a list; null when the answer's value was not a list
    std::int64_t expire_at = 0;
    std::string ext_info;
    bool is_cn_player = false;
    std::int32_t anti_status = -1;
    std::int32_t anti_fail_count = 0;
    bool anti_is_adult = false;
    std::int64_t anti_play_left_seconds = 0;
    std::int64_t anti_play_end_at = 0;
    std::string anti_session_id;
    std::int32_t anti_is_holiday = 0;
    std::int32_t anti_status_latest = -1;
    ///@}

    /// Fills from JSON text (std::nullopt: absent). Never throws: bad or missing JSON
    /// is logged ("SetAuth2Info is null" when there is no object) and what was set
    /// before a failure stays.
    void SetAuth2Info(const std::optional<std::string>& content);
    /// Fills from a parsed object (nullptr: absent, logged, nothing changes). Throws
    /// JsonError when one of the always-overwritten texts is JSON null; a failure in
    /// the optional members is logged and stops the filling.
    void SetAuth2Info(const Json* dict);

    /// Text form, one "name = value" line each; tokens show as "***" (nothing when empty).
    std::string ToString() const;
};

/// The character (gateway) authorization result.
class SDKGateWayResultInfo {
  public:
    std::string access_token;  ///< the character token
    /// The account the character belongs to.
    std::string account_id;
    std::string data;  ///< nothing fills it
    /// When the character token expires (Unix seconds).
    std::int64_t expire_at = 0;

    void SetGateway2Info(const std::optional<std::string>& content);  ///< never throws
    void SetGateway2Info(const Json* dict);  ///< throws JsonError for a null access_token/account_id

    /// Text form, one "name = value" line each; the token shows as "***".
    std::string ToString() const;
};

/// The character the game selected.
class SDKCharacterInfo {
  public:
    /// The character's fields as the game set them (SDKAuth::SetCharacterInfo).
    std::string CharacterId;
    /// The character's field of the same name.
    ///@{
    std::string ServerId;
    std::string AllianceId;
    std::string AllianceName;
    std::string JWTToken;
    std::string NickName;
    std::string IconUrl;
    ///@}

    /// Text form, one "name = value" line each; the token shows as "***".
    std::string ToString() const;
};

}  // namespace ORB
