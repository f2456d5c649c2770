/*
 * Drives the sandbox's account endpoints over HTTP: service discovery, sign-in, token refresh,
 * characters, identity linking and ID-card certification. The tests send requests through the
 * fixture's helpers and compare status codes and JSON members with what is expected. Steps within
 * a test build on one another, because accounts, characters and the sandbox clock keep their state
 * between requests. Tests about expiry and age set that clock instead of sleeping, and tests that
 * need other settings replace the running sandbox through StartWith().
 */
#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class AccountTest : public SandboxTest {};

TEST_F(AccountTest, DiscoveryAnswersEveryServedServiceAndRefusesUnknownClients) {
    struct Case {
        const char* name;
        std::string path;
        Fields fields;
        int status;
        std::string error_code;
    };
    // The client id travels twice, in the query and in the form. A pair that agrees but is unknown
    // answers 403, while a pair that disagrees is a malformed request and answers 400, even though
    // one of the two ids is valid.
    const Case cases[] = {
        {"served",
         "/batchlocate/?client_id=kq:0.0.1",
         {{"client_id", kClientId},
          {"services", "x,auth2,chat,gateway,gateway2,pay2"},
          {"user", "game:mytype"}},
         200,
         ""},
        {"unknown client",
         "/batchlocate/?client_id=zz:1",
         {{"client_id", "zz:1"}, {"services", "auth2"}, {"user", "game:mytype"}},
         403,
         "1003"},
        {"query and form differ",
         "/batchlocate/?client_id=kq:0.0.1",
         {{"client_id", "zz:1"}, {"services", "auth2"}},
         400,
         "1001"},
        {"no services", "/batchlocate/?client_id=kq:0.0.1", {{"client_id", kClientId}}, 400, "1001"},
    };
    for (const auto& c : cases) {
        // The rows spell out their own client ids, so the last argument is false here; a client id
        // supplied by the helper would spoil the mismatch row.
        Answer a = Post(c.path, c.fields, "", false);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
        // The code is compared only for rows that name one, so the success row is judged by its
        // status alone.
        if (!c.error_code.empty()) {
            EXPECT_EQ(a.body.value("error_code", ""), c.error_code) << c.name;
        }
    }

    Answer a = Post("/batchlocate/?client_id=kq:0.0.1", cases[0].fields, "", false);
    const Json& servers = a.body.at("servers");
    // Six names were asked for and four come back: "x" and "chat" are left out of the answer
    // without turning it into an error.
    EXPECT_EQ(servers.size(), 4u);
    EXPECT_FALSE(servers.contains("chat"));
    for (const char* name : {"auth2", "gateway", "gateway2", "pay2"}) {
        const Json& e = servers.at(name);
        EXPECT_EQ(e.at("schema"), "http");
        EXPECT_EQ(e.at("host"), "127.0.0.1");
        // The port is answered as a string, and under the name https_port even though the schema
        // is "http".
        EXPECT_EQ(e.at("https_port"), std::to_string(sb().Port()));
        EXPECT_EQ(e.at("path"), std::string("/") + name);
        EXPECT_EQ("http://127.0.0.1:" + std::to_string(sb().Port()) + "/" + name, sb().ServiceUrl(name));
    }
    // An environment prefix is carried into the service paths.
    Answer beta = Post("/beta/batchlocate/?client_id=kq:0.0.1", cases[0].fields, "", false);
    // The non-const operator[] yields null for a missing member, so an absent path shows up as a
    // failed comparison and not as an exception.
    EXPECT_EQ(beta.body["servers"]["auth2"]["path"], "/beta/auth2");
}

