// The console's scripted session in this process, against the in-process
// services sandbox (or a discovery address that does not answer).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Settings.h>
#include <orb/services/Sandbox.h>

#include <orb/platform/SandboxStore.h>
#include "console/ScriptRunner.h"
#include "console/Session.h"
#include "demo/DemoTestSupport.h"
#include "sdk/engine/ProcessReset.h"

using namespace ORB::Demo;

namespace {

// Plays whole console scripts and judges them by the lines they log. Play builds a Session and a
// ScriptRunner, blocks until the script ends, then copies the SDK's tokens and the recorded lines
// into members that the search helpers read. Settings must be written before Play; changes to a
// started session go into beforeRun_. Session and runner stay alive afterwards, so a test can
// still ask them and the SDK's singletons for details. A test that plays several sessions has to
// stop each one and reset the process-wide state before the next.
class ScriptedSessionTest : public ::testing::Test {
  protected:
    // Has to happen before a Session is built, so that its token and other files land in the
    // scratch folder. Tests that loop over cases replace it with a folder for each case.
    void SetUp() override { ORB::Settings::Instance().Set("data_dir", dir_.path()); }

    // Starts a console session and plays `steps`; true when every step succeeded.
    bool Play(const std::vector<ScriptStep>& steps, Options options = {}) {
        // options is the caller's copy; the steps argument replaces any script it held.
        options.hasScript = true;
        options.script = steps;
        // A limit for one step, not for the whole script. A test that expects a timeout sets a
        // short one of its own.
        if (!options.timeoutSeconds) options.timeoutSeconds = 60;
        // A runner holds on to its session's console: it goes first.
        runner_.reset();
        session_.reset();
        session_ = std::make_unique<Session>(options);
        std::string error;
        if (!session_->Start(&error)) {
            // Recorded as a test failure besides returning false, because a test that expects Play
            // to fail would otherwise take a session that did not start for the failing step it
            // wanted.
            ADD_FAILURE() << error;
            return false;
        }
        // Runs after Start, when the sandbox and the store exist to be changed, and before the
        // first step can use them.
        if (beforeRun_) beforeRun_(*session_);
        runner_ = std::make_unique<ScriptRunner>(session_->main(), steps, session_->StepTimeout(),
                                                 options.envIndex);
        // The gate reads session_ at the time it is called, one more reason for dropping the old
        // runner before its session.
        runner_->SetBuyGate([this] { return session_->BuyBlocker(); });
        const bool ok = runner_->RunBlocking();
        // What the SDK holds when the script ends, before the application quits.
        accountToken_ = ORB::V3SDKManager::Manager().AccountToken();
        characterToken_ = ORB::V3SDKManager::Manager().CharacterToken();
        accessToken_ = ORB::V3SDKManager::Manager().AuthResultInfo()->access_token;
        payToken_ = session_->main().GetPayToken();
        // A test may call Play several times, and lines of an earlier session would satisfy checks
        // meant for this one.
        lines_.clear();
        // The desktop store's start-up line is not the console's.
        for (const LogLine& line : session_->host().Lines())
            if (line.text.rfind("sandbox store: ", 0) != 0) lines_.push_back(line.text);
        return ok;
    }

    // Whether the running session logged the buy callback yet (main thread).
    bool LoggedBuyCallback() const {
        // Asks the live host, because lines_ is filled only once the script has ended.
        for (const LogLine& line : session_->host().Lines())
            if (line.text.rfind("支付回调 =", 0) == 0) return true;
        return false;
    }
    // Matches a whole line. Use LoggedPrefix where the line ends in text that varies, such as a
    // message or JSON data.
    bool Logged(const std::string& text) const {
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }
    bool LoggedPrefix(const std::string& prefix) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
    // Lines that start with prefix, in order.
    std::vector<std::string> LinesWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : lines_)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
    // No line holds a token, the pay token, the test password or a client key.
    void ExpectNoSecretInAnyLine() const {
        // The lengths come first because an empty secret would be found in every line and a very
        // short one could turn up by chance. Either would report a leak that did not happen.
        ASSERT_GT(accountToken_.size(), 8u);
        ASSERT_GT(characterToken_.size(), 8u);
        ASSERT_EQ(payToken_.size(), 384u);
        const std::string secrets[] = {accountToken_, characterToken_, accessToken_, payToken_,
                                       "580947",      "tB8xRk2NvJ",    "Hq4Lm7ZpWc"};
        for (const std::string& line : lines_) {
            for (const std::string& secret : secrets) {
                EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in: " << line;
            }
        }
    }
    // Joins the lines for failure messages, so a failed check shows what the console logged.
    std::string Dump() const {
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        return all;
    }

