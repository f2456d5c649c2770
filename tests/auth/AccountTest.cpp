// Account lookup and identity certification against the sandbox, the "user_type"
// mapping, and the answers that cannot be used.
#include "TestChannel.h"

namespace ORB::AuthTest {
namespace {

const char* const kFind = "/auth2/account/find";
const char* const kCertify = "/auth2/account/idcard/authentication";
// Digits seven to fourteen carry the birth date and the last one is a check digit. The weighted
// sum of the first seventeen digits is 136, 136 mod 11 is 4, and remainder 4 calls for the final
// 8. Changing any digit means working out the last one again.
const char* const kAdultId = "110105198001011238";
// The number differs from kAdultId in its birth date alone, so a different outcome for the two
// comes from age. Its weighted sum is 147, which also leaves 4 and ends in 8.
const char* const kMinorId = "110105201506011238";
const char* const kIdName = "张三丰";

class AccountTest : public AuthFixture {
  protected:
    // Runs one lookup to its end and hands back its single report. The callback keeps the address
    // of r, so Settle has to see the report before r leaves scope.
    Result Find() {
        Recorder r;
        SDKAuth::AccountFind(r.Callback());
        EXPECT_TRUE(Settle(r)) << "reports: " << r.calls.size();
        return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
    }
    Result Certify(const std::string& name, const std::string& number) {
        Recorder r;
        SDKAuth::makeCertification(name, number, r.Callback());
        EXPECT_TRUE(Settle(r)) << "reports: " << r.calls.size();
        return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
    }
};

// ---- lookup ---------------------------------------------------------------------------

TEST_F(AccountTest, LookupBeforeSignInSendsNothing) {
    // The recorder is checked without pumping, because the refusal has to arrive before
    // AccountFind returns.
    Recorder r;
    SDKAuth::AccountFind(r.Callback());
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, Code::AUTH_MISSING_PARAMTERS);
    EXPECT_EQ(r.calls[0].message, "Missing AccountId!");
    EXPECT_EQ(r.calls[0].data, AuthData(""));
    // A few frames give a wrongly queued request the chance to leave before the count is read.
    for (int i = 0; i < 3; ++i) Engine::Frame();
    EXPECT_EQ(Requests(kFind), 0u);
}

TEST_F(AccountTest, LookupAfterBindingListsBothIdentities) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // BindAccountV3 is called below with a platform alone, so nothing in that call carries a udid.
    // It is placed on the shared manager beforehand.
    SDKAuthImplement::SharedManager().setUdid(std::string(kUdid));
    TestChannel& channel = TestChannel::Get();
    // Set before the bind, since this is the name the lookup must later return for the linked
    // channel identity.
    channel.userId = "hw-found";
    Recorder bound;
    SDKAuth::BindAccountV3(TestChannel::kPlatform, bound.Callback());
    ASSERT_TRUE(Settle(bound));
    ASSERT_EQ(bound.calls[0].code, Code::AUTH_SUCCESS);

    const Result r = Find();
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(r.message, "Success!");
    const std::vector<ChannelAccount>* accounts = r.data.ChannelAccounts();
    ASSERT_NE(accounts, nullptr);
    // The size is asserted, not just expected, because the next lines index both elements. Their
    // order counts too: the anonymous identity comes first and the linked one second.
    ASSERT_EQ(accounts->size(), 2u);
    const ChannelAccount& anonymous = (*accounts)[0];
    const ChannelAccount& channelAccount = (*accounts)[1];
    EXPECT_EQ(anonymous.UserType(), Platform::Anonymous);
    EXPECT_EQ(anonymous.UserTypeString(), "anonymous");
    EXPECT_EQ(anonymous.UserName(), kAccount);
    EXPECT_EQ(channelAccount.UserType(), Platform::HuaweiHms);
    EXPECT_EQ(channelAccount.UserTypeString(), "huaweihms");
    EXPECT_EQ(channelAccount.UserName(), "hw-found");
    // The sandbox chooses the two times, so the test can only ask that they were filled in.
    EXPECT_FALSE(channelAccount.LastLogin().empty());
    EXPECT_FALSE(channelAccount.CreateTime().empty());
}

