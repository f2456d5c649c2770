/*
 * Turns payloads into text for log lines, with "***" in place of values whose member names look
 * secret. JSON objects and arrays are parsed, masked in place and written back, while other
 * non-empty text is replaced whole. Typed payloads are first turned into optional text and then
 * take the same path.
 */
#include "sdk/auth/AuthLogText.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <orb/platform/Json.h>

namespace ORB::AuthLogText {

namespace {

bool IsSecretKey(std::string key) {
    // Case is ignored and a part of the name is enough: "Access_Token" matches through "token".
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::array<const char*, 6> kParts = {"token", "jwt", "password", "secret", "key", "ticket"};
    for (const char* part : kParts)
        if (key.find(part) != std::string::npos) return true;
    return false;
}

void MaskSecrets(Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (IsSecretKey(it.key()) && !it.value().is_structured()) {
                // An empty string stays empty, so the log still shows that nothing came; numbers
                // and null become "***".
                if (!(it.value().is_string() && it.value().get_ref<const std::string&>().empty()))
                    it.value() = "***";
            } else {
                MaskSecrets(it.value());
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) MaskSecrets(element);
    }
}

}  // namespace

std::string Payload(const std::optional<std::string>& text) {
    if (!text) return "";
    if (text->empty()) return "";
    Json parsed = JsonUtil::Parse(*text);
    if (!JsonUtil::IsPresent(parsed) || !parsed.is_structured()) return "***";
    MaskSecrets(parsed);
    return JsonUtil::Write(parsed);
}

std::string Payload(const AuthData& data) {
    return Payload(data.AsOptionalText());
}

std::string Masked(const std::optional<std::string>& value) {
    return value && !value->empty() ? "***" : "";
}

}  // namespace ORB::AuthLogText