    // Members are destroyed in reverse order: the runner goes before the session it refers to, and
    // the folder goes last, after the session that keeps files in it. Keep this order when adding
    // members.
    DemoTest::ScratchDir dir_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<ScriptRunner> runner_;
    std::vector<std::string> lines_;
    std::string accountToken_;
    std::string characterToken_;
    std::string accessToken_;
    std::string payToken_;
    // Runs on the started session before its script.
    std::function<void(Session&)> beforeRun_;
};

// A listening socket that never accepts: connections are made and then nothing answers.
class SilentListener {
  public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        // The port in addr is still zero, so the system picks a free one at bind and getsockname
        // reads it back.
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(fd_, 16) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            // Reached only when every call succeeded; otherwise the port stays 0, which the caller
            // can test for.
            port_ = ntohs(addr.sin_port);
        }
    }
    ~SilentListener() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on.
int ClosedPort() {
    // The system has just chosen this port as free and the destructor closes it on return, so a
    // connection to it is refused at once instead of waiting.
    SilentListener listener;
    return listener.port();  // closed again when the listener goes
}

}  // namespace

TEST_F(ScriptedSessionTest, SignsInAndSelectsTheCharacterWithNoSecretInAnyLine) {
    ASSERT_TRUE(Play({ScriptStep::Init, ScriptStep::Login, ScriptStep::Character}))
        << runner_->Failure() << "\n"
        << Dump();
    EXPECT_TRUE(Logged("RespondsSDKInitButton"));
    EXPECT_TRUE(Logged("初始化环境"));
    // Compared by prefix because the data after the brace comes from the service.
    EXPECT_TRUE(LoggedPrefix("初始化环境回调 success = True message = Request success data = {")) << Dump();
    EXPECT_TRUE(Logged("RespondsLoginButton"));
    EXPECT_TRUE(Logged("开始登录"));
    EXPECT_TRUE(LoggedPrefix("登录回调 code = AUTH_SUCCESS message = ")) << Dump();
    EXPECT_TRUE(Logged("登录成功！"));
    // The manager still holds the account, since the session has not been stopped. The next check
    // rules out an empty id, with which this line would match without any sign-in.
    EXPECT_TRUE(Logged("AccountId = " + ORB::V3SDKManager::Manager().AccountId()));
    EXPECT_FALSE(ORB::V3SDKManager::Manager().AccountId().empty());
    EXPECT_TRUE(Logged("AccountToken = ***"));
    EXPECT_TRUE(Logged("RespondsSetCharacterButton"));
    EXPECT_TRUE(LoggedPrefix("SetCharacterInfo code = AUTH_SET_CHARACTER_SUCCESS message = ")) << Dump();
    EXPECT_TRUE(Logged("获取JWTToken 成功!"));
    EXPECT_EQ(session_->screen().text->text, "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=beta");

    // The tokens were handed out, and none of the secrets is in any line.
    ASSERT_GT(accountToken_.size(), 8u);
    ASSERT_GT(characterToken_.size(), 8u);
    ASSERT_GT(accessToken_.size(), 8u);
    // The dev key is checked as well although this run is on beta: no built-in secret may show,
    // used or not.
    const std::string secrets[] = {accountToken_, characterToken_, accessToken_,
                                   "580947",      "tB8xRk2NvJ",    "Hq4Lm7ZpWc"};
    for (const std::string& line : lines_) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in: " << line;
        }
    }
}

TEST_F(ScriptedSessionTest, DropdownIndexZeroSignsInOnDev) {
    Options options;
    options.envIndex = 0;
    ASSERT_TRUE(Play({ScriptStep::Init, ScriptStep::Login}, options)) << runner_->Failure() << "\n" << Dump();
    // The selection is the very first line, so the environment is chosen before the init step
    // builds the identity from it.
    EXPECT_EQ(lines_.front(), "RespondsDropdownValueChange value = 0");
    EXPECT_EQ(session_->screen().text->text, "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=dev");
    EXPECT_TRUE(Logged("登录成功！"));
}

