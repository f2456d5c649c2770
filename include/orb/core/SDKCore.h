#pragma once
/// @file
/// Requests to the SDK's named services: base URL from discovery, the client id,
/// parameters in the query or the form, and an Authorization header with the account
/// or character token depending on the variant. Main thread; one callback per call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <orb/core/StringMap.h>

namespace ORB {

/// The authorized request layer: requests to a named service with the account or
/// character token. Each reports once, on the main thread; a missing token fails at once.
class SDKCore {
  public:
    /// 0 to 7 are the HTTP methods of the same number; TCP and UDP are not HTTP.
    enum class Method : std::int32_t { Get = 0, Head, Post, Put, Delete, Patch, Merge, Options, TCP, UDP };

    /// data: the response body text; absent for transport failures and refusals.
    using NamesRequestCallBack =
        std::function<void(bool success, const std::string& message, const std::optional<std::string>& data)>;

    static const std::string JWTTokenKey;  ///< "Authorization"

    /// "Bearer " + token.
    static std::string CreateJWTToken(const std::string& token);

    /// Character token, added as one more Authorization value; drops an "access_token"
    /// parameter. Options, TCP and UDP are ignored (no request, no callback).
    static void Request(const std::string& Name, const std::string& Path, Method NameMethod, StringMap Param,
                        NamesRequestCallBack CallBack, const StringMap& Header = {});
    /// No token of its own: only what Header carries.
    static void ORBResuest(const std::string& Name, const std::string& Path, Method NameMethod,
                           StringMap Param, NamesRequestCallBack CallBack, const StringMap& Header = {});
    /// Account token as the Authorization header. Header must not carry one itself
    /// (std::invalid_argument, nothing sent).
    static void ORBAccountRequest(const std::string& Name, const std::string& Path, Method NameMethod,
                                  StringMap Param, NamesRequestCallBack CallBack, StringMap Header = {});
    /// Character token as the Authorization header; Header as above.
    static void ORBCharacterRequest(const std::string& Name, const std::string& Path, Method NameMethod,
                                    StringMap Param, NamesRequestCallBack CallBack, StringMap Header = {});
};

}  // namespace ORB
