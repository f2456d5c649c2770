#pragma once
// The payload of the account module's callbacks: nothing, or a text (usually a
// service answer holding JSON).
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

    bool IsNone() const { return std::holds_alternative<std::monostate>(value_); }
    bool IsText() const { return std::holds_alternative<std::string>(value_); }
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

    bool operator==(const AuthData& other) const { return value_ == other.value_; }
    bool operator!=(const AuthData& other) const { return !(*this == other); }

  private:
    std::variant<std::monostate, std::string> value_;
};

}  // namespace ORB
