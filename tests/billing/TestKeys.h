#pragma once
// An RSA key pair for the billing tests (made once per program: generation is slow) and
// an independent SHA1withRSA check of a store signature.
#include <string>

namespace ORB::BillingTest {

const std::string& TestPrivateKeyPem();
const std::string& TestPublicKeyPem();
// True when signatureBase64 is a valid SHA1withRSA signature of text under publicKeyPem.
bool VerifySha1WithRsa(const std::string& publicKeyPem, const std::string& text,
                       const std::string& signatureBase64);

}  // namespace ORB::BillingTest
