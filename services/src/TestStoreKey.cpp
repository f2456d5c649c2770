/*
 * Holds an RSA key pair, builds a purchase record as JSON, signs it and packs both into one Base64
 * payload. The free functions meet the class only through strings: the text from MakePurchaseJson
 * goes to Sign, the signature goes through EscapeStoreSignature, and MakeVerificationPayload joins
 * the results. The same JSON bytes must be signed and sent, because the signature covers the exact
 * text. OpenSSL failures surface as std::runtime_error.
 */
#include "orb/services/TestStoreKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Crypto.h"

namespace orb::services {

// Sole owner of the OpenSSL key. Copies of TestStoreKey share one Key through the shared_ptr, so
// the key is freed when the last copy goes. A null pkey is fine here, which lets the factories
// throw after a failed load.
struct TestStoreKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Takes ownership of bio. The text must be copied out before BIO_free, since data points into the
// BIO's own buffer.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

}  // namespace

TestStoreKey::TestStoreKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
TestStoreKey::TestStoreKey(const TestStoreKey&) = default;
TestStoreKey& TestStoreKey::operator=(const TestStoreKey&) = default;
TestStoreKey::TestStoreKey(TestStoreKey&&) noexcept = default;
TestStoreKey& TestStoreKey::operator=(TestStoreKey&&) noexcept = default;
TestStoreKey::~TestStoreKey() = default;

TestStoreKey TestStoreKey::Generate(int bits) {
    auto key = std::make_shared<Key>();
    key->pkey = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!key->pkey) throw std::runtime_error("RSA key generation failed");
    return TestStoreKey(key);
}

TestStoreKey TestStoreKey::FromPrivateKeyPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) throw std::runtime_error("out of memory");
    auto key = std::make_shared<Key>();
    key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key->pkey) throw std::runtime_error("not a PEM private key");
    return TestStoreKey(key);
}

std::string TestStoreKey::PrivateKeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PrivateKey(bio, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        // BIO_free accepts null, so this one path covers both a failed allocation and a failed
        // write.
        BIO_free(bio);
        throw std::runtime_error("cannot write private key");
    }
    return BioText(bio);
}

std::string TestStoreKey::PublicKeyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PUBKEY(bio, key_->pkey) != 1) {
        BIO_free(bio);
        throw std::runtime_error("cannot write public key");
    }
    return BioText(bio);
}

std::string TestStoreKey::PublicKeyBase64() const {
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself, so it has to be released with
    // OPENSSL_free. The bytes are the same DER structure that PublicKeyPem wraps in PEM.
    int len = i2d_PUBKEY(key_->pkey, &der);
    if (len <= 0) throw std::runtime_error("cannot write public key");
    std::string raw(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return detail::Base64Encode(raw);
}

// Signs with SHA-1 and RSA, using OpenSSL's default PKCS#1 v1.5 padding, and returns Base64. A
// 2048-bit key gives 256 raw bytes, hence 344 characters.
std::string TestStoreKey::Sign(const std::string& purchase_json) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) throw std::runtime_error("out of memory");
    std::size_t len = 0;
    std::string sig;
    // Passing a null output buffer only asks for the largest signature size; the second
    // EVP_DigestSign call does the signing.
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key_->pkey) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(purchase_json.data()),
                             purchase_json.size()) == 1;
    if (ok) {
        sig.resize(len);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                            reinterpret_cast<const unsigned char*>(purchase_json.data()),
                            purchase_json.size()) == 1;
        // len now holds the number of bytes really written, which may be below the size first
        // reported.
        sig.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    return detail::Base64Encode(sig);
}

std::string MakePurchaseJson(const TestPurchase& p) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // signed text.
    nlohmann::ordered_json j;
    j["orderId"] = p.store_order_id;
    j["packageName"] = p.package_name;
    j["productId"] = p.product_id;
    j["purchaseTime"] = p.purchase_time_ms;
    j["purchaseState"] = p.purchase_state;
    j["purchaseToken"] = p.purchase_token;
    if (!p.obfuscated_account_id.empty()) j["obfuscatedAccountId"] = p.obfuscated_account_id;
    // The profile field carries order_id, while orderId above carries store_order_id.
    j["obfuscatedProfileId"] = p.order_id;
    j["quantity"] = 1;
    j["acknowledged"] = false;
    return j.dump();
}

std::string EscapeStoreSignature(const std::string& signature) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : signature) {
        // Letters, digits and ( ) * - . _ ~ pass through. For example '+' is 0x2b, so the nibbles
        // 2 and 11 give "%2b"; the hex digits are lower case.
        bool escape = c < 0x20 || c > 0x7e || (c >= 0x21 && c <= 0x27) || c == 0x2b || c == 0x2c ||
                      c == 0x2f || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x5e) || c == 0x60 ||
                      (c >= 0x7b && c <= 0x7d);
        if (c == ' ') {
            out.push_back('+');
        } else if (escape) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string MakeVerificationPayload(const std::string& order_id, const std::string& account_id,
                                    const std::string& server_id, const std::string& product_id,
                                    const std::string& iap_data, const std::string& escaped_signature) {
    // Values are joined as given, so the signature must already be escaped: a raw '+' would read
    // as a space in form decoding.
    std::string text = "client_order_id=" + order_id + "&for_user=" + account_id + "&server_id=" + server_id +
                       "&product_id=" + product_id + "&env=&iap_data=" + iap_data +
                       "&signature=" + escaped_signature;
    return detail::Base64Encode(text);
}

}  // namespace orb::services