// The first login with an unknown identity creates the account and stores its password; later
// logins are checked against that password. The rows further down rely on the account made here.
TEST_F(AccountTest, AnonymousLoginCreatesOnceThenChecksThePassword) {
    Answer first = AnonymousLogin();
    ASSERT_EQ(first.status, 200) << first.text;
    EXPECT_FALSE(first.body.at("access_token").get<std::string>().empty());
    // "created" is what tells the two outcomes apart, since both answer 200.
    EXPECT_TRUE(first.body.at("created").get<bool>());

    Answer again = AnonymousLogin();
    EXPECT_EQ(again.status, 200);
    EXPECT_FALSE(again.body.at("created").get<bool>());
    EXPECT_EQ(again.body["account_id_str"], first.body["account_id_str"]);

    struct Case {
        const char* name;
        std::string path;
        Fields fields;
        int status;
        const char* error_code;
    };
    // Leaves out the client key and the password on purpose, so that each row adds just the values
    // it is about.
    const Fields base = {
        {"device_id", "DEVICE"}, {"user", "ORB_TEST_ACCOUNT"}, {"scope", "auth"}, {"udid", "TEST_UDID"}};
    // Works on a copy, so base stays the same for the next row.
    auto with = [&](Fields extra) {
        Fields f = base;
        f.insert(f.end(), extra.begin(), extra.end());
        return f;
    };
    // The path prefix selects which client keys count. The dev key is refused under /beta and
    // accepted under /dev, with the same password both times. The wrong-password row reaches error
    // 3001 without any prefix, so the beta key is accepted there.
    const Case cases[] = {
        {"wrong password", "/auth2/authorize_anonymous",
         with({{"client_key", kBetaKey}, {"password", "nope"}}), 401, "3001"},
        {"wrong client key", "/auth2/authorize_anonymous",
         with({{"client_key", "bad"}, {"password", "580947"}}), 403, "1004"},
        {"no client key", "/auth2/authorize_anonymous", with({{"password", "580947"}}), 400, "1001"},
        {"no password", "/auth2/authorize_anonymous", with({{"client_key", kBetaKey}}), 400, "1001"},
        {"dev key on beta", "/beta/auth2/authorize_anonymous",
         with({{"client_key", kDevKey}, {"password", "580947"}}), 403, "1004"},
        {"dev key on dev", "/dev/auth2/authorize_anonymous",
         with({{"client_key", kDevKey}, {"password", "580947"}}), 200, ""},
    };
    for (const auto& c : cases) {
        Answer a = Post(c.path, c.fields);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
        // Looks at the first character only, which is enough to see whether a row names a code.
        if (*c.error_code) {
            EXPECT_EQ(a.body.value("error_code", ""), c.error_code) << c.name;
        }
    }
}

