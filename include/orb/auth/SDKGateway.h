#pragma once
/// @file
/// Calls to the character gateway: list and create an account's characters, and
/// exchange the account token for a character token. No state; completions pass the
/// request layer's result through unchanged.
#include <functional>
#include <optional>
#include <string>

namespace ORB {

/// The character gateway requests: character lists, creation and character tokens.
/// Each reports once, on the main thread.
class SDKGateway {
  public:
    /// content: the response body text, or absent.
    using GatewayCallback = std::function<void(bool success, const std::string& message,
                                               const std::optional<std::string>& content)>;

    /// By account id, else by account name; one of them must be non-empty.
    static void CharacterList(const std::string& AccountID, GatewayCallback CallBack,
                              const std::optional<std::string>& AccountName = std::nullopt);
    /// Creates a character for the account on the server; MetaInfo is sent as it is.
    static void CharacterCreate(const std::string& AccountID, const std::string& ServerID,
                                GatewayCallback CallBack,
                                const std::optional<std::string>& MetaInfo = std::nullopt);
    /// With an access token the caller supplies (not the SDK's own tokens).
    static void BindCharacterList(const std::string& AccountID, const std::string& Accesstoken,
                                  GatewayCallback CallBack,
                                  const std::optional<std::string>& AccountName = std::nullopt);
    /// DeviceID absent: the host's device identifier.
    static void GetJWTToken(const std::string& CharacterID, const std::string& Scope,
                            GatewayCallback CallBack, bool NeedCharacterIDs = false,
                            const std::optional<std::string>& DeviceID = std::nullopt);
};

}  // namespace ORB
