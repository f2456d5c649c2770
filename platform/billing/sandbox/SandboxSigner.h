#pragma once
// The sandbox store's signing key and random ids (OpenSSL).
#include <memory>
#include <string>

namespace ORB::Platform::Billing::Internal {

class SandboxSigner {
  public:
    // Loads a PEM RSA private key; throws std::invalid_argument when it is not one.
    static SandboxSigner FromPrivateKeyPem(const std::string& pem);
    // A fresh 2048-bit key pair, made at the first Sign() or PublicKeyPem().
    static SandboxSigner Generate();

    // Base64 (standard alphabet, padded, one line) of the SHA1withRSA signature over
    // the exact bytes of text. Throws std::runtime_error when signing fails (or the
    // key cannot be made).
    std::string Sign(const std::string& text) const;
    std::string PublicKeyPem() const;  // throws std::runtime_error as Sign()

  private:
    struct Key;
    explicit SandboxSigner(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

std::string Base64(const std::string& bytes);
// count random decimal digits / lower-case hex digits from OpenSSL's generator.
std::string RandomDigits(std::size_t count);
std::string RandomHex(std::size_t count);

}  // namespace ORB::Platform::Billing::Internal
