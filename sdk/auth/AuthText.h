#pragma once
// Small text helpers of the account module.
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ORB::AuthText {

// A decimal integer as the services write it: optional blanks around, an optional
// sign, digits only; std::nullopt for anything else or a value outside T.
template <class T>
std::optional<T> ParseDecimal(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
    if (begin == end) return std::nullopt;
    // Accumulate as a negative number so that the minimum of T fits.
    const long long min = static_cast<long long>(std::numeric_limits<T>::min());
    const long long max = static_cast<long long>(std::numeric_limits<T>::max());
    long long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value < -max) return std::nullopt;
        value = -value;
    }
    return static_cast<T>(value);
}

inline bool IsEmpty(const std::optional<std::string>& text) {
    return !text || text->empty();
}

}  // namespace ORB::AuthText
