#pragma once
/// @file
/// The payload of the account module's callbacks: nothing, a text (usually a service
/// answer holding JSON), the channel identities of an account lookup, or the
/// anti-addiction state of a certification.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <orb/auth/AccountRecords.h>

namespace ORB {

/// The untyped payload of an AuthCallBack: none, a text, channel identities or an
/// anti-addiction state. Read it with AsText() in the common case.
class AuthData {
  public:
    /// Absent.
    AuthData() = default;
    /// A text payload.
    AuthData(std::string text) : value_(std::move(text)) {}  // NOLINT: a text converts implicitly
    /// A text payload; nullptr is absent.
    AuthData(const char* text) {  // NOLINT
        if (text) value_ = std::string(text);
    }
    /// A text payload; std::nullopt is absent.
    AuthData(const std::optional<std::string>& text) {  // NOLINT
        if (text) value_ = *text;
    }
    /// The identities of an account lookup (SDKAuth::AccountFind).
    AuthData(std::vector<ChannelAccount> accounts) : value_(std::move(accounts)) {}  // NOLINT
    /// The anti-addiction state of a certification (SDKAuth::makeCertification).
    AuthData(AntiAddictionInfo info) : value_(std::move(info)) {}  // NOLINT

    /// True when the payload is absent.
    bool IsNone() const { return std::holds_alternative<std::monostate>(value_); }
    /// True for a text payload.
    bool IsText() const { return std::holds_alternative<std::string>(value_); }
    /// True for the identities of an account lookup.
    bool IsChannelAccounts() const { return std::holds_alternative<std::vector<ChannelAccount>>(value_); }
    /// True for an anti-addiction state.
    bool IsAntiAddictionInfo() const { return std::holds_alternative<AntiAddictionInfo>(value_); }

    /// The text, or nullptr when the payload is not a text.
    const std::string* Text() const { return std::get_if<std::string>(&value_); }
    /// The text, or "" when the payload is not a text.
    std::string AsText() const {
        const std::string* t = Text();
        return t ? *t : std::string();
    }
    /// The text, or absent.
    std::optional<std::string> AsOptionalText() const {
        const std::string* t = Text();
        return t ? std::optional<std::string>(*t) : std::nullopt;
    }

    /// The account lookup's list, or nullptr when the payload is not one.
    const std::vector<ChannelAccount>* ChannelAccounts() const {
        return std::get_if<std::vector<ChannelAccount>>(&value_);
    }
    /// The certification's record, or nullptr when the payload is not one.
    const AntiAddictionInfo* AntiAddiction() const { return std::get_if<AntiAddictionInfo>(&value_); }

    /// Equal when every member is equal.
    bool operator==(const AuthData& other) const { return value_ == other.value_; }
    /// The negation of operator==.
    bool operator!=(const AuthData& other) const { return !(*this == other); }

  private:
    std::variant<std::monostate, std::string, std::vector<ChannelAccount>, AntiAddictionInfo> value_;
};

}  // namespace ORB
