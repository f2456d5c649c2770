/*
 * Hides known secrets in log lines: SetSecrets orders the list once, and Apply then works on a
 * copy of each line, one secret after another.
 */
#include "console/LogMask.h"

#include <algorithm>

namespace ORB::Demo {

std::string MaskValue(const std::string& value) {
    return value.empty() ? std::string() : std::string(kMask);
}

LogMask::LogMask(std::vector<std::string> secrets) {
    SetSecrets(std::move(secrets));
}

void LogMask::SetSecrets(std::vector<std::string> secrets) {
    // An empty secret would match at every position, and the loop in Apply would never end.
    secrets.erase(
        std::remove_if(secrets.begin(), secrets.end(), [](const std::string& s) { return s.empty(); }),
        secrets.end());
    // Ties are sorted by text, so duplicates end up adjacent, as std::unique needs.
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    secrets_ = std::move(secrets);
}

std::string LogMask::Apply(const std::string& line) const {
    std::string out = line;
    for (const std::string& secret : secrets_) {
        // The mask itself never contains a secret, so scanning on after it is safe.
        for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
            out.replace(at, secret.size(), kMask);
        }
    }
    return out;
}

}  // namespace ORB::Demo