// Builds an expected entry. The platform and its text are passed separately because an entry keeps
// the text as received: "HuaweiHMS" maps to HuaweiHms, yet the original capitals must survive.
// Times left out stay empty, as they do for an element without those members.
ChannelAccount Account(Platform type, std::string typeText, std::string name, std::string last = "",
                       std::string created = "") {
    ChannelAccount a;
    a.setUserType(type);
    a.setUserTypeString(std::move(typeText));
    a.setUserName(std::move(name));
    a.setLastLogin(std::move(last));
    a.setCreateTime(std::move(created));
    return a;
}

// One prepared answer and its expected outcome. The fields status, body and drop describe what the
// sandbox sends; code, message and accounts are what the lookup must report.
struct LookupCase {
    const char* name;
    int status;
    const char* body;
    bool drop;
    Code code;
    const char* message;  // nullptr: the answer text
    // Stays empty in the failing rows, where the report must still carry a list.
    std::vector<ChannelAccount> accounts;
};

// The rows fix how an answer is judged. A text error_code of two characters, "10", fails even with
// status 200 and accounts present, while "1", "é", 0 and null do not count as errors; "é" shows
// that characters are counted, not bytes. After that only a missing "accounts" member fails: null
// or an object there gives an empty list. Inside a list, an element that is no object, such as 5,
// becomes a default entry so that positions hold, a numeric name 7 turns into "7", and null
// members keep their defaults.
const LookupCase kLookupCases[] = {
    {"ErrorCode",
     401,
     R"({"error_code":"2001","error_msg":"invalid"})",
     false,
     Code::AUTH_UNKNOWN_ERROR,
     nullptr,
     {}},
    {"ErrorCodeWithSuccessStatus",
     200,
     R"({"error_code":"10","accounts":[{"user_type":"apple"}]})",
     false,
     Code::AUTH_UNKNOWN_ERROR,
     nullptr,
     {}},
    {"OneCharacterErrorCodeWithoutAccounts",
     200,
     R"({"error_code":"1"})",
     false,
     Code::AUTH_UNKNOWN_ERROR,
     "Get Account Error!no \"accounts\" member",
     {}},
    {"OneCharacterNonAsciiErrorCode",
     200,
     R"({"error_code":"é","accounts":[]})",
     false,
     Code::AUTH_SUCCESS,
     "Success!",
     {}},
    {"NumericOneCharacterErrorCode",
     200,
     R"({"error_code":0,"accounts":[]})",
     false,
     Code::AUTH_SUCCESS,
     "Success!",
     {}},
    {"NullErrorCode", 200, R"({"error_code":null,"accounts":[]})", false, Code::AUTH_SUCCESS, "Success!", {}},
    {"EmptyList", 200, R"({"accounts":[]})", false, Code::AUTH_SUCCESS, "Success!", {}},
    {"AccountsNotAList",
     200,
     R"({"accounts":{"user_type":"apple"}})",
     false,
     Code::AUTH_SUCCESS,
     "Success!",
     {}},
    {"AccountsNull", 200, R"({"accounts":null})", false, Code::AUTH_SUCCESS, "Success!", {}},
    {"ElementsInOrder",
     200,
     R"({"accounts":[{"user_type":"facebook","user_name":"f","last_login":"L","create_time":"C"},)"
     R"(5,{"user_type":"HuaweiHMS","user_name":7},{"user_type":null,"user_name":null}]})",
     false,
     Code::AUTH_SUCCESS,
     "Success!",
     {Account(Platform::Facebook, "facebook", "f", "L", "C"), ChannelAccount(),
      Account(Platform::HuaweiHms, "HuaweiHMS", "7"), ChannelAccount()}},
    {"NoAccounts",
     200,
     R"({"other":1})",
     false,
     Code::AUTH_UNKNOWN_ERROR,
     "Get Account Error!no \"accounts\" member",
     {}},
    {"NotJson",
     200,
     "<html>",
     false,
     Code::AUTH_UNKNOWN_ERROR,
     "Get Account Error!the answer is not a JSON object",
     {}},
    {"AList",
     200,
     R"([{"accounts":[]}])",
     false,
     Code::AUTH_UNKNOWN_ERROR,
     "Get Account Error!the answer is not a JSON object",
     {}},
    {"CutOff", 200, "", true, Code::AUTH_UNKNOWN_ERROR, "Get Account Error!no answer", {}},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

// AccountTest already derives from ::testing::Test, so only the parameter interface is added.
// Using TestWithParam here would bring in a second Test base.
class LookupAnswerTest : public AccountTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupAnswerTest, IsJudgedByItsContent) {
    const LookupCase& c = GetParam();
    // Signing in comes first because a lookup without an account is refused locally and would
    // never meet the prepared answer.
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    Fault(kFind, c.status, c.body, c.drop);
    const Result r = Find();
    EXPECT_EQ(r.code, c.code);
    // A null message stands for the whole body, so error answers must reach the caller unaltered.
    EXPECT_EQ(r.message, c.message ? std::string(c.message) : std::string(c.body));
    // Asserted because the next line dereferences the pointer.
    ASSERT_NE(r.data.ChannelAccounts(), nullptr) << "an empty list, not nothing, on failures";
    EXPECT_EQ(*r.data.ChannelAccounts(), c.accounts);
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, LookupAnswerTest, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// A plain TEST is enough, since the mapping is a static function and needs neither sandbox nor
// sign-in.
TEST(UserTypeTest, MemberNamesInAnyCaseNameTheirPlatform) {
    // The whole text has to match once case is ignored. Spaces are not trimmed, so " apple" is
    // Unknown; a part of a name such as "google" does not match, and digits are not read as enum
    // values.
    const std::pair<const char*, Platform> cases[] = {
        {"facebook", Platform::Facebook},
        {"apple", Platform::Apple},
        {"googleplusv3", Platform::GooglePlusV3},
        {"huaweihms", Platform::HuaweiHms},
        {"openweixin", Platform::OpenWeixin},
        {"anonymous", Platform::Anonymous},
        {"unknown", Platform::Unknown},
        {"", Platform::Unknown},
        {"Facebook", Platform::Facebook},
        {"GOOGLEPLUSV3", Platform::GooglePlusV3},
        {"HuaweiHMS", Platform::HuaweiHms},
        {"OpenWeiXin", Platform::OpenWeixin},
        {"face book", Platform::Unknown},
        {" apple", Platform::Unknown},
        {"weixin", Platform::Unknown},
        {"google", Platform::Unknown},
        {"6", Platform::Unknown},
        {"7", Platform::Unknown},
    };
    for (const auto& [text, platform] : cases)
        EXPECT_EQ(ChannelAccount::UserTypeFromString(text), platform) << '"' << text << '"';
}

// ---- certification ------------------------------------------------------------------------

TEST_F(AccountTest, CertificationInfoBeforeSignInHasTheDefaults) {
    // The getter must work with no session behind it and give the same values as a
    // default-constructed record.
    const AntiAddictionInfo info = SDKAuth::GetCertificationInfo();
    EXPECT_EQ(info, AntiAddictionInfo());
    EXPECT_EQ(info.Status(), CertifiedStatus::NotCertified);
    EXPECT_EQ(info.StatusLatest(), CertifiedStatus::NotCertified);
    EXPECT_EQ(info.SessionId(), "");
    EXPECT_EQ(info.PlayLeftSecond(), 0);
    EXPECT_FALSE(info.IsAdult());
}

TEST_F(AccountTest, CertifiedAdultPlaysWithoutLimit) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // Taken before certifying, so the later checks can tell what the answer changed from what the
    // sign-in had set.
    const AntiAddictionInfo before = SDKAuth::GetCertificationInfo();
    EXPECT_EQ(before.Status(), CertifiedStatus::NotCertified);  // as the sign-in answered
    EXPECT_EQ(before.PlayLeftSecond(), 5400);
    EXPECT_FALSE(before.SessionId().empty());

