#pragma once
// Texts for the account module's log lines: answers and extension values may carry
// tokens, passwords or keys, which never reach the log in the clear.
#include <optional>
#include <string>

#include <orb/auth/AuthData.h>

namespace ORB::AuthLogText {

// A payload for a log line: JSON members that hold secrets ("access_token", "jwt",
// "password", ...) show "***"; text that is not JSON is shown as "***" when non-empty,
// since nothing tells what it holds.
std::string Payload(const AuthData& data);
std::string Payload(const std::optional<std::string>& text);
// "***" for a non-empty value, "" otherwise.
std::string Masked(const std::optional<std::string>& value);

}  // namespace ORB::AuthLogText
