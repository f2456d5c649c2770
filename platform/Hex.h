#pragma once
// Lower-case hex of bytes: digests, random ids, \u escapes. Header-only, so the
// services sandbox (which never links the SDK) uses the same one.
#include <cstddef>
#include <string>

namespace ORB::Platform {

inline std::string HexLower(const void* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

inline std::string HexLower(const std::string& bytes) {
    return HexLower(bytes.data(), bytes.size());
}

}  // namespace ORB::Platform