TEST_F(AccountTest, AuthorizeAnswersTheAccountRecordMembers) {
    // Pins the clock so that expire_at can be compared exactly; it has to happen before the
    // sign-in that issues the tokens.
    sb().SetNow(1700000000);
    // Creates the account that the Authorize() call below signs in to.
    AnonymousLogin();
    Answer a = Authorize();
    ASSERT_EQ(a.status, 200) << a.text;
    const Json& b = a.body;
    for (const char* k : {"access_token", "jwt", "account_id_str", "account_name", "session_id"}) {
        EXPECT_FALSE(b.at(k).get<std::string>().empty()) << k;
    }
    // The id is answered both as a number and as text, and the two must agree.
    EXPECT_EQ(std::to_string(b.at("account_id").get<long long>()), b.at("account_id_str"));
    EXPECT_EQ(b.at("account_name"), "anonymous:ORB_TEST_ACCOUNT");
    // JSON arrays compare element by element, so the order of the scopes is part of the
    // expectation.
    EXPECT_EQ(b.at("allowed_scopes"), Json({"auth", "pay", "message"}));
    // 1700000000 plus the default lifetime of 7200 seconds gives 1700007200.
    EXPECT_EQ(b.at("expire_at").get<long long>(), 1700000000 + 7200);
    EXPECT_FALSE(b.at("is_cn_player").get<bool>());
    const Json& anti = b.at("anti_addiction_info");
    for (const char* k : {"status", "is_adult", "play_left_seconds", "play_end_at", "fail_count",
                          "is_holiday", "status_latest"}) {
        EXPECT_TRUE(anti.contains(k)) << k;
    }
    // An account that has not been certified reports -1; the certification test further down gets
    // 0 afterwards.
    EXPECT_EQ(anti.at("status"), -1);

    // The same anonymous identity through the binding endpoint needs the client key.
    Fields bind = {{"user", "anonymous:ORB_TEST_ACCOUNT"},
                   {"password", "580947"},
                   {"scope", "auth"},
                   {"device_id", "DEVICE"},
                   {"udid", "TEST_UDID"}};
    // Sent once without the key and once with it, and nothing else changes in between, so the 400
    // can only come from the missing key.
    EXPECT_EQ(Post("/auth2/authorize/anonymous", bind).status, 400);
    bind.emplace_back("client_key", kBetaKey);
    Answer anon = Post("/auth2/authorize/anonymous", bind);
    EXPECT_EQ(anon.status, 200) << anon.text;
    // Both endpoints must resolve the identity to one account and not create a second one.
    EXPECT_EQ(anon.body["account_id"], b["account_id"]);

    struct Case {
        const char* name;
        Fields fields;
        int status;
    };
    // The user must carry its platform as a prefix, as in "anonymous:NAME". A scope list without a
    // single known scope is refused in the same way as a missing one.
    const Case cases[] = {
        {"user without platform",
         {{"user", "ORB_TEST_ACCOUNT"}, {"password", "580947"}, {"scope", "auth"}},
         400},
        {"wrong password",
         {{"user", "anonymous:ORB_TEST_ACCOUNT"}, {"password", "x"}, {"scope", "auth"}},
         401},
        {"no scope", {{"user", "anonymous:ORB_TEST_ACCOUNT"}, {"password", "580947"}}, 400},
        {"unknown scope only",
         {{"user", "anonymous:ORB_TEST_ACCOUNT"}, {"password", "580947"}, {"scope", "admin"}},
         400},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/auth2/authorize", c.fields).status, c.status) << c.name;
}

// The order of the steps matters: the clock only moves forward, so the check on the expired token
// has to come last. Before that point jwt must still be valid, or each row would fail for its age
// instead of its own reason.
TEST_F(AccountTest, RefreshChecksTheBearerKindClientAndExpiry) {
    sb().SetNow(1700000000);
    Json acc = SignIn();
    const std::string jwt = acc["jwt"], access = acc["access_token"];
    Fields refresh = {{"access_token", access}, {"scopes", "auth,pay,message"}};

    sb().AdvanceClock(std::chrono::hours(1));
    Answer ok = Get("/auth2/refresh/token", refresh, jwt);
    ASSERT_EQ(ok.status, 200) << ok.text;
    EXPECT_NE(ok.body.at("jwt"), jwt);
    // The new lifetime counts from the refresh and not from the sign-in: 1700000000 + 3600 + 7200
    // = 1700010800.
    EXPECT_EQ(ok.body.at("expire_at").get<long long>(), 1700000000 + 3600 + 7200);

    // A missing member becomes an empty string here, which the assertion below turns into a clear
    // failure before the table uses it.
    std::string character = CharacterToken(jwt).body.value("access_token", "");
    ASSERT_FALSE(character.empty());
    Json other = SignIn("SECOND_PLAYER");

    struct Case {
        const char* name;
        std::string bearer;
        Fields fields;
        const char* error_code;
    };
    // 2001 covers tokens that do not verify, 2003 genuine tokens of the wrong kind. The tampered
    // bearer keeps its length and changes only the last two characters. In the last row the bearer
    // is good, but the access token belongs to another account.
    const Case cases[] = {
        {"no bearer", "", refresh, "2001"},
        {"garbage bearer", "abc.def.ghi", refresh, "2001"},
        {"tampered bearer", jwt.substr(0, jwt.size() - 2) + "xx", refresh, "2001"},
        {"character token", character, refresh, "2003"},
        {"access token as bearer", access, refresh, "2003"},
        {"another account's access token", jwt, {{"access_token", other["access_token"]}}, "2001"},
    };
    for (const auto& c : cases) {
        Answer a = Get("/auth2/refresh/token", c.fields, c.bearer);
        EXPECT_EQ(a.status, 401) << c.name << ": " << a.text;
        EXPECT_EQ(a.body.value("error_code", ""), c.error_code) << c.name;
    }

    // Another client id than the token's.
    auto cli = Client();
    // The query is written by hand so that it can carry kq:9.9.9; the bearer itself is still
    // valid, which leaves the client id as the only reason for the refusal.
    auto r =
        cli.Get(("/auth2/refresh/token?access_token=" + access + "&client_id=kq:9.9.9").c_str(), Bearer(jwt));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(Json::parse(r->body).at("error_code"), "2004");

    // Past the token lifetime (clock override, no sleeping).
    sb().AdvanceClock(std::chrono::seconds(7201));
    // The first token is now 3600 + 7201 = 10801 seconds old, past its 7200. Its signature still
    // verifies, so the code is 2002 and not 2001.
    Answer expired = Get("/auth2/refresh/token", refresh, jwt);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.body.value("error_code", ""), "2002");
}

