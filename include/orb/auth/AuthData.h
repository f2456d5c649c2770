#pragma once
// The payload of the account module's callbacks: nothing, a text (usually a service
// answer holding JSON), the channel identities of an account lookup, or the
// anti-addiction state of a certification.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <orb/auth/AccountRecords.h>

namespace ORB {

class AuthData {
  public:
    // Absent.
    AuthData() = default;
    AuthData(std::string text) : value_(std::move(text)) {}  // NOLINT: a text converts implicitly
    AuthData(const char* text) {                             // NOLINT
        if (text) value_ = std::string(text);
    }
    AuthData(const std::optional<std::string>& text) {  // NOLINT
        if (text) value_ = *text;
    }
    AuthData(std::vector<ChannelAccount> accounts) : value_(std::move(accounts)) {}  // NOLINT
    AuthData(AntiAddictionInfo info) : value_(std::move(info)) {}                    // NOLINT

    bool IsNone() const { return std::holds_alternative<std::monostate>(value_); }
    bool IsText() const { return std::holds_alternative<std::string>(value_); }
    bool IsChannelAccounts() const { return std::holds_alternative<std::vector<ChannelAccount>>(value_); }
    bool IsAntiAddictionInfo() const { return std::holds_alternative<AntiAddictionInfo>(value_); }

    // The text, or nullptr when the payload is not a text.
    const std::string* Text() const { return std::get_if<std::string>(&value_); }
    // The text, or "" when the payload is not a text.
    std::string AsText() const {
        const std::string* t = Text();
        return t ? *t : std::string();
    }
    // The text, or absent.
    std::optional<std::string> AsOptionalText() const {
        const std::string* t = Text();
        return t ? std::optional<std::string>(*t) : std::nullopt;
    }

    // The account lookup's list, or nullptr when the payload is not one.
    const std::vector<ChannelAccount>* ChannelAccounts() const {
        return std::get_if<std::vector<ChannelAccount>>(&value_);
    }
    // The certification's record, or nullptr when the payload is not one.
    const AntiAddictionInfo* AntiAddiction() const { return std::get_if<AntiAddictionInfo>(&value_); }

    bool operator==(const AuthData& other) const { return value_ == other.value_; }
    bool operator!=(const AuthData& other) const { return !(*this == other); }

  private:
    std::variant<std::monostate, std::string, std::vector<ChannelAccount>, AntiAddictionInfo> value_;
};

}  // namespace ORB
