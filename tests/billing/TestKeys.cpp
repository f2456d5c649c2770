/*
 * Generates one RSA key pair on first use and hands out its two PEM texts, and checks SHA1withRSA
 * signatures directly through OpenSSL. Both accessors read the same function-local static, so the
 * private and the public text belong together. The check works on whatever public key text it is
 * given and answers false for bad Base64, an unreadable key or a signature that does not match.
 */
#include "billing/TestKeys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ORB::BillingTest {
namespace {

struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};

// Takes ownership of bio. BIO_get_mem_data only lends a pointer into the BIO's own buffer, so the
// text is copied before BIO_free.
std::string Drain(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

const KeyPair& Keys() {
    // Initialising a local static is thread-safe, and if the lambda throws, the next call tries
    // again.
    static const KeyPair keys = [] {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        if (!key) throw std::runtime_error("RSA key generation failed");
        BIO* priv = BIO_new(BIO_s_mem());
        BIO* pub = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_PUBKEY(pub, key);
        EVP_PKEY_free(key);
        return KeyPair{Drain(priv), Drain(pub)};
    }();
    return keys;
}

}  // namespace

const std::string& TestPrivateKeyPem() {
    return Keys().privatePem;
}

const std::string& TestPublicKeyPem() {
    return Keys().publicPem;
}

bool VerifySha1WithRsa(const std::string& publicKeyPem, const std::string& text,
                       const std::string& signatureBase64) {
    // Strict Base64: a length of whole quads, decoded with the padding taken off again.
    if (signatureBase64.empty() || signatureBase64.size() % 4 != 0) return false;
    // Decoding writes three bytes for four characters, so a buffer of the input's size is large
    // enough.
    std::vector<unsigned char> raw(signatureBase64.size());
    int length = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(signatureBase64.data()),
                                 static_cast<int>(signatureBase64.size()));
    if (length < 0) return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes: "TQ==" gives 3, and the two '=' bring
    // it down to the 1 real byte.
    if (signatureBase64.back() == '=') --length;
    if (signatureBase64[signatureBase64.size() - 2] == '=') --length;

    BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify returns 1 only for a match; zero and negative results both count as a
    // failed check.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, raw.data(), static_cast<std::size_t>(length),
                                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace ORB::BillingTest