// The lifetime is set before signing in, because the expiry is fixed in the answer to the sign-in:
// 1700000000 + 60. One second beyond that, the token no longer buys a character token.
TEST_F(AccountTest, TokenLifetimeIsASetting) {
    sb().SetNow(1700000000);
    sb().SetTokenLifetime(std::chrono::seconds(60));
    Json acc = SignIn();
    EXPECT_EQ(acc.at("expire_at").get<long long>(), 1700000060);
    sb().AdvanceClock(std::chrono::seconds(61));
    EXPECT_EQ(CharacterToken(acc["jwt"]).status, 401);
}

TEST_F(AccountTest, GatewayListsCreatesAndAuthorizesCharacters) {
    Json acc = SignIn();
    const std::string jwt = acc["jwt"], id = acc["account_id_str"];
    // An account without characters answers an empty array, not a missing member or an error.
    EXPECT_EQ(Post("/gateway/characters", {{"account_id", id}}, jwt).body,
              Json({{"characters", Json::array()}}));

    Answer created =
        Post("/gateway/character_create", {{"account_id", id}, {"server_id", "7"}, {"meta_info", "m"}}, jwt);
    ASSERT_EQ(created.status, 200) << created.text;
    // Character ids are strings, and the first one on this account is "1"; the requests below use
    // that value.
    EXPECT_EQ(created.body.at("character_id"), "1");

    // The account can be named by its prefixed account name instead of its id.
    Answer list = Post("/gateway/characters", {{"account_name", "anonymous:ORB_TEST_ACCOUNT"}}, jwt);
    ASSERT_EQ(list.body.at("characters").size(), 1u);
    EXPECT_EQ(list.body["characters"][0]["server_id"], "7");

    // gateway2: the caller's access token in the form, no client id, no header.
    Answer g2 =
        Post("/gateway2/characters", {{"access_token", acc["access_token"]}, {"account_id", id}}, "", false);
    EXPECT_EQ(g2.status, 200) << g2.text;
    EXPECT_EQ(g2.body.at("characters").size(), 1u);

    Answer token = Post("/gateway/authorize/character",
                        {{"current_character_id", "1"},
                         {"need_character_ids", "true"},
                         {"scope", "auth,pay,message"},
                         {"device_id", "D"}},
                        jwt);
    ASSERT_EQ(token.status, 200) << token.text;
    EXPECT_FALSE(token.body.at("access_token").get<std::string>().empty());
    // The account id is a string in this answer, whereas /auth2/authorize gives account_id as a
    // number.
    EXPECT_EQ(token.body.at("account_id"), id);
    EXPECT_GT(token.body.at("expire_at").get<long long>(), 0);
    EXPECT_EQ(token.body.at("character_ids"), Json({"1"}));

    // A new character id is registered on first use (the demo's "set character").
    EXPECT_EQ(CharacterToken(jwt, "42").status, 200);
    // "42" joins the character created above, so the list grows from one to two.
    EXPECT_EQ(Post("/gateway/characters", {{"account_id", id}}, jwt).body["characters"].size(), 2u);

    // A second account is needed to ask for characters that the bearer does not own.
    Json other = SignIn("SECOND_PLAYER");
    struct Case {
        const char* name;
        std::string path;
        Fields fields;
        std::string bearer;
        int status;
    };
    // The statuses separate three situations: 401 when no usable token is given, 403 when the
    // token is good but the account is someone else's, and 400 when a parameter is missing or
    // malformed.
    const Case cases[] = {
        {"another account's characters",
         "/gateway/characters",
         {{"account_id", other["account_id_str"]}},
         jwt,
         403},
        {"no account", "/gateway/characters", {}, jwt, 400},
        {"no token", "/gateway/characters", {{"account_id", id}}, "", 401},
        {"create without server", "/gateway/character_create", {{"account_id", id}}, jwt, 400},
        {"bad need_character_ids",
         "/gateway/authorize/character",
         {{"current_character_id", "1"}, {"need_character_ids", "yes"}, {"scope", "auth"}},
         jwt,
         400},
        {"gateway2 garbage token",
         "/gateway2/characters",
         {{"access_token", "x"}, {"account_id", id}},
         "",
         401},
    };
    for (const auto& c : cases) {
        // The gateway2 row proves itself with the form's access token alone, so the client id is
        // withheld for that path only.
        Answer a = Post(c.path, c.fields, c.bearer, c.path != "/gateway2/characters");
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
    }

    SandboxConfig strict = TestConfig();
    strict.games[0].auto_create_characters = false;
    // Replaces the running sandbox, so a new sign-in is made instead of reusing jwt. With
    // automatic creation off, the unknown character "9" answers 404, where "42" was registered
    // above.
    StartWith(strict);
    Json fresh = SignIn();
    EXPECT_EQ(CharacterToken(fresh["jwt"], "9").status, 404);
}

