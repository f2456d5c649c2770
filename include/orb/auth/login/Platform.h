#pragma once
/// @file
/// The login platforms (identity sources that vouch for a player before the account
/// service hands out tokens) and the result codes their proxies report.
#include <cstdint>
#include <string>

namespace ORB::Login {

/// There is no member with value 6; a value that names no member prints as its number.
enum class Platform : std::int32_t {
    Facebook = 1,
    Apple = 2,
    GooglePlusV3 = 3,
    HuaweiHms = 4,
    OpenWeixin = 5,
    Anonymous = 7,
    Unknown = 8,
};

/// The member name ("Anonymous"), or the decimal value when it names no member.
std::string ToString(Platform platform);
/// The member name in lower case ("anonymous"), as requests carry it.
std::string ToLowerString(Platform platform);

}  // namespace ORB::Login
