// The verification's answers and its repeat schedule on the manual clock: after a
// failed request or "5004", again after 1, 2, 4, 8 and 16 seconds, then no more.
#include <any>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include <orb/core/V3SDKManager.h>

#include "pay/PaySandbox.h"
#include "sdk/core/RetryPolicy.h"

namespace ORB::PayTest {
namespace {

using namespace std::chrono_literals;
const char* const kVerify = "/order/honour/ext";

struct Failure {
    const char* name;
    std::function<void(PaySandboxTest&)> arrange;
};

// Reports name the case, not its bytes.
void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.name;
}

class VerificationRepeat : public PaySandboxTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(VerificationRepeat, FollowsTheScheduleThenStops) {
    GetParam().arrange(*this);
    Buy(Item());
    EXPECT_EQ(Count(kVerify), 1u);
    Settle();
    EXPECT_EQ(Count(kVerify), 1u);  // no repeat without time passing

    std::uint64_t expected = 1;
    for (auto delay : {1s, 2s, 4s, 8s, 16s}) {
        time.Advance(delay - 1ms);
        Settle();
        EXPECT_EQ(Count(kVerify), expected) << "before " << delay.count() << " s";
        time.Advance(1ms);
        Settle();
        EXPECT_EQ(Count(kVerify), ++expected) << "after " << delay.count() << " s";
    }
    time.Advance(1h);
    Settle();
    EXPECT_EQ(Count(kVerify), 6u);
    EXPECT_TRUE(store->consumed.empty());

