/*
 * Runs a services sandbox for each test and wraps the HTTP calls made to it. SetUp starts the
 * sandbox from TestConfig; the request helpers then build the URL and fields, send them through a
 * fresh client and reduce the result to an Answer. The sign-in helpers are fixed field lists on
 * top of Post, and SignIn chains two of them in the order the SDK uses.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "orb/services/Sandbox.h"

namespace orb::services::testing {

using Json = nlohmann::ordered_json;
using Fields = std::vector<std::pair<std::string, std::string>>;

inline const std::string kClientId = "kq:0.0.1";
inline const std::string kBetaKey = "Hq4Lm7ZpWc";
inline const std::string kDevKey = "tB8xRk2NvJ";

struct Answer {
    int status = 0;  // 0: no response
    // Null when there was no response, and a discarded value when the reply is not JSON.
    Json body;
    std::string text;
};

// One store key for the whole program: key generation is the slow part.
inline const TestStoreKey& StoreKey() {
    static const TestStoreKey key = TestStoreKey::Generate(2048);
    return key;
}

inline SandboxConfig TestConfig() {
    SandboxConfig c = SandboxConfig::Default();
    c.password_hash_iterations = 1000;
    // The sandbox gets only the public half, so a test that signs something for it must use this
    // same StoreKey().
    c.store_public_key = StoreKey().PublicKeyPem();
    return c;
}

// A started sandbox and a loopback client, plus the SDK's sign-in steps.
class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override { StartWith(TestConfig()); }
    void TearDown() override {
        // The pointer is still null if building the sandbox threw in SetUp, and gtest runs
        // TearDown even then.
        if (sandbox_) sandbox_->Stop();
    }

    void StartWith(SandboxConfig config) {
        if (sandbox_) sandbox_->Stop();
        // The new sandbox is built before the assignment destroys the old one, so both exist for a
        // moment; the old one has been stopped by then.
        sandbox_ = std::make_unique<Sandbox>(std::move(config));
        sandbox_->Start();
    }

    Sandbox& sb() { return *sandbox_; }

    // Reads the port at the call, so a client made before a second StartWith() may point at the
    // wrong one.
    httplib::Client Client() {
        httplib::Client cli("127.0.0.1", sandbox_->Port());
        cli.set_read_timeout(10, 0);
        return cli;
    }

    static Answer Wrap(const httplib::Result& r) {
        Answer a;
        if (!r) return a;
        a.status = r->status;
        a.text = r->body;
        // With exceptions turned off by the last argument, an empty or malformed reply cannot
        // throw here; text keeps the raw reply for the failure message.
        a.body = Json::parse(r->body, nullptr, false);
        return a;
    }

    static httplib::Headers Bearer(const std::string& token) {
        httplib::Headers h;
        // An empty token sends no Authorization header at all, which is how a test makes an
        // unauthenticated call.
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        return h;
    }

    // Form POST as the SDK sends it: client id in the query and in the form.
    Answer Post(const std::string& path, Fields fields, const std::string& token = "",
                bool add_client_id = true) {
        httplib::Params form;
        std::string url = path;
        if (add_client_id) {
            // "/a" becomes "/a?client_id=kq:0.0.1" and "/a?x=1" becomes
            // "/a?x=1&client_id=kq:0.0.1". The parentheses matter: without them the id would be
            // added in the second case only.
            url += (path.find('?') == std::string::npos ? "?client_id=" : "&client_id=") + kClientId;
            fields.emplace_back("client_id", kClientId);
        }
        for (auto& [k, v] : fields) form.emplace(k, v);
        auto cli = Client();
        return Wrap(cli.Post(url.c_str(), Bearer(token), form));
    }

    // The path must not carry a query of its own, because a '?' is always added.
    Answer Get(const std::string& path, Fields fields, const std::string& token = "") {
        fields.emplace_back("client_id", kClientId);
        std::string url =
            path + "?" + httplib::detail::params_to_query_str(httplib::Params(fields.begin(), fields.end()));
        auto cli = Client();
        return Wrap(cli.Get(url.c_str(), Bearer(token)));
    }

    Answer AnonymousLogin(const std::string& user = "ORB_TEST_ACCOUNT",
                          const std::string& password = "580947", const std::string& udid = "TEST_UDID") {
        return Post("/auth2/authorize_anonymous", {{"client_key", kBetaKey},
                                                   {"device_id", "DEVICE"},
                                                   {"user", user},
                                                   {"password", password},
                                                   {"scope", "auth,pay,message"},
                                                   {"udid", udid}});
    }

    Answer Authorize(const std::string& user = "ORB_TEST_ACCOUNT", const std::string& password = "580947") {
        // The prefix is added here, so the same bare name serves AnonymousLogin() and this call.
        // The udid is fixed and matches only the default one there.
        return Post("/auth2/authorize", {{"user", "anonymous:" + user},
                                         {"password", password},
                                         {"scope", "auth,pay,message"},
                                         {"device_id", "DEVICE"},
                                         {"udid", "TEST_UDID"},
                                         {"iso_country_code", ""}});
    }

    // Signed in: the account answer of "/authorize".
    Json SignIn(const std::string& user = "ORB_TEST_ACCOUNT") {
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        // After a failed step the test goes on, so the returned Json may be null or discarded.
        EXPECT_EQ(AnonymousLogin(user).status, 200);
        Answer a = Authorize(user);
        EXPECT_EQ(a.status, 200) << a.text;
        return a.body;
    }

    Answer CharacterToken(const std::string& jwt, const std::string& character = "1") {
        return Post("/gateway/authorize/character",
                    {{"current_character_id", character},
                     {"need_character_ids", "false"},
                     {"scope", "auth,pay,message"},
                     {"device_id", "DEVICE"}},
                    jwt);
    }

    std::unique_ptr<Sandbox> sandbox_;
};

}  // namespace orb::services::testing
