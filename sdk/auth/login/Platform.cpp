/*
 * Turns platform and result-code values into text. Each switch lists the named values and has no
 * default, so a value outside them falls through to its decimal number and the text is never
 * blank.
 */
#include <orb/auth/login/Platform.h>
#include <orb/auth/login/ResultCode.h>

#include <cctype>

namespace ORB::Login {

std::string ToString(Platform platform) {
    switch (platform) {
        case Platform::Facebook:
            return "Facebook";
        case Platform::Apple:
            return "Apple";
        case Platform::GooglePlusV3:
            return "GooglePlusV3";
        case Platform::HuaweiHms:
            return "HuaweiHms";
        case Platform::OpenWeixin:
            return "OpenWeixin";
        case Platform::Anonymous:
            return "Anonymous";
        case Platform::Unknown:
            return "Unknown";
    }
    return std::to_string(static_cast<std::int32_t>(platform));
}

std::string ToLowerString(Platform platform) {
    std::string text = ToString(platform);
    // std::tolower is undefined for negative values other than EOF, so each char passes through
    // unsigned char first. "GooglePlusV3" becomes "googleplusv3".
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ToString(ResultCode code) {
    switch (code) {
        case ResultCode::OK:
            return "OK";
        case ResultCode::Error:
            return "Error";
    }
    return std::to_string(static_cast<std::int32_t>(code));
}

}  // namespace ORB::Login
