#pragma once
/// @file
/// The configuration of one login platform, supplied by the game and kept by the
/// auth engine under its platform.
#include <optional>
#include <string>

#include <orb/auth/login/Platform.h>

namespace ORB::Login {

/// Every text starts absent; the SDK treats absent and empty alike wherever it tests a
/// text for presence. The engine keeps the object itself (shared), so InitSuccess set
/// by the engine is visible through the game's pointer too.
class SDKAuthInitparameter {
  public:
    SDKAuthInitparameter() = default;
    /// Parameters for platform; every other field starts absent.
    explicit SDKAuthInitparameter(ORB::Login::Platform platform) : platform_(platform) {}

    /// The login platform these parameters are for.
    ORB::Login::Platform Platform() const { return platform_; }
    /// Sets Platform().
    void setPlatform(ORB::Login::Platform value) { platform_ = value; }

    /// Anonymous account name and password.
    const std::optional<std::string>& Account() const { return account_; }
    /// Sets Account().
    void setAccount(std::optional<std::string> value) { account_ = std::move(value); }
    /// The anonymous platform's password.
    const std::optional<std::string>& Password() const { return password_; }
    /// Sets Password().
    void setPassword(std::optional<std::string> value) { password_ = std::move(value); }
    /// Device id chosen by the game; sent as "udid".
    const std::optional<std::string>& Udid() const { return udid_; }
    /// Sets Udid().
    void setUdid(std::optional<std::string> value) { udid_ = std::move(value); }
    /// The channel's app id.
    const std::optional<std::string>& AppId() const { return appId_; }
    /// Sets AppId().
    void setAppId(std::optional<std::string> value) { appId_ = std::move(value); }
    /// Platform application key; the engine's extension value for every platform but Facebook.
    const std::optional<std::string>& AppKey() const { return appKey_; }
    /// Sets AppKey().
    void setAppKey(std::optional<std::string> value) { appKey_ = std::move(value); }
    /// Sent as "iso_country_code" by the account authorization.
    const std::optional<std::string>& IsoCountryCode() const { return isoCountryCode_; }
    /// Sets IsoCountryCode().
    void setIsoCountryCode(std::optional<std::string> value) { isoCountryCode_ = std::move(value); }
    /// Requested permissions; the engine's extension value for Facebook.
    const std::optional<std::string>& Permissions() const { return permissions_; }
    /// Sets Permissions().
    void setPermissions(std::optional<std::string> value) { permissions_ = std::move(value); }

    /// Set by the engine once the platform's proxy has initialised successfully.
    bool InitSuccess = false;

  private:
    ORB::Login::Platform platform_ = ORB::Login::Platform::Unknown;
    std::optional<std::string> account_;
    std::optional<std::string> password_;
    std::optional<std::string> udid_;
    std::optional<std::string> appId_;
    std::optional<std::string> appKey_;
    std::optional<std::string> isoCountryCode_;
    std::optional<std::string> permissions_;
};

}  // namespace ORB::Login

namespace ORB {
using Login::SDKAuthInitparameter;
}  // namespace ORB