    // The store sends the purchase again (its heartbeat) and that fails too: the send
    // goes out, but the purchase had its series and gets no second one.
    for (int beat = 0; beat < 3; ++beat) {
        SDKPayV3::HandleVerifyOrder(store->completed.at(0), "gplay");
        Settle();
        time.Advance(15s);
        Settle();
    }
    time.Advance(1h);
    Settle();
    EXPECT_EQ(Count(kVerify), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VerificationRepeat,
    ::testing::Values(Failure{"NotConfirmed5004",
                              [](PaySandboxTest& t) { t.sandbox->SetVerifyPending(100); }},
                      Failure{"ServerError", [](PaySandboxTest& t) { t.Fault(kVerify, 500, "{}", -1); }},
                      Failure{"ConnectionDropped",
                              [](PaySandboxTest& t) {
                                  orb::services::Fault f;
                                  f.path = t.payPath + kVerify;
                                  f.count = -1;
                                  f.drop_connection = true;
                                  t.sandbox->AddFault(f);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaySandboxTest, APurchaseAlreadyRepeatingGetsNoSecondRepeatAndAnAnswerEndsIt) {
    sandbox->SetVerifyPending(1000);
    Buy(Item());
    ASSERT_EQ(store->completed.size(), 1u);
    EXPECT_EQ(Count(kVerify), 1u);

    // The store sends the purchase again meanwhile (its heartbeat): one more request,
    // no second chain.
    SDKPayV3::HandleVerifyOrder(store->completed[0], "gplay");
    Settle();
    EXPECT_EQ(Count(kVerify), 2u);
    time.Advance(1s);
    Settle();
    EXPECT_EQ(Count(kVerify), 3u);

    sandbox->SetVerifyPending(0);
    time.Advance(2s);
    Settle();
    EXPECT_EQ(Count(kVerify), 4u);
    EXPECT_EQ(store->consumed.size(), 1u);
    time.Advance(1h);
    Settle();
    EXPECT_EQ(Count(kVerify), 4u);
}

TEST_F(PaySandboxTest, AnswerToAFreshSendEndsTheRepeatsOfThatPurchase) {
    sandbox->SetVerifyPending(1);
    Buy(Item());
    EXPECT_EQ(Count(kVerify), 1u);
    SDKPayV3::HandleVerifyOrder(store->completed.at(0), "gplay");  // answered "0"
    Settle();
    EXPECT_EQ(store->consumed.size(), 1u);
    time.Advance(1h);
    Settle();
    EXPECT_EQ(Count(kVerify), 2u);
}

TEST_F(PaySandboxTest, RequestThatCannotBeSentIsRepeatedOnTheClockNotInALoop) {
    store->outcome = TestStore::Outcome::NoAnswer;
    SDKPayV3::BuyItem(Item(), nullptr);
    Settle();
    const std::string record = store->MakePurchaseRecord(store->buys.at(0).info, store->buys[0].orderID);
    const std::string token = V3SDKManager::Manager().CharacterToken();
    V3SDKManager::Manager().GateWayResultInfo()->access_token = "";

    SDKPayV3::HandleVerifyOrder(record, "gplay");  // fails before anything is sent
    Settle();
    EXPECT_EQ(Count(kVerify), 0u);
    // The token is back before the first repeat: that repeat reaches the service.
    V3SDKManager::Manager().GateWayResultInfo()->access_token = token;
    time.Advance(1s);
    Settle();
    EXPECT_EQ(Count(kVerify), 1u);
    EXPECT_EQ(store->consumed.size(), 1u);
}

// The verdict the game hears: "-1" when no answer came (the connection dropped), then
// the service's own code once a repeat is answered.
// Sole guard: the "-1" verdict at the SDK level; ProgramTest's dropped-verification
// run checks it end to end.
TEST_F(PaySandboxTest, AVerificationWithoutAnAnswerIsReportedAsMinusOneThenTheAnswer) {
    std::vector<std::pair<std::string, std::string>> verdicts;  // (order id, code)
    // Unregistered however the test ends: the listener refers to `verdicts`.
    struct Listener {
        explicit Listener(std::vector<std::pair<std::string, std::string>>& out) {
            V3SDKManager::Manager().RegisterEvent(
                std::string(SDKPayV3::OnPayOrderVerified),
                [&out](const std::optional<V3EventArgs>& args) {
                    ASSERT_TRUE(args && args->size() == 4);
                    out.emplace_back(std::any_cast<std::string>((*args)[0]),
                                     std::any_cast<std::string>((*args)[2]));
                },
                this);
        }
        ~Listener() {
            V3SDKManager::Manager().UnregisterEvent(std::string(SDKPayV3::OnPayOrderVerified), this);
        }
    } listener(verdicts);
    orb::services::Fault drop;
    drop.path = payPath + kVerify;
    drop.drop_connection = true;
    sandbox->AddFault(drop);
    Buy(Item());
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].second, "-1");
    EXPECT_FALSE(verdicts[0].first.empty());
    time.Advance(1s);
    Settle();
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[1], std::make_pair(verdicts[0].first, std::string("0")));
}

struct Answer {
    const char* name;
    const char* body;
    bool consumed;
    bool repeated;
};

// Reports name the case, not its bytes.
void PrintTo(const Answer& c, std::ostream* os) {
    *os << c.name;
}

class VerificationAnswer : public PaySandboxTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(VerificationAnswer, ConsumesOnlyOnZeroAndRepeatsOnlyOn5004) {
    Fault(kVerify, 200, GetParam().body);
    Buy(Item());
    EXPECT_EQ(store->consumed.size(), GetParam().consumed ? 1u : 0u);
    time.Advance(1s);
    Settle();
    EXPECT_EQ(Count(kVerify), GetParam().repeated ? 2u : 1u);
    if (GetParam().repeated) {
        EXPECT_EQ(store->consumed.size(), 1u);  // the repeat got the real answer
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VerificationAnswer,
    ::testing::Values(Answer{"ZeroAsText", R"({"error_code":"0"})", true, false},
                      Answer{"ZeroAsNumber", R"({"error_code":0})", true, false},
                      Answer{"ZeroAsFraction", R"({"error_code":0.0})", false, false},
                      Answer{"NotConfirmedAsNumber", R"({"error_code":5004})", false, true},
                      Answer{"OtherCode", R"({"error_code":"5006","error_msg":"mismatch"})", false, false},
                      Answer{"NoErrorCode", R"({"order_id":"x"})", false, false},
                      Answer{"NullErrorCode", R"({"error_code":null})", false, false},
                      Answer{"NotAnObject", R"(["0"])", false, false},
                      Answer{"NotJson", "<html>", false, false}, Answer{"EmptyBody", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal with "Retry-After: 45": the quick repeats wait at least that long. Seed 7's
// draws 0.38983 (the 1 s repeat: 889 ms) and 0.01679 (the spread: 45151 ms), then
// 0.90076 (the 2 s repeat: 2801 ms) and 0.58293 (the spread: 50246 ms).
TEST_F(PaySandboxTest, VerificationRepeatsWaitOutARetryAfter) {
    Core::Retry::SetProcessJitter(Core::Retry::Jitter::Seeded(7));
    orb::services::Fault busy;
    busy.path = payPath + kVerify;
    busy.count = 2;
    busy.status = 503;
    busy.body = R"({"error_code":"1006"})";
    busy.retry_after = "45";
    sandbox->AddFault(busy);
    Buy(Item());
    Settle();
    EXPECT_EQ(Count(kVerify), 1u);
    time.Advance(45150ms);
    Settle();
    EXPECT_EQ(Count(kVerify), 1u);
    time.Advance(1ms);
    Settle();
    EXPECT_EQ(Count(kVerify), 2u);
    time.Advance(50245ms);
    Settle();
    EXPECT_EQ(Count(kVerify), 2u);
    time.Advance(1ms);
    Settle();
    EXPECT_EQ(Count(kVerify), 3u);  // answered now: paid, consumed
    EXPECT_EQ(store->consumed.size(), 1u);
}

}  // namespace
}  // namespace ORB::PayTest
