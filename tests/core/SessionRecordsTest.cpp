// The session records: filling from authorize / gateway answers and their text forms.
#include <gtest/gtest.h>

#include <string>

#include <orb/core/SessionRecords.h>

#include "support/LogCapture.h"

namespace ORB {
namespace {

using Level = ORB::Test::LogCapture::Level;

// A record with every optional field moved off its default.
SDKAuthResultInfo Prefilled() {
    // The numbers 5 to 12 differ from one another, so a value that lands in the wrong field shows
    // up in a test. `jwt` and `allowed_scopes` keep their defaults.
    SDKAuthResultInfo r;
    r.access_token = "old-access";
    r.account_id_str = "old-id";
    r.account_name = "old-name";
    r.ext_info = "old-ext";
    r.account_id = 5;
    r.expire_at = 6;
    r.is_cn_player = true;
    r.anti_status = 7;
    r.anti_fail_count = 8;
    r.anti_is_adult = true;
    r.anti_play_left_seconds = 9;
    r.anti_play_end_at = 10;
    r.anti_session_id = "old-session";
    r.anti_is_holiday = 11;
    r.anti_status_latest = 12;
    return r;
}

TEST(SetAuth2Info, MissingTextsEmptyOptionalOnesStay) {
    ORB::Test::LogCapture log(false);
    SDKAuthResultInfo r = Prefilled();
    // An answer without a text field empties that field, while absent numbers and the absent
    // anti-addiction block leave the old values alone. None of this counts as an error, so a
    // refill with a partial answer mixes new and old state.
    r.SetAuth2Info(std::string("{\"jwt\": \"x\"}"));
    EXPECT_EQ(r.jwt, "x");
    EXPECT_EQ(r.access_token, "");
    EXPECT_EQ(r.account_id_str, "");
    EXPECT_EQ(r.account_name, "");
    EXPECT_EQ(r.ext_info, "");
    EXPECT_EQ(r.account_id, 5);
    EXPECT_EQ(r.expire_at, 6);
    EXPECT_EQ(r.anti_status, 7);
    EXPECT_EQ(r.anti_status_latest, 12);
    EXPECT_EQ(r.anti_session_id, "old-session");
    EXPECT_EQ(log.Count(Level::Error), 0u);
}

TEST(SetAuth2Info, FullAnswer) {
    ORB::Test::LogCapture log(false);
    SDKAuthResultInfo r;
    // The values come in mixed types on purpose: expire_at and fail_count as strings, session_id
    // as a number that ends up as the text "99", is_adult as 1, is_cn_player as "TRUE". The scopes
    // keep their element types, so the number 2 stays a number.
    r.SetAuth2Info(std::string(R"({"access_token":"a","jwt":"j","account_id_str":"42","account_id":42,
        "account_name":"n","allowed_scopes":["s1",2],"expire_at":"1700000000","ext_info":"e","is_cn_player":"TRUE",
        "session_id":99,"anti_addiction_info":{"status":1,"is_adult":1,"play_left_seconds":3600.5,
        "play_end_at":1700003600,"fail_count":"2","is_holiday":0,"status_latest":3}})"));
    EXPECT_EQ(r.access_token, "a");
    EXPECT_EQ(r.account_id, 42);
    EXPECT_EQ(r.allowed_scopes, Json::array({"s1", 2}));
    EXPECT_EQ(r.expire_at, 1700000000);
    EXPECT_TRUE(r.is_cn_player);
    EXPECT_EQ(r.anti_session_id, "99");
    EXPECT_EQ(r.anti_status, 1);
    EXPECT_TRUE(r.anti_is_adult);
    EXPECT_EQ(r.anti_play_left_seconds, 3600);  // half to even
    EXPECT_EQ(r.anti_play_end_at, 1700003600);
    EXPECT_EQ(r.anti_fail_count, 2);
    EXPECT_EQ(r.anti_is_holiday, 0);
    EXPECT_EQ(r.anti_status_latest, 3);
    EXPECT_EQ(log.Count(Level::Error), 0u);
}

TEST(SetAuth2Info, ConversionsOfAccountId) {
    ORB::Test::LogCapture log(false);
    struct Case {
        const char* json;
        std::int64_t expected;
    };
    // Halves round to the even neighbour: 42.5 gives 42 and 43.5 gives 44. 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so it survives only if integers are not converted
    // through floating point.
    const Case cases[] = {
        {"{\"account_id\":\"42\"}", 42}, {"{\"account_id\":42}", 42},
        {"{\"account_id\":42.5}", 42},   {"{\"account_id\":43.5}", 44},
        {"{\"account_id\":null}", 0},    {"{\"account_id\":9007199254740993}", 9007199254740993}};
    for (const auto& c : cases) {
        SDKAuthResultInfo r;
        // Starting from 1 shows that a JSON null writes 0, unlike a missing key, which leaves the
        // number as it was.
        r.account_id = 1;
        r.SetAuth2Info(std::string(c.json));
        EXPECT_EQ(r.account_id, c.expected) << c.json;
    }
    EXPECT_EQ(log.Count(Level::Error), 0u);
}

TEST(SetAuth2Info, ScopesThatAreNotAListBecomeAbsent) {
    ORB::Test::LogCapture log(false);
    SDKAuthResultInfo r;
    // A plain string is not wrapped into a one-element list; the field becomes JSON null and the
    // filling goes on without throwing.
    r.SetAuth2Info(std::string("{\"allowed_scopes\":\"all\"}"));
    EXPECT_TRUE(r.allowed_scopes.is_null());
}

TEST(SetAuth2Info, AntiAddictionWithoutStatusLatest) {
    ORB::Test::LogCapture log(false);
    SDKAuthResultInfo r = Prefilled();
    r.SetAuth2Info(std::string(R"({"anti_addiction_info":{"status":1,"is_adult":false,"play_left_seconds":100,
        "play_end_at":200,"fail_count":3,"is_holiday":1}})"));
    EXPECT_EQ(r.anti_status, 1);
    EXPECT_FALSE(r.anti_is_adult);
    EXPECT_EQ(r.anti_play_left_seconds, 100);
    EXPECT_EQ(r.anti_play_end_at, 200);
    EXPECT_EQ(r.anti_fail_count, 3);
    EXPECT_EQ(r.anti_is_holiday, 1);
    // The missing status_latest is logged once and keeps its prefilled 12, yet the six other
    // fields of the block have been taken over.
    EXPECT_EQ(r.anti_status_latest, 12);
    EXPECT_EQ(log.Count(Level::Error), 1u);
}

TEST(SetAuth2Info, FailuresStopTheFillingAndAreLogged) {
    struct Case {
        const char* json;
        std::int64_t accountId;  // expected afterwards (prefilled: 5)
        std::int64_t expireAt;   // prefilled: 6
    };
    // Fields are filled in a fixed order: account_name, account_id, expire_at, is_cn_player, then
    // the anti-addiction block. The first bad value stops the rest, and nothing is rolled back. In
    // the third row account_id is already 1 when the object in expire_at fails, so expire_at stays
    // 6; in the first row the null name fails before either number is touched.
    const Case cases[] = {
        {"{\"account_name\":null,\"account_id\":1,\"expire_at\":2}", 5, 6},
        {"{\"account_id\":\"abc\",\"expire_at\":2}", 5, 6},
        {"{\"account_id\":1,\"expire_at\":{}}", 1, 6},
        {"{\"account_id\":1,\"expire_at\":2,\"is_cn_player\":\"yes\"}", 1, 2},
        {"{\"account_id\":1,\"expire_at\":2,\"anti_addiction_info\":[1]}", 1, 2},
    };
    for (const auto& c : cases) {
        ORB::Test::LogCapture log(false);
        // A new record for each row, because a failed fill leaves a partly changed one behind.
        SDKAuthResultInfo r = Prefilled();
        r.SetAuth2Info(std::string(c.json));
        EXPECT_EQ(r.account_id, c.accountId) << c.json;
        EXPECT_EQ(r.expire_at, c.expireAt) << c.json;
        EXPECT_EQ(r.anti_status_latest, 12) << c.json;
        EXPECT_EQ(log.Count(Level::Error), 1u) << c.json;
    }
}

TEST(SetAuth2Info, NullTextInMapFormRaises) {
    ORB::Test::LogCapture log(false);
    SDKAuthResultInfo r;
    const Json dict = Json::parse("{\"jwt\":null}");
    // The overload that takes parsed JSON lets the error through to its caller, whereas the text
    // overload catches and logs a null text, as the account_name row above shows.
    EXPECT_THROW(r.SetAuth2Info(&dict), JsonError);
}

TEST(SetAuth2Info, NoObjectLogsNull) {
    // Broken JSON and valid JSON that is not an object are treated alike. The record is left
    // untouched, so access_token keeps its old value instead of being emptied as it would be by an
    // object without that key.
    const char* bad[] = {"not json", "", "[1,2]", "\"text\"", "null", "{\"jwt\":"};
    for (const char* text : bad) {
        ORB::Test::LogCapture log(false);
        SDKAuthResultInfo r = Prefilled();
        r.SetAuth2Info(std::string(text));
        EXPECT_TRUE(log.Contains("SetAuth2Info is null", Level::Error)) << text;
        EXPECT_EQ(r.access_token, "old-access") << text;
    }
    ORB::Test::LogCapture log(false);
    SDKAuthResultInfo r;
    r.SetAuth2Info(std::nullopt);
    // The cast selects the pointer overload. Both absent forms log once each and return without
    // throwing.
    r.SetAuth2Info(static_cast<const Json*>(nullptr));
    EXPECT_EQ(log.Count(Level::Error), 2u);
}

TEST(SetGateway2Info, FillsAndReportsBadInput) {
    ORB::Test::LogCapture log(false);
    SDKGateWayResultInfo g;
    // The numeric account_id is stored as the text "12" and the textual expire_at as the number
    // 99, the reverse of the types in the answer.
    g.SetGateway2Info(std::string("{\"access_token\":\"t\",\"account_id\":12,\"expire_at\":\"99\"}"));
    EXPECT_EQ(g.access_token, "t");
    EXPECT_EQ(g.account_id, "12");
    EXPECT_EQ(g.expire_at, 99);
    EXPECT_EQ(log.Count(Level::Error), 0u);

    // account_id is written before "soon" fails as a number, so the record ends up half new:
    // account "a" with the earlier expiry 99.
    g.SetGateway2Info(std::string("{\"account_id\":\"a\",\"expire_at\":\"soon\"}"));
    EXPECT_EQ(g.access_token, "");  // always overwritten
    EXPECT_EQ(g.account_id, "a");
    EXPECT_EQ(g.expire_at, 99);
    EXPECT_EQ(log.Count(Level::Error), 1u);

    // One capture spans the whole test, so the error counts add up. Neither this null token nor
    // the unparsable text after it changes account_id.
    g.SetGateway2Info(std::string("{\"access_token\":null}"));
    EXPECT_EQ(log.Count(Level::Error), 2u);
    g.SetGateway2Info(std::string("oops"));
    EXPECT_EQ(log.Count(Level::Error), 3u);
    EXPECT_EQ(g.account_id, "a");

    const Json dict = Json::parse("{\"account_id\":null}");
    // As with the auth record, the parsed form throws where the text form would log.
    EXPECT_THROW(g.SetGateway2Info(&dict), JsonError);
}

TEST(TextForms, TokensAreMasked) {
    SDKAuthResultInfo a;
    a.access_token = "secret-access";
    a.jwt = "secret-jwt";
    a.account_id_str = "42";
    a.account_id = 42;
    a.account_name = "n";
    a.expire_at = 7;
    a.ext_info = "e";
    // Only the tokens are replaced by asterisks; ids, name and expiry stay readable. The exact
    // text is compared, so a new or reordered field has to be added here too.
    EXPECT_EQ(a.ToString(),
              "access_token = ***\njwt = ***\naccount_id_str = 42\naccount_id = 42\naccount_name = n\n"
              "allowed_scopes = []\nexpire_at = 7\next_info = e\n");
    // An empty token prints as nothing instead of asterisks, so the text reveals whether a token
    // is set without revealing the token.
    a.jwt.clear();
    EXPECT_NE(a.ToString().find("jwt = \n"), std::string::npos);

    SDKGateWayResultInfo g;
    g.access_token = "secret";
    g.account_id = "1";
    g.expire_at = 3;
    EXPECT_EQ(g.ToString(), "access_token = ***\naccount_id = 1\nexpire_at = 3\ndata = \n");

    // JWTToken is masked in the same way, and fields that were not set still get their line, with
    // nothing after the equals sign.
    SDKCharacterInfo c;
    c.CharacterId = "c";
    c.ServerId = "s";
    c.JWTToken = "secret";
    c.NickName = "nick";
    EXPECT_EQ(
        c.ToString(),
        "CharacterId = c\nServerId = s\nAllianceId = \nAllianceName = \nJWTToken = ***\nNickName = nick\n"
        "IconUrl = \n");
}

}  // namespace
}  // namespace ORB
