#pragma once
// Secrets (tokens, passwords, client keys) never reach a log line in the clear:
// every occurrence is replaced by three asterisks.
#include <string>
#include <vector>

namespace ORB::Demo {

inline constexpr const char* kMask = "***";

// "***" for a non-empty value, "" for an empty one (how the console shows a held secret).
std::string MaskValue(const std::string& value);

class LogMask {
  public:
    LogMask() = default;
    explicit LogMask(std::vector<std::string> secrets);

    // Empty values are ignored; longer secrets are replaced before shorter ones,
    // so a secret that contains another is masked whole.
    void SetSecrets(std::vector<std::string> secrets);
    const std::vector<std::string>& Secrets() const { return secrets_; }

    std::string Apply(const std::string& line) const;

  private:
    std::vector<std::string> secrets_;
};

}  // namespace ORB::Demo
