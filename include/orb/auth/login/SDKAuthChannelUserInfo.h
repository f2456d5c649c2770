#pragma once
/// @file
/// What a login channel knows about its user. Every text starts absent.
#include <optional>
#include <string>

namespace ORB::Login {

/// What a login channel knows about its user: Token, UserId, IdToken, ServerAuthCode,
/// ExpiresTime, RefreshToken, AppLinkUrl, Email, UserName, FirstName, LastName, NickName,
/// AvatarURL, UserSex, UserProfile and JsonString, each an optional text read with its
/// name and written with set + its name (setUserId()).
class SDKAuthChannelUserInfo {
  public:
/// @cond
#define ORB_CHANNEL_USER_TEXT(Name, member)            \
    const std::optional<std::string>& Name() const {   \
        return member;                                 \
    }                                                  \
    void set##Name(std::optional<std::string> value) { \
        member = std::move(value);                     \
    }
    ORB_CHANNEL_USER_TEXT(Token, token_)
    ORB_CHANNEL_USER_TEXT(UserId, userId_)
    ORB_CHANNEL_USER_TEXT(IdToken, idToken_)
    ORB_CHANNEL_USER_TEXT(ServerAuthCode, serverAuthCode_)
    ORB_CHANNEL_USER_TEXT(ExpiresTime, expiresTime_)
    ORB_CHANNEL_USER_TEXT(RefreshToken, refreshToken_)
    ORB_CHANNEL_USER_TEXT(AppLinkUrl, appLinkUrl_)
    ORB_CHANNEL_USER_TEXT(Email, email_)
    ORB_CHANNEL_USER_TEXT(UserName, userName_)
    ORB_CHANNEL_USER_TEXT(FirstName, firstName_)
    ORB_CHANNEL_USER_TEXT(LastName, lastName_)
    ORB_CHANNEL_USER_TEXT(NickName, nickName_)
    ORB_CHANNEL_USER_TEXT(AvatarURL, avatarURL_)
    ORB_CHANNEL_USER_TEXT(UserSex, userSex_)
    ORB_CHANNEL_USER_TEXT(UserProfile, userProfile_)
    ORB_CHANNEL_USER_TEXT(JsonString, jsonString_)
#undef ORB_CHANNEL_USER_TEXT
    /// @endcond

  private:
    std::optional<std::string> token_, userId_, idToken_, serverAuthCode_, expiresTime_, refreshToken_,
        appLinkUrl_, email_, userName_, firstName_, lastName_, nickName_, avatarURL_, userSex_, userProfile_,
        jsonString_;
};

}  // namespace ORB::Login

namespace ORB {
using Login::SDKAuthChannelUserInfo;
}  // namespace ORB
