#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orb::services::detail {

std::string RandomBytes(std::size_t n);
std::string RandomHex(std::size_t bytes);

std::string Base64Encode(const std::string& data);
// Strict standard Base64 (padding required, no white space). nullopt when malformed.
std::optional<std::string> Base64Decode(const std::string& text);
std::string Base64UrlEncode(const std::string& data);
std::optional<std::string> Base64UrlDecode(const std::string& text);

std::string HmacSha256(const std::string& key, const std::string& data);
std::string Sha256Hex(const std::string& data);
std::string Pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations);
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// PEM, or Base64 of the DER SubjectPublicKeyInfo. Throws std::runtime_error.
class PublicKey {
  public:
    explicit PublicKey(const std::string& text);
    PublicKey(const PublicKey&) = delete;
    PublicKey& operator=(const PublicKey&) = delete;
    ~PublicKey();
    // SHA1withRSA over `data`; `signature` is the raw signature bytes.
    bool VerifySha1Rsa(const std::string& data, const std::string& signature) const;

  private:
    void* key_ = nullptr;  // EVP_PKEY
};

}  // namespace orb::services::detail