TEST_F(ScriptedSessionTest, CharacterBeforeLoginFailsThatStep) {
    // Init succeeds here, so the failure belongs to the character step: without a signed-in
    // account it gets an error callback and does not have to wait for the timeout.
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::Character}));
    EXPECT_EQ(runner_->FailedStep(), "character");
    EXPECT_TRUE(LoggedPrefix("SetCharacterInfo code = AUTH_SET_CHARACTER_ERROR message = ")) << Dump();
    EXPECT_TRUE(Logged("获取JWTToken 失败!"));
    EXPECT_FALSE(Logged("获取JWTToken 成功!"));
}

TEST_F(ScriptedSessionTest, RefusedClientKeyFailsTheLogin) {
    ORB::Settings::Instance().Set("console_client_key", "NotTheKey1");
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::Login, ScriptStep::Character}));
    // Init passes with the wrong key; it is the login that refuses it.
    EXPECT_EQ(runner_->FailedStep(), "login");
    // Proves that the callback came at all. Without it the check that no success was logged would
    // also pass for a login that was not answered.
    ASSERT_TRUE(LoggedPrefix("登录回调 code = ")) << Dump();
    EXPECT_FALSE(LoggedPrefix("登录回调 code = AUTH_SUCCESS "));
    EXPECT_TRUE(Logged("登录失败！"));
    EXPECT_FALSE(Logged("登录成功！"));
    // The refused key itself is masked too.
    for (const std::string& line : lines_) EXPECT_EQ(line.find("NotTheKey1"), std::string::npos) << line;
}

TEST_F(ScriptedSessionTest, DiscoveryThatRefusesConnectionsFailsTheInit) {
    Options options;
    options.discoveryUrl = "http://127.0.0.1:" + std::to_string(ClosedPort());
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::Login}, options));
    EXPECT_EQ(runner_->FailedStep(), "init");
    EXPECT_TRUE(Logged("初始化环境回调 success = False message =  data = ")) << Dump();
    // The script stops at the first failed step, so the login button is not pressed.
    EXPECT_FALSE(Logged("RespondsLoginButton"));
}

TEST_F(ScriptedSessionTest, DiscoveryThatNeverAnswersTimesTheStepOut) {
    // Lives until the end of the test, past the call to Stop, so the connection stays open and
    // silent and is not reset in the middle of the wait.
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    Options options;
    options.discoveryUrl = "http://127.0.0.1:" + std::to_string(silent.port());
    // The step is meant to run out its time; one second keeps the test short.
    options.timeoutSeconds = 1;
    EXPECT_FALSE(Play({ScriptStep::Init}, options));
    EXPECT_EQ(runner_->FailedStep(), "init");
    // Tells a timeout from a failure reported by the SDK: a refused connection does reach the init
    // callback, as the test above shows, while here none comes.
    EXPECT_NE(runner_->Failure().find("no callback"), std::string::npos) << runner_->Failure();
    // Quitting aborts the request still waiting; nothing is left to crash on.
    session_->Stop();
}

namespace {

// The order matters. The product list needs the login, and buying needs both the character and the
// product list; the test on payments out of order shows what each gap leads to.
const std::vector<ScriptStep> kPurchase = {ScriptStep::Init, ScriptStep::Login, ScriptStep::Character,
                                           ScriptStep::PayInit, ScriptStep::Buy};

}  // namespace

