#pragma once

#include <memory>
#include <string>

namespace orb::services {

// An RSA key pair standing in for the app store's signing key. A test "store"
// signs purchase JSON with it exactly as Google Play does (SHA1withRSA, Base64
// signature); the sandbox checks the signature with the public half.
class TestStoreKey {
  public:
    // A fresh key pair (2048 bits unless told otherwise).
    static TestStoreKey Generate(int bits = 2048);
    // Loads a PEM private key (PKCS#8 or traditional RSA). Throws std::runtime_error.
    static TestStoreKey FromPrivateKeyPem(const std::string& pem);

    TestStoreKey(const TestStoreKey&);
    TestStoreKey& operator=(const TestStoreKey&);
    TestStoreKey(TestStoreKey&&) noexcept;
    TestStoreKey& operator=(TestStoreKey&&) noexcept;
    ~TestStoreKey();

    std::string PrivateKeyPem() const;
    std::string PublicKeyPem() const;
    // Base64 of the DER SubjectPublicKeyInfo: the form a store console shows.
    std::string PublicKeyBase64() const;
    // Base64 SHA1withRSA signature over the exact bytes of `purchase_json`.
    std::string Sign(const std::string& purchase_json) const;

  private:
    struct Key;
    explicit TestStoreKey(std::shared_ptr<Key> key);
    std::shared_ptr<Key> key_;
};

// One store purchase as a test store reports it.
struct TestPurchase {
    std::string order_id;        // the server order id (the purchase's obfuscated profile id)
    std::string product_id;      // store product id ("cp_product" of the buy list)
    std::string purchase_token;  // unique per purchase
    std::string store_order_id = "GPA.0000-0000-0000-00000";
    std::string package_name = "com.orb.demo";
    std::string obfuscated_account_id;  // account|character|server
    int purchase_state = 0;             // 0 purchased, 1 cancelled, 4 pending (store JSON values)
    long long purchase_time_ms = 0;
};

// The store's purchase JSON ("original JSON") for a purchase.
std::string MakePurchaseJson(const TestPurchase& purchase);

// The sandbox's own copy of the URL escaping that the SDK's Google Play proxy applies
// to a signature before it stores it (ORB::Gplay::EscapeSignature); the sandbox does not
// link the SDK, and the proxy's tests check that both agree.
std::string EscapeStoreSignature(const std::string& signature);

// The Base64 verification payload that "/order/honour/ext" reads: "client_order_id=",
// "&for_user=", "&server_id=", "&product_id=", "&env=&iap_data=", "&signature=".
// `escaped_signature` is the signature after EscapeStoreSignature.
std::string MakeVerificationPayload(const std::string& order_id, const std::string& account_id,
                                    const std::string& server_id, const std::string& product_id,
                                    const std::string& iap_data, const std::string& escaped_signature);

}  // namespace orb::services
