/*
 * Signs text with an RSA key and makes random ids, both through OpenSSL. A signer is a handle on a
 * shared Key, so its copies use one key pair, freed with the last of them. The key is loaded from
 * PEM at once or generated inside Key::Get(), which Sign() and PublicKeyPem() both go through.
 * Sign() hands the raw signature to Base64(). Failures to load, generate or sign surface as
 * exceptions.
 */
#include "platform/billing/sandbox/SandboxSigner.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace ORB::Platform::Billing::Internal {

struct SandboxSigner::Key {
    EVP_PKEY* pkey = nullptr;
    // A generated key is made at its first use: a store that never sells costs nothing.
    bool generate = false;
    // Copies of a signer may reach Get() from several threads; the flag lets one make the key
    // while the others wait.
    std::once_flag once;
    ~Key() { EVP_PKEY_free(pkey); }

    EVP_PKEY* Get() {
        // A loaded key has generate false and skips this. If generation fails, call_once still
        // counts as done, so later calls throw too.
        if (generate) std::call_once(once, [this] { pkey = EVP_RSA_gen(2048); });
        if (!pkey) throw std::runtime_error("RSA key generation failed");
        return pkey;
    }
};

SandboxSigner SandboxSigner::FromPrivateKeyPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) throw std::runtime_error("out of memory");
    auto key = std::make_shared<Key>();
    key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key->pkey || EVP_PKEY_base_id(key->pkey) != EVP_PKEY_RSA) {
        throw std::invalid_argument("the signing key is not a PEM RSA private key");
    }
    return SandboxSigner(key);
}

SandboxSigner SandboxSigner::Generate() {
    auto key = std::make_shared<Key>();
    key->generate = true;
    return SandboxSigner(key);
}

std::string SandboxSigner::Sign(const std::string& text) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) throw std::runtime_error("out of memory");
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t length = 0;
    std::string signature;
    // The first EVP_DigestSign has no buffer and asks for the size; the second writes the
    // signature and its true length. For a 2048-bit key that is 256 bytes.
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key_->Get()) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, data, text.size()) == 1;
    if (ok) {
        signature.resize(length);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                            text.size()) == 1;
        signature.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    return Base64(signature);
}

std::string SandboxSigner::PublicKeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PUBKEY(bio, key_->Get()) != 1) {
        BIO_free(bio);
        throw std::runtime_error("cannot write the public key");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string Base64(const std::string& bytes) {
    // Three bytes, or a shorter rest, give 4 characters, plus one for the NUL that EVP_EncodeBlock
    // adds: 256 bytes need 4 * 86 + 1 = 345, of which 344 are returned.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length));
}

namespace {

// With radix 10 the limit is 256 - 6 = 250, so bytes 250 to 255 are dropped and each digit has 25
// byte values; with radix 16 nothing is dropped.
std::string RandomFrom(const char* alphabet, unsigned radix, std::size_t count) {
    std::string out;
    out.reserve(count);
    unsigned char buffer[64];
    while (out.size() < count) {
        if (RAND_bytes(buffer, sizeof buffer) != 1) throw std::runtime_error("no random bytes");
        for (unsigned char b : buffer) {
            // Rejects the top of the byte range so every digit is equally likely.
            if (b >= 256 - 256 % radix) continue;
            out.push_back(alphabet[b % radix]);
            if (out.size() == count) break;
        }
    }
    return out;
}

}  // namespace

std::string RandomDigits(std::size_t count) {
    return RandomFrom("0123456789", 10, count);
}

std::string RandomHex(std::size_t count) {
    return RandomFrom("0123456789abcdef", 16, count);
}

}  // namespace ORB::Platform::Billing::Internal