TEST_F(ScriptedSessionTest, PurchaseEndsWithTheStoreSheetsChoiceAndTheSandboxsVerdict) {
    struct Case {
        const char* name;
        StoreChoice choice;
        // Separate from buyLine on purpose: a pending purchase logs the failure line at its
        // callback, yet the step succeeds because the runner goes on to the later verdict.
        bool succeeds;
        const char* buyCallback;  // the buy callback line
        const char* buyLine;      // the step's own line after it
        const char* sheetChoice;
        bool verified;  // the sandbox's verdict "0" is logged
    };
    const Case cases[] = {
        {"approve", StoreChoice::Approve, true, "支付回调 =IAS_ERROR_NO_ERROR, message= success, data = ",
         "支付成功！", "商店购买单选择 = Buy", true},
        {"cancel", StoreChoice::Cancel, false,
         "支付回调 =IAS_ERROR_PAYMENT_IS_CANCEL, message= ", "支付失败！", "商店购买单选择 = Cancel", false},
        // A pending purchase is not paid yet when the callback comes; the store completes
        // it a second later and the sandbox then accepts it.
        {"pending", StoreChoice::Pending, true,
         "支付回调 =IAS_ERROR_PAYMENT_IS_PAYING, message= ", "支付失败！", "商店购买单选择 = Pending", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no case finds the orders or the pay token of the one
        // before.
        DemoTest::ScratchDir dir;
        ORB::Settings::Instance().Set("data_dir", dir.path());
        // Shortens the store's wait for a pending purchase to one second, well within the step's
        // 60.
        ORB::Settings::Instance().Set("console_store_pending_seconds", "1");
        Options options;
        options.store = c.choice;
        EXPECT_EQ(Play(kPurchase, options), c.succeeds) << runner_->Failure() << "\n" << Dump();

        EXPECT_TRUE(Logged("RespondsPayInitButton"));
        EXPECT_TRUE(Logged("支付初始化"));
        EXPECT_TRUE(Logged("支付初始化回调 = IAS_ERROR_NO_ERROR message = gplay init success! data = "))
            << Dump();
        EXPECT_TRUE(Logged("支付初始化成功!"));
        EXPECT_TRUE(Logged("GetProductList"));
        EXPECT_TRUE(Logged("获取商品列表"));
        EXPECT_TRUE(LoggedPrefix("获取商品列表回调 code = IAS_ERROR_NO_ERROR message = ")) << Dump();
        EXPECT_TRUE(Logged("获取商品列表成功！"));
        const std::vector<std::string> items = LinesWith("商品 item = ");
        // Stops the test if the count is wrong, since the first item is read by index below.
        ASSERT_EQ(items.size(), 3u) << Dump();
        EXPECT_EQ(items[0].rfind(R"(商品 item = {"product_id":"kq.gem.60","cp_product":"kq.gem.60",)", 0), 0u)
            << items[0];
        EXPECT_NE(items[0].find(R"("formatted_price":"$0.99","price_country":"USD")"), std::string::npos)
            << items[0];

        EXPECT_TRUE(Logged("RespondsBuyItemButton"));
        // Read while the session is up; the reset at the end of the loop clears the SDK's state.
        const std::string accountId = ORB::V3SDKManager::Manager().AccountId();
        // The whole parameter line is compared, which also fixes the order of the fields and shows
        // the pay token masked inside the JSON. Only the account id differs from run to run.
        EXPECT_TRUE(
            Logged(R"(开始支付, 支付参数 = {"ClientID":"kq:0.0.1","AccountID":")" + accountId +
                   R"(","ServerID":"1","Provider":"gplay","PayToken":"***","ProductID":"kq.gem.60",)"
                   R"("Quantity":"1","CPProduct":"kq.gem.60","CharacterID":"1","ExtensionInfo":"ext_info"})"))
            << Dump();
        EXPECT_TRUE(LoggedPrefix("商店购买单 product = kq.gem.60 title = 60 Gems price = $0.99 account = "))
            << Dump();
        EXPECT_TRUE(Logged(c.sheetChoice)) << Dump();
        EXPECT_TRUE(LoggedPrefix(c.buyCallback)) << Dump();
        EXPECT_TRUE(Logged(c.buyLine));
        const std::vector<std::string> verdicts = LinesWith("OnPayOrderVerified order_id = orb");
        if (c.verified) {
            // Exactly one verdict: a second would mean that the same order was verified twice or
            // that an order of another case leaked in.
            ASSERT_EQ(verdicts.size(), 1u) << Dump();
            EXPECT_NE(verdicts[0].find(" product_id = kq.gem.60 code = 0 message = "), std::string::npos)
                << verdicts[0];
            EXPECT_TRUE(Logged("支付验证成功!"));
        } else {
            // A cancelled purchase has nothing to verify, so no verdict line may appear at all.
            EXPECT_TRUE(verdicts.empty()) << Dump();
            EXPECT_EQ(runner_->FailedStep(), "buy");
            EXPECT_NE(runner_->Failure().find("IAS_ERROR_PAYMENT_IS_CANCEL"), std::string::npos);
        }
        ExpectNoSecretInAnyLine();
        // The listener that resets the state runs between tests, not between cases, so the loop
        // does it by hand. The session is stopped first, while the objects it uses are intact and
        // its folder still exists, and the static drop-down index goes back to beta.
        session_->Stop();
        ORB::Internal::ResetProcessState();
        DemoTest::FreshPayState();
        ORB::Demo::Main::_envDropdownIndex = 1;
    }
}