    const Result r = Certify(kIdName, kAdultId);
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS) << r.message;
    EXPECT_EQ(r.message, "Success!");
    const AntiAddictionInfo* info = r.data.AntiAddiction();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Status(), CertifiedStatus::Certified);
    EXPECT_EQ(info->StatusLatest(), CertifiedStatus::Certified);
    EXPECT_TRUE(info->IsAdult());
    // The sign-in's 5400 seconds give way to -1, the value an adult gets in place of a remaining
    // time.
    EXPECT_EQ(info->PlayLeftSecond(), -1);
    EXPECT_EQ(info->PlayEndAt(), 0);
    EXPECT_EQ(info->SessionId(), before.SessionId());  // not part of the answer
    // The certification also has to reach the session record held by V3SDKManager, not only the
    // object handed to the callback.
    EXPECT_EQ(V3SDKManager::Manager().AuthResultInfo()->anti_play_left_seconds, -1);
    EXPECT_EQ(SDKAuth::GetCertificationInfo(), *info);
}

TEST_F(AccountTest, CertifiedMinorKeepsTheLimit) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    const Result r = Certify(kIdName, kMinorId);
    // Asserted, because the checks below dereference AntiAddiction() without testing it for null.
    ASSERT_EQ(r.code, Code::AUTH_SUCCESS) << r.message;
    EXPECT_EQ(r.data.AntiAddiction()->Status(), CertifiedStatus::Certified);
    EXPECT_FALSE(r.data.AntiAddiction()->IsAdult());
    // Being certified does not lift the limit by itself: the 5400 seconds from the sign-in stay
    // because the holder is no adult.
    EXPECT_EQ(r.data.AntiAddiction()->PlayLeftSecond(), 5400);
}

