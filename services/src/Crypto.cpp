/*
 * Wraps OpenSSL behind functions that use std::string as a byte buffer, so results may contain NUL
 * bytes. The URL forms of Base64 translate to and from the standard form and leave the real work
 * to it; PublicKey uses the same strict decoder for keys that are not PEM. Malformed Base64 gives
 * nullopt and a failed signature check gives false, while failures of the random generator, the
 * hashes or key loading throw.
 */
#include "Crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>
#include "platform/Hex.h"

namespace orb::services::detail {

std::string RandomBytes(std::size_t n) {
    std::string out(n, '\0');
    // A failure throws, so the zero-filled buffer is never returned as if it were random.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

std::string RandomHex(std::size_t bytes) {
    return ORB::Platform::HexLower(RandomBytes(bytes));
}

std::string Base64Encode(const std::string& data) {
    // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 = 2 groups,
    // so 8 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The text is checked here first because EVP_DecodeBlock itself tolerates white space at the ends.
std::optional<std::string> Base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/';
        if (c == '=') {
            // Padding may stand only in the last two places: index 6 or 7 of 8 characters.
            if (i + 2 < text.size()) return std::nullopt;
            ++pad;
            continue;
        }
        // Once a '=' was seen, no other character may follow, so "ab=c" is refused.
        if (!ok || pad > 0) return std::nullopt;
    }
    if (text.empty()) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes. "TQ==" yields 3 bytes, and taking off the pad
    // of 2 leaves the single byte "M".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string Base64UrlEncode(const std::string& data) {
    std::string s = Base64Encode(data);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return s;
}

// Accepts only the unpadded URL alphabet, then restores the padding: "TQ" becomes "TQ==". Unused
// bits in the last character are not checked, so "TR" decodes to "M" as well.
std::optional<std::string> Base64UrlDecode(const std::string& text) {
    std::string s = text;
    for (char& c : s) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    // One leftover character carries 6 bits, too few for a byte, so no padding could make it
    // valid.
    if (s.size() % 4 == 1) return std::nullopt;
    while (s.size() % 4 != 0) s.push_back('=');
    return Base64Decode(s);
}

// Returns the 32 raw bytes; callers encode them for text.
std::string HmacSha256(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len)) {
        throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Sha256Hex(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr)) {
        throw std::runtime_error("SHA-256 failed");
    }
    return ORB::Platform::HexLower(out, len);
}

// The result is 32 raw bytes and depends on the salt and iteration count, so both must be the same
// again to reproduce it.
std::string Pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations) {
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    // The length test comes first and keeps the comparison from reading past the shorter string.
    // Only the contents are compared in constant time; a difference in length returns at once.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PublicKey::PublicKey(const std::string& text) {
    EVP_PKEY* key = nullptr;
    if (text.find("-----BEGIN") != std::string::npos) {
        // The BIO reads from text without copying it, so it must be freed before text goes away.
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        if (bio) {
            key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
    } else {
        std::string compact;
        for (char c : text) {
            // Base64Decode refuses white space, so the line breaks and spaces of a wrapped key are
            // removed first.
            if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
        }
        if (auto der = Base64Decode(compact)) {
            // d2i_PUBKEY moves the pointer it is given, hence a separate variable.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
            key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size()));
        }
    }
    // A failure in either branch leaves key null and ends here, with nothing to free.
    if (!key) throw std::runtime_error("store public key is not a PEM or Base64 DER public key");
    key_ = key;
}

// This object is the key's sole owner; a copy would free it twice, which is why copying is
// deleted.
PublicKey::~PublicKey() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

bool PublicKey::VerifySha1Rsa(const std::string& data, const std::string& signature) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    // OpenSSL may return 0 or a negative number on failure, so only 1 counts as success. A wrong
    // signature and an internal error both give false, and the context is freed either way.
    bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace orb::services::detail