TEST_F(AccountTest, LinkMovesAnIdentityAndFindListsIt) {
    Json acc = SignIn();
    const std::string jwt = acc["jwt"], id = acc["account_id_str"];
    // "me" stands for the bearer's account. OTHER_DEVICE has not signed in before, and the
    // password given here is the one it uses afterwards.
    Fields link = {{"for_user", "me"}, {"user", "anonymous:OTHER_DEVICE"}, {"password", "pw"}};
    Answer linked = Post("/auth2/account_link", link, jwt);
    ASSERT_EQ(linked.status, 200) << linked.text;
    EXPECT_EQ(linked.body.at("success"), true);

    // The linked identity now signs in to the same account.
    Answer via_link = Authorize("OTHER_DEVICE", "pw");
    EXPECT_EQ(via_link.body["account_id_str"], id);

    Answer found = Get("/auth2/account/find", {{"account_id", id}}, jwt);
    ASSERT_EQ(found.status, 200) << found.text;
    const Json& accounts = found.body.at("accounts");
    // One entry is the identity that signed in, the other the one just linked.
    ASSERT_EQ(accounts.size(), 2u);
    for (const auto& a : accounts) {
        EXPECT_EQ(a.at("user_type"), "anonymous");
        EXPECT_FALSE(a.at("last_login").get<std::string>().empty());
        EXPECT_FALSE(a.at("create_time").get<std::string>().empty());
    }

    // An identity whose account owns characters is not moved.
    Json rich = SignIn("RICH_PLAYER");
    // Getting a character token registers the character, and owning it is what makes the link
    // below a conflict. Without this step the identity could be moved.
    ASSERT_EQ(CharacterToken(rich["jwt"]).status, 200);
    Answer refused =
        Post("/auth2/account_link",
             {{"for_user", "me"}, {"user", "anonymous:RICH_PLAYER"}, {"password", "580947"}}, jwt);
    EXPECT_EQ(refused.status, 409);
    EXPECT_FALSE(refused.body.contains("success"));
    // This identity both owns characters and is given a wrong password. The answer is 401 and not
    // 409, so the password is checked first.
    EXPECT_EQ(Post("/auth2/account_link",
                   {{"for_user", "me"}, {"user", "anonymous:RICH_PLAYER"}, {"password", "bad"}}, jwt)
                  .status,
              401);
    EXPECT_EQ(Post("/auth2/account_link",
                   {{"for_user", "someone"}, {"user", "anonymous:X"}, {"password", "p"}}, jwt)
                  .status,
              403);
    // The bearer may look up its own account only, even when the id it asks for exists.
    EXPECT_EQ(Get("/auth2/account/find", {{"account_id", rich["account_id_str"]}}, jwt).status, 403);
}