TEST_F(AccountTest, RefusedNumberReportsTheAnswerAndChangesNothing) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    const AntiAddictionInfo before = SDKAuth::GetCertificationInfo();
    // The first seventeen digits are those of kAdultId, which need a final 8, so only the 0 at the
    // end makes this number invalid.
    const Result r = Certify(kIdName, "110105198001011230");  // wrong check digit
    EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR);
    // The message is the server's answer itself, so it can be parsed. The count is 1 because every
    // test starts its own sandbox and this is the first refusal there.
    EXPECT_EQ(JsonUtil::Parse(r.message)["fail_count"], 1);
    EXPECT_EQ(r.data, AuthData(""));
    // The answer carries a new fail_count, yet not even that may be copied into the stored record.
    EXPECT_EQ(SDKAuth::GetCertificationInfo(), before);
}

// Unlike the lookup, which names the missing account id under AUTH_MISSING_PARAMTERS, this call
// reports as if the server had not answered. The request count shows that nothing was sent.
TEST_F(AccountTest, CertificationWithoutSignInIsUnusable) {
    const Result r = Certify(kIdName, kAdultId);
    EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.message, "Make Certification Error!no answer");
    EXPECT_EQ(Requests(kCertify), 0u);
}

// There is no status field, because every row is sent with 200 and the outcome has to follow from
// the body.
struct CertifyCase {
    const char* name;
    const char* body;
    bool drop;
    Code code;
    const char* message;  // nullptr: the answer text
};

// The two raw literals join into one JSON text holding the seven members an answer needs. A status
// of 0 stands for Certified, as the expected record in WritesAllOrNothing shows.
const char* const kFull =
    R"({"fail_count":3,"status":0,"is_adult":true,"play_left_seconds":-1,"play_end_at":0,)"
    R"("is_holiday":1,"status_latest":0})";

// Each failing object without an error_code spoils one member of kFull, and the message must name
// that member and say whether it is missing, null or does not convert. Texts such as "3" or "true"
// do convert, so quoting alone is no error. The status 99999999999 is a valid JSON number but
// exceeds 2147483647, the largest 32-bit int, and must be refused, not cut down.
const CertifyCase kCertifyCases[] = {
    {"Complete", kFull, false, Code::AUTH_SUCCESS, "Success!"},
    {"Texts",
     R"({"fail_count":"3","status":"0","is_adult":"true","play_left_seconds":"-1","play_end_at":"0",)"
     R"("is_holiday":"1","status_latest":"0"})",
     false, Code::AUTH_SUCCESS, "Success!"},
    {"ErrorCode", R"({"error_code":"4001","error_msg":"x"})", false, Code::AUTH_UNKNOWN_ERROR, nullptr},
    {"MissingIsHoliday",
     R"({"fail_count":3,"status":0,"is_adult":true,"play_left_seconds":-1,"play_end_at":0,"status_latest":0})",
     false, Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!member \"is_holiday\" is missing"},
    {"MissingStatusLatest",
     R"({"fail_count":3,"status":0,"is_adult":true,"play_left_seconds":-1,"play_end_at":0,"is_holiday":1})",
     false, Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!member \"status_latest\" is missing"},
    {"NullStatus",
     R"({"fail_count":3,"status":null,"is_adult":true,"play_left_seconds":-1,"play_end_at":0,)"
     R"("is_holiday":1,"status_latest":0})",
     false, Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!member \"status\" is null"},
    {"PlayLeftNotANumber",
     R"({"fail_count":3,"status":0,"is_adult":true,"play_left_seconds":"lots","play_end_at":0,)"
     R"("is_holiday":1,"status_latest":0})",
     false, Code::AUTH_UNKNOWN_ERROR,
     "Make Certification Error!member \"play_left_seconds\" does not convert"},
    {"StatusOutOfRange",
     R"({"fail_count":3,"status":99999999999,"is_adult":true,"play_left_seconds":-1,"play_end_at":0,)"
     R"("is_holiday":1,"status_latest":0})",
     false, Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!member \"status\" does not convert"},
    {"AdultNotABoolean",
     R"({"fail_count":3,"status":0,"is_adult":"maybe","play_left_seconds":-1,"play_end_at":0,)"
     R"("is_holiday":1,"status_latest":0})",
     false, Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!member \"is_adult\" does not convert"},
    {"HolidayAList",
     R"({"fail_count":3,"status":0,"is_adult":true,"play_left_seconds":-1,"play_end_at":0,)"
     R"("is_holiday":[1],"status_latest":0})",
     false, Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!member \"is_holiday\" does not convert"},
    {"NotJson", "certified", false, Code::AUTH_UNKNOWN_ERROR,
     "Make Certification Error!the answer is not a JSON object"},
    {"CutOff", "", true, Code::AUTH_UNKNOWN_ERROR, "Make Certification Error!no answer"},
};

