// Certificates are verified: a server whose certificate no trusted CA signed is
// refused, the "ca_bundle" setting trusts a private CA, and so does a host's CA folder
// laid out as Android's (files named by the old subject hash, a text dump before the PEM).
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <orb/core/Http2.h>
#include <orb/platform/Host.h>
#include <orb/platform/Settings.h>

#include "HttpTestSupport.h"
#include "platform/http/HttpClient.h"
#include "support/TempDir.h"

namespace ORB::Test {
namespace {

// A self-signed certificate for 127.0.0.1 (its own CA), written as PEM files.
void WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("OpenSSL could not make a key");
    // The version field counts from zero, so 2 means X.509 version 3, the one that allows the
    // extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts a minute in the past, so the certificate is already valid at the handshake,
    // and it ends an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ORB test CA"), -1, -1, 0);
    // Issuer and subject are the same name, so this one certificate serves both as the server's
    // certificate and as the CA that vouches for it.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The client connects to an IP address, which is matched against the subject alternative name
    // and not against the CN, so the address must be listed here. CA:TRUE lets the certificate act
    // as an issuer.
    for (const auto& [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                                     {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores a copy, so the extension is still ours to free. The -1 appends it at
        // the end.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions;
    // changing any of them afterwards would make it invalid.
    X509_sign(cert, key, EVP_sha256());
    FILE* c = std::fopen(certPath.c_str(), "w");
    FILE* k = std::fopen(keyPath.c_str(), "w");
    if (!c || !k) throw std::runtime_error("cannot write the certificate files");
    PEM_write_X509(c, cert);
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(c);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        // The PEM files must be written before the server is constructed, since it loads them by
        // path.
        WriteSelfSignedCertificate(cert, key);
        server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        ASSERT_TRUE(server->is_valid());
        server->Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        // Binding first makes the port known to Url() before the thread starts. listen_after_bind
        // then blocks until stop(), hence the thread of its own, and the loop after it holds the
        // test back until the server is running.
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // The client goes first, while the server still runs. The setting lives in a process-wide
        // object, so leaving it set would make later tests trust this CA. stop() must come before
        // join(), because the thread only returns once listening ends.
        Platform::HttpClient::Shutdown();
        Settings::Instance().Unset("ca_bundle");
        server->stop();
        thread.join();
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port) + "/ok"; }

    // Declared before the two paths, because their initialisers call dir.File().
    TempDir dir;
    std::string cert = dir.File("ca.pem"), key = dir.File("key.pem");
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread thread;
};

TEST_F(Tls, UntrustedCertificateIsRefused) {
    Reply reply;
    Http2::Get(Url(), reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_FALSE(reply.success);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the error text open.
    EXPECT_EQ(reply.message.rfind("Request Finished with Error! ", 0), 0u) << reply.message;
    EXPECT_EQ(reply.content, std::nullopt);
}

TEST_F(Tls, CaBundleSettingTrustsAPrivateCa) {
    // The certificate is its own issuer, so the file that the server presents also works as the CA
    // bundle.
    Settings::Instance().Set("ca_bundle", cert);
    Reply reply;
    Http2::Get(Url(), reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_TRUE(reply.success) << reply.message;
    EXPECT_EQ(reply.content, std::string("secure"));
}

// A host with a system CA folder, as the Android host has.
class CaFolderHost : public Platform::DesktopHost {
  public:
    CaFolderHost(std::string dataDir, std::string caFolder)
        : DesktopHost(std::move(dataDir)), caFolder_(std::move(caFolder)) {}
    // Only the CA folder differs from the desktop host; everything else is inherited.
    std::string SystemCaFolder() override { return caFolder_; }

  private:
    std::string caFolder_;
};

// The certificate as Android keeps it in /system/etc/security/cacerts.
std::string WriteAndroidStyleCaFolder(const std::string& certPath, const std::string& folder) {
    FILE* in = std::fopen(certPath.c_str(), "r");
    // A file that can't be opened and one without a certificate both end up as null, and so as the
    // same exception below.
    X509* cert = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
    if (in) std::fclose(in);
    if (!cert) throw std::runtime_error("cannot read the certificate");
    char name[32];
    // The name is the old-style subject hash as eight hex digits plus an index, so a hash of
    // 0x1a2b gives "00001a2b.0". OpenSSL's own folder lookup uses the newer hash, so it would not
    // find the file under this name.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash_old(cert));
    FILE* out = std::fopen((folder + "/" + name).c_str(), "w");
    if (!out) throw std::runtime_error("cannot write the CA folder");
    std::fputs("Certificate:\n    Data:\n        Version: 3 (0x2)\n", out);
    PEM_write_X509(out, cert);
    std::fclose(out);
    X509_free(cert);
    return name;
}

TEST_F(Tls, HostCaFolderWithAndroidFileNamesIsTrusted) {
    TempDir folder;
    WriteAndroidStyleCaFolder(cert, folder.Path());
    std::shared_ptr<Platform::Host> previous = Platform::CurrentHost();
    Platform::SetHost(std::make_shared<CaFolderHost>(dir.Path(), folder.Path()));
    Reply reply;
    Http2::Get(Url(), reply.Callback());
    // The result is kept and checked only after the old host is back: a failing ASSERT returns at
    // once and would leave this host installed for later tests.
    const bool idle = PumpUntilIdle();
    Platform::SetHost(previous);
    ASSERT_TRUE(idle);
    EXPECT_EQ(reply.calls, 1);
    EXPECT_TRUE(reply.success) << reply.message;
    EXPECT_EQ(reply.content, std::string("secure"));
}

TEST_F(Tls, HostCaFolderWithoutTheIssuerIsRefused) {
    TempDir folder;  // empty: nothing trusted, and the desktop store is not used either
    std::shared_ptr<Platform::Host> previous = Platform::CurrentHost();
    Platform::SetHost(std::make_shared<CaFolderHost>(dir.Path(), folder.Path()));
    Reply reply;
    Http2::Get(Url(), reply.Callback());
    // As above, the host is restored before anything can end the test.
    const bool idle = PumpUntilIdle();
    Platform::SetHost(previous);
    ASSERT_TRUE(idle);
    EXPECT_FALSE(reply.success);
}

}  // namespace
}  // namespace ORB::Test
