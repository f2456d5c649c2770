#pragma once
// The demo pay token: 384 Base64 characters (288 random bytes), made at the first run
// and kept in the data folder, readable by its owner only, so every later run sends
// the same token. It is a secret: it never reaches a log line.
#include <optional>
#include <string>

namespace ORB::Demo {

inline constexpr const char* kPayTokenFile = "console_pay_token";
inline constexpr std::size_t kPayTokenLength = 384;

// True for exactly kPayTokenLength characters of the Base64 alphabet (no padding needed:
// 288 bytes encode without it).
bool IsPayTokenText(const std::string& text);

// The token kept in dataDir, made first when there is none. A file that is not a token
// (damaged, edited) is moved aside and a new token takes its place. nullopt, with the
// reason in *error, when the folder cannot be written or no random bytes are available.
std::optional<std::string> LoadOrCreatePayToken(const std::string& dataDir, std::string* error = nullptr);

}  // namespace ORB::Demo