// Today's date after January 2038 (a 32-bit time_t would make it 1901, so every birth
// date would lie in the future).
TEST_F(AccountTest, IdCardCertificationAfter2038KnowsTodaysDate) {
    // Larger than 2147483647, the highest value of a signed 32-bit integer.
    sb().SetNow(2214131696);  // 2040-02-29T12:34:56Z
    Json acc = SignIn();
    auto certify = [&](const std::string& number) {
        return Post("/auth2/account/idcard/authentication",
                    {{"id_name", "Zhang San"},
                     {"id_num", number},
                     {"access_token", acc["access_token"]},
                     {"account_id", acc["account_id_str"]}},
                    acc["jwt"]);
    };
    Answer minor = certify("110105201001010010");  // born 2010-01-01: 30 years old
    ASSERT_EQ(minor.status, 200) << minor.text;
    // The same number counts as a minor in the next test, where the clock stands in 2023; only the
    // sandbox date differs.
    EXPECT_EQ(minor.body.at("is_adult"), true);
}

TEST_F(AccountTest, IdCardCertificationAnswersTheAntiAddictionMembers) {
    sb().SetNow(1700000000);  // 2023-11-14
    Json acc = SignIn();
    const std::string jwt = acc["jwt"];
    auto certify = [&](const std::string& number) {
        return Post("/auth2/account/idcard/authentication",
                    {{"id_name", "Zhang San"},
                     {"id_num", number},
                     {"access_token", acc["access_token"]},
                     {"account_id", acc["account_id_str"]}},
                    jwt);
    };
    // Numbers with a wrong check digit, a bad date, a letter or the wrong length.
    const char* refused[] = {"110105194912310021", "110105201001010011", "110105194913310021",
                             "11010519491231A02X", "11010519491231002",  "1101051949123100200"};
    int fails = 0;
    // The numbers fail one by one for different reasons. For example, 110105201001010011 differs
    // from the accepted 110105201001010010 in its check digit only, and 110105194913310021 names
    // month 13.
    for (const char* number : refused) {
        Answer bad = certify(number);
        EXPECT_EQ(bad.status, 400) << number;
        EXPECT_EQ(bad.body.value("error_code", ""), "4001") << number;
        // The counter rises by one with each refusal, from 1 to 6. EXPECT_EQ evaluates its
        // arguments once, so the increment inside it is reliable.
        EXPECT_EQ(bad.body.value("fail_count", 0), ++fails) << number;
    }
    // A birth date after today is refused even with a valid check digit.
    EXPECT_EQ(certify("310101203012310044").status, 400);
    // The future birth date counts as a failure too, which brings the total to 7.
    ++fails;

    Answer minor = certify("110105201001010010");  // born 2010-01-01
    ASSERT_EQ(minor.status, 200) << minor.text;
    EXPECT_FALSE(minor.body.contains("error_code"));
    EXPECT_EQ(minor.body.at("status"), 0);
    EXPECT_EQ(minor.body.at("is_adult"), false);
    // A successful certification reports the earlier failures and does not reset them.
    EXPECT_EQ(minor.body.at("fail_count"), fails);
    EXPECT_EQ(minor.body.at("play_left_seconds"), 5400);

    // Eighteen today is adult; eighteen tomorrow is not.
    EXPECT_EQ(certify("110105200511150019").body.value("is_adult", true), false);
    // The clock stands at 22:13 UTC on 14 November, when it is already the 15th in UTC+8. The
    // result for the 2005-11-15 birth date therefore holds only if the day is not taken in UTC+8.
    // The defaults passed to value() are the opposite of what is expected, so a missing member
    // fails as well.
    EXPECT_EQ(certify("110105200511140013").body.value("is_adult", false), true);
    Answer adult = certify("11010519491231002x");  // lower-case check letter
    ASSERT_EQ(adult.status, 200) << adult.text;
    EXPECT_EQ(adult.body.at("is_adult"), true);
    for (const char* k : {"fail_count", "status", "is_adult", "play_left_seconds", "play_end_at",
                          "is_holiday", "status_latest"}) {
        EXPECT_TRUE(adult.body.contains(k)) << k;
    }
    // The next sign-in carries the certified state.
    EXPECT_EQ(Authorize().body["anti_addiction_info"]["is_adult"], true);
}

