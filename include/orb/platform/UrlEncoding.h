#pragma once
/// @file
/// Percent-encoding for the query strings the SDK builds, so that no key or value
/// can add, change or cut off a parameter.
#include <string>

namespace ORB {

namespace Internal {

/// True for RFC 3986 unreserved characters.
inline bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

/// Every byte that keep() refuses becomes %XX with upper-case hex.
template <class Keep>
std::string PercentEncode(const std::string& text, Keep keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace Internal

/// RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~) and ':' '@' '/' stay as they
/// are (so "client_id=kq:0.0.1" stays readable); every other byte becomes %XX with
/// upper-case hex. Text is taken as UTF-8 bytes.
inline std::string EncodeQueryComponent(const std::string& text) {
    return Internal::PercentEncode(
        text, [](unsigned char c) { return Internal::IsUnreserved(c) || c == ':' || c == '@' || c == '/'; });
}

/// Form field encoding (application/x-www-form-urlencoded): only the unreserved
/// characters stay; a blank becomes %20, which every form decoder reads.
inline std::string EncodeFormComponent(const std::string& text) {
    return Internal::PercentEncode(text, Internal::IsUnreserved);
}

}  // namespace ORB