void PrintTo(const CertifyCase& c, std::ostream* os) {
    *os << c.name;
}

class CertifyAnswerTest : public AccountTest, public ::testing::WithParamInterface<CertifyCase> {};

// The record is written whole or not at all.
TEST_P(CertifyAnswerTest, WritesAllOrNothing) {
    const CertifyCase& c = GetParam();
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    const AntiAddictionInfo before = SDKAuth::GetCertificationInfo();
    // Confirms that the starting value differs from the -1 in the prepared answers. Otherwise a
    // partial write of that member could go unnoticed.
    ASSERT_EQ(before.PlayLeftSecond(), 5400);
    Fault(kCertify, 200, c.body, c.drop);
    const Result r = Certify(kIdName, kAdultId);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message ? std::string(c.message) : std::string(c.body));
    if (c.code != Code::AUTH_SUCCESS) {
        EXPECT_EQ(r.data, AuthData(""));
        // In most of the broken rows other members are valid, so this comparison catches code that
        // stores members one at a time before it has checked them all.
        EXPECT_EQ(SDKAuth::GetCertificationInfo(), before);
        return;
    }
    // Starting from the earlier record means that whatever the answer does not mention, such as
    // the session id, must come through unchanged. Only the seven members of the answer are then
    // replaced.
    AntiAddictionInfo expected = before;
    expected.setFailCount(3);
    expected.setStatus(CertifiedStatus::Certified);
    expected.setIsAdult(true);
    expected.setPlayLeftSecond(-1);
    expected.setPlayEndAt(0);
    expected.setIsHoliday(1);
    expected.setStatusLatest(CertifiedStatus::Certified);
    ASSERT_NE(r.data.AntiAddiction(), nullptr);
    EXPECT_EQ(*r.data.AntiAddiction(), expected);
    // The callback's copy and the stored record must agree, so both are compared with the same
    // expectation.
    EXPECT_EQ(SDKAuth::GetCertificationInfo(), expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, CertifyAnswerTest, ::testing::ValuesIn(kCertifyCases),
                         [](const ::testing::TestParamInfo<CertifyCase>& info) { return info.param.name; });

// Certification succeeds with 7 and -5 although no enumerator is expected for them. The casts back
// to int show that the numbers were neither clamped nor replaced by a default.
TEST_F(AccountTest, StatusNumbersOutsideTheMembersAreKept) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    Fault(kCertify, 200,
          R"({"fail_count":0,"status":7,"is_adult":false,"play_left_seconds":60,"play_end_at":1700000000,)"
          R"("is_holiday":2,"status_latest":-5})");
    const Result r = Certify(kIdName, kAdultId);
    ASSERT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(static_cast<int>(r.data.AntiAddiction()->Status()), 7);
    EXPECT_EQ(static_cast<int>(r.data.AntiAddiction()->StatusLatest()), -5);
    EXPECT_EQ(r.data.AntiAddiction()->PlayEndAt(), 1700000000);
    EXPECT_EQ(r.data.AntiAddiction()->IsHoliday(), 2);
}

}  // namespace
}  // namespace ORB::AuthTest