TEST_F(AccountTest, StateSurvivesARestartWithAFileDatabase) {
    // The process id keeps runs in parallel processes from sharing one directory.
    std::string dir = ::testing::TempDir() + "orb_sandbox_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    SandboxConfig config = TestConfig();
    config.db_path = dir + "/state.db";
    StartWith(config);
    Json acc = SignIn();
    // Registers the one character that must still be listed after the restart.
    Answer token = CharacterToken(acc["jwt"]);
    ASSERT_EQ(token.status, 200);

    StartWith(config);  // a new sandbox on the same file
    Answer again = AnonymousLogin();
    EXPECT_EQ(again.status, 200);
    // False shows that the account was found in the file; a fresh database would create it again.
    EXPECT_FALSE(again.body.at("created").get<bool>());
    EXPECT_EQ(again.body["account_id_str"], acc["account_id_str"]);
    // The password has to survive as well, otherwise a restart would let any password in.
    EXPECT_EQ(AnonymousLogin("ORB_TEST_ACCOUNT", "wrong").status, 401);
    // The signing secret is kept: tokens from before the restart still verify.
    EXPECT_EQ(Post("/gateway/characters", {{"account_id", acc["account_id_str"]}}, acc["jwt"])
                  .body["characters"]
                  .size(),
              1u);
    // The sandbox has to let go of the database before its directory is deleted.
    sb().Stop();
    std::filesystem::remove_all(dir);
}

TEST_F(AccountTest, SqlTextInParametersIsStoredLiterally) {
    // Pasted into an INSERT statement, this text would close the string and the value list and
    // start a second statement.
    const std::string evil = "x'); DROP TABLE accounts; --";
    Json acc = SignIn(evil);
    EXPECT_EQ(acc.at("account_name"), "anonymous:" + evil);
    Answer found = Get("/auth2/account/find", {{"account_id", acc["account_id_str"]}}, acc["jwt"]);
    // The listing answers the bare name, without the platform prefix that account_name has.
    EXPECT_EQ(found.body["accounts"][0]["user_name"], evil);
    // Inside a WHERE clause this would be true for each row. Taken literally, it names no account
    // of the bearer and is refused.
    EXPECT_EQ(Post("/gateway/characters", {{"account_name", "' OR '1'='1"}}, acc["jwt"]).status, 403);
    // Everything still works afterwards.
    EXPECT_EQ(SignIn("ANOTHER").at("account_id").get<long long>(), acc.at("account_id").get<long long>() + 1);
}

TEST_F(AccountTest, OversizeAndMalformedInputIsRefused) {
    SandboxConfig config = TestConfig();
    // A small limit keeps the test quick: the body of 8000 bytes is well over 4096, while the
    // valid build report further down fits easily.
    config.max_body_bytes = 4096;
    StartWith(config);
    auto cli = Client();
    std::string big(8000, 'a');
    auto r = cli.Post("/beta/sdk", big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(Json::parse(r->body).at("error_code"), "1002");

    r = cli.Post("/beta/sdk", "{not json", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    r = cli.Post("/beta/sdk", R"({"bundle_id":"b","sdk":[{"name":"core","version":"1"}]})",
                 "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Only the valid report is recorded; the oversize and the malformed ones leave nothing behind.
    EXPECT_EQ(sb().BuildReports().size(), 1u);

    EXPECT_EQ(AnonymousLogin(std::string(300, 'u')).status, 400);
    EXPECT_EQ(AnonymousLogin("name\xff\xfe").status, 200);  // stored as given, answered as valid JSON
    r = cli.Get("/auth2/nothing-here");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(Json::parse(r->body).at("error_code"), "1005");

    // Multipart forms (a value longer than 256 characters) are read like URL-encoded ones.
    httplib::MultipartFormDataItems items = {{"client_id", kClientId, "", ""},
                                             {"client_key", kBetaKey, "", ""},
                                             {"user", "MULTIPART", "", ""},
                                             {"password", std::string(257, 'p'), "", ""},
                                             {"udid", "U", "", ""},
                                             {"device_id", "D", "", ""}};
    r = cli.Post("/auth2/authorize_anonymous?client_id=kq:0.0.1", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);  // the password limit is 256
    // Index 3 is the password, so the order of the items above must not change.
    items[3].content = std::string(200, 'p');
    // Keeps one value over 256 characters in the form now that the password is short. The 200
    // shows that the limit belongs to the password and not to multipart values in general.
    items.push_back({"padding", std::string(300, 'x'), "", ""});
    r = cli.Post("/auth2/authorize_anonymous?client_id=kq:0.0.1", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

}  // namespace
}  // namespace orb::services::testing