TEST_F(ScriptedSessionTest, PaymentOutOfOrderOrOfAnUnknownProductFailsThatStep) {
    struct Case {
        const char* name;
        // A script that leaves out or misplaces a step; the last one is expected to fail and the
        // steps before it to succeed.
        std::vector<ScriptStep> steps;
        const char* product;  // console_product_id; "" for the default
        const char* failedStep;
        const char* callback;  // prefix of the failing callback's line
        const char* failureLine;
    };
    // The payinit step covers both the store's set-up and the product list, so without a login it
    // fails at the list. The case without a character also skips pay init, yet it reports a failed
    // order and not an empty product list: creating the order comes first.
    const Case cases[] = {
        {"pay init before login",
         {ScriptStep::Init, ScriptStep::PayInit},
         "",
         "payinit",
         "获取商品列表回调 code = IAS_ERROR_UNKNOWN_ERROR message = ",
         "获取商品列表失败！"},
        {"buy before pay init",
         {ScriptStep::Init, ScriptStep::Login, ScriptStep::Character, ScriptStep::Buy},
         "",
         "buy",
         "支付回调 =IAS_ERROR_UNKNOWN_ERROR, message= NativeBuyItem error! mSkuDetailsList is empty!",
         "支付失败！"},
        {"buy before character",
         {ScriptStep::Init, ScriptStep::Login, ScriptStep::Buy},
         "",
         "buy",
         "支付回调 =IAS_ERROR_CREATE_ORDER_FAILURE, message= ",
         "支付失败！"},
        {"product the sandbox does not sell", kPurchase, "kq.nothing", "buy",
         "支付回调 =IAS_ERROR_UNKNOWN_ERROR, message= ", "支付失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoTest::ScratchDir dir;
        ORB::Settings::Instance().Set("data_dir", dir.path());
        // Set only when the case names a product, so that the others keep the console's default.
        if (*c.product) ORB::Settings::Instance().Set("console_product_id", c.product);
        EXPECT_FALSE(Play(c.steps));
        EXPECT_EQ(runner_->FailedStep(), c.failedStep) << runner_->Failure();
        // The prefix carries the SDK's code, which separates the cases that log the same failure
        // line.
        EXPECT_TRUE(LoggedPrefix(c.callback)) << Dump();
        EXPECT_TRUE(Logged(c.failureLine)) << Dump();
        EXPECT_FALSE(Logged("支付成功！"));
        // No purchase got as far as being paid, so no verdict of any code may be logged.
        EXPECT_TRUE(LinesWith("OnPayOrderVerified ").empty()) << Dump();
        // A failed pay init never asks for products it cannot sell.
        if (std::string(c.failedStep) == "payinit") {
            EXPECT_TRUE(LinesWith("商品 item = ").empty());
        }
        // The same clean-up as in the purchase test, for the same reason: each case needs an SDK
        // that has not signed in yet.
        session_->Stop();
        ORB::Internal::ResetProcessState();
        DemoTest::FreshPayState();
        ORB::Demo::Main::_envDropdownIndex = 1;
    }
}

// The buy step's verdict is its own order's: a verdict on another order of the same
// product that comes first (an earlier run's purchase, verified meanwhile) is logged and
// decides nothing.
TEST_F(ScriptedSessionTest, BuyStepTakesTheVerdictOfItsOwnOrder) {
    // Arranges two verdicts for one buy step: a made-up refusal of another order first, then the
    // real acceptance, held back by the sandbox.
    beforeRun_ = [this](Session& session) {
        // The step's own verification is held a while at the service.
        orb::services::Fault slow;
        slow.path = "/pay2/order/honour/ext";
        // A second and a half leaves time for the refusal to arrive first. Without the delay the
        // real verdict could end the step before the other one is fired, and the test would prove
        // nothing.
        slow.delay_ms = 1500;
        session.sandbox()->AddFault(slow);
        // Once the buy callback is in, another order's refusal arrives first.
        auto watch = std::make_shared<std::function<void()>>();
        *watch = [this, watch] {
            if (!LoggedBuyCallback()) {
                // Polls by queueing itself on the main thread again, so the runner's own work goes
                // on between two looks and the log is read on the thread that writes the callback
                // line.
                ORB::ThreadManager::RunInMainThread(*watch);
                return;
            }
            // The product is the same as the one being bought, so only the order id can tell the
            // two verdicts apart. A runner that matched by product would take 5006 as its own and
            // fail the step.
            ORB::V3SDKManager::Manager().FireEvent(
                std::string(ORB::SDKPayV3::OnPayOrderVerified),
                ORB::V3EventArgs{std::string("orbEARLIER"), std::string("kq.gem.60"), std::string("5006"),
                                 std::string("purchase does not match the order")});
            *watch = nullptr;  // ends the cycle of the shared function
        };
        // Queues the first look; the later ones come from the function itself.
        ORB::ThreadManager::RunInMainThread(*watch);
    };
    EXPECT_TRUE(Play(kPurchase)) << runner_->Failure() << "\n" << Dump();
    const std::vector<std::string> verdicts = LinesWith("OnPayOrderVerified order_id = ");
    // Both verdicts have to be logged, the foreign one too: it is ignored for the step's result
    // but not hidden.
    ASSERT_EQ(verdicts.size(), 2u) << Dump();
    EXPECT_EQ(
        verdicts[0].rfind("OnPayOrderVerified order_id = orbEARLIER product_id = kq.gem.60 code = 5006", 0),
        0u)
        << verdicts[0];
    // The real order id is not known beforehand, so the second line is recognised by product and
    // code.
    EXPECT_NE(verdicts[1].find(" product_id = kq.gem.60 code = 0 "), std::string::npos) << verdicts[1];
}

TEST_F(ScriptedSessionTest, FailedPayInitAsksForNoProductList) {
    beforeRun_ = [](Session&) {
        // The session has set its store by the time this runs. The cast reaches the sandbox
        // store's own controls, which the general interface does not offer here.
        auto store = std::dynamic_pointer_cast<ORB::Platform::Billing::SandboxStore>(
            ORB::Platform::Billing::CurrentBackend());
        // Leaves only this lambda when it fails; the script then still runs, with the test already
        // marked as failed.
        ASSERT_TRUE(store);
        // Affects the next set-up only, which is the one the payinit step asks for.
        store->FailNextSetup(3, "Billing is unavailable on this device");
    };
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::Login, ScriptStep::Character, ScriptStep::PayInit}));
    EXPECT_EQ(runner_->FailedStep(), "payinit");
    // Makes sure that a callback came, so that the check for a missing success code below means
    // something.
    ASSERT_TRUE(LoggedPrefix("支付初始化回调 = ")) << Dump();
    EXPECT_FALSE(LoggedPrefix("支付初始化回调 = IAS_ERROR_NO_ERROR "));
    EXPECT_TRUE(Logged("支付初始化失败!"));
    EXPECT_FALSE(Logged("支付初始化成功!"));
    // Asking for products would need the store that has just failed to start, so the console must
    // stop here.
    EXPECT_FALSE(Logged("GetProductList"));
}

TEST_F(ScriptedSessionTest, UnsupportedProviderFailsThePayInit) {
    // Read by the session that Play starts, so it is set before it.
    ORB::Settings::Instance().Set("console_pay_provider", "xyz");
    // The login is left out because the provider is refused earlier. With a supported one the same
    // script gets past the init callback and fails at the product list.
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::PayInit}));
    EXPECT_EQ(runner_->FailedStep(), "payinit");
    // The whole line is compared: the refused name has to appear in the message, so that a wrong
    // setting can be recognised from the log.
    EXPECT_TRUE(
        Logged("支付初始化回调 = PAY_CP_CHANNEL_NOT_EXIST message = Provider :xyz not support! data = "))
        << Dump();
    EXPECT_TRUE(Logged("支付初始化失败!"));
    EXPECT_FALSE(Logged("GetProductList"));
}
