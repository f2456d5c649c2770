// The proxy against a scripted store (answering from its own thread) and the services
// sandbox: the connection, the outcome of each launched purchase, the owned-purchases
// query, consumption after "0" and the retry backoff of verifications that keep failing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/engine/Engine.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/Json.h>

#include "gplay/GplayFixture.h"
#include "platform/http/HttpClient.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/HeldWriter.h"
#include "support/Pump.h"

namespace ORB::GplayTest {
namespace {

using namespace std::chrono_literals;
using Code = SDKPayV3ErrorCode;
using Outcome = ScriptedBilling::Outcome;

class GplayProxyTest : public GplayTest {
  public:
    void SetUp() override {
        GplayTest::SetUp();
        if (HasFatalFailure()) return;
        store = UseScriptedStore();
    }
    // Init with a callback that keeps every report.
    void InitKeeping() { InitPay(); }
    // BuyItem whose reports go to their own list.
    std::vector<Report>& Start(const BuyItemInfo& info) {
        buyReports.emplace_back(std::make_unique<std::vector<Report>>());
        std::vector<Report>* into = buyReports.back().get();
        SDKPayV3::BuyItem(info, [into](Code code, const std::string& m, const std::string& d) {
            into->push_back({code, m, d});
        });
        Settle();
        return *into;
    }
    // BuyItemWithResult: its typed reports.
    std::vector<BuyItemResult>& StartTyped(const BuyItemInfo& info) {
        typedReports.emplace_back(std::make_unique<std::vector<BuyItemResult>>());
        std::vector<BuyItemResult>* into = typedReports.back().get();
        SDKPayV3::BuyItemWithResult(info, [into](const BuyItemResult& r) { into->push_back(r); });
        Settle();
        return *into;
    }
    std::string Pref() { return store->ActivityPreferences().GetString("ORB_PAY_ORDER", "<none>"); }
    // The server order of the last launch.
    std::string LastOrder() { return store->Launches().empty() ? "" : store->Launches().back().profileId; }
    // The local order list as on the disk ("" without a file).
    std::string OrderFileText() {
        ORB::Test::LandFileWrites();
        std::optional<std::string> text = Platform::ReadWholeFile(log.DataPath() + "/V5X_ORB_ORDER_LIST");
        return text ? *text : "";
    }

    std::shared_ptr<ScriptedBilling> store;
    std::vector<std::unique_ptr<std::vector<Report>>> buyReports;
    std::vector<std::unique_ptr<std::vector<BuyItemResult>>> typedReports;
};

// ---- connection ------------------------------------------------------------------

TEST_F(GplayProxyTest, FailedSetupIsReportedWithTheStoresMessage) {
    store->FailNextSetup(3, "Billing service unavailable on device.");
    InitKeeping();
    ASSERT_EQ(initReports.size(), 1u);
    EXPECT_EQ(initReports[0].code, Code::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(initReports[0].message, "Billing service unavailable on device.");
    // A later Init connects again rather than claiming to be initialised.
    InitKeeping();
    ASSERT_EQ(initReports.size(), 2u);
    EXPECT_EQ(initReports[1].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(initReports[1].message, "gplay init success!");
    EXPECT_EQ(store->Connections(), 2);
}

TEST_F(GplayProxyTest, SecondInitOnAReadyClientQueriesOwnedPurchases) {
    InitKeeping();
    const int queries = store->PurchaseQueries();
    InitKeeping();
    ASSERT_EQ(initReports.size(), 2u);
    EXPECT_EQ(initReports[1].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(initReports[1].message, "Native Already Initialized! Start QueryPurchase!");
    EXPECT_EQ(store->Connections(), 1);
    EXPECT_EQ(store->PurchaseQueries(), queries + 1);
}

TEST_F(GplayProxyTest, LostConnectionIsMadeAgainWithCappedDoublingDelays) {
    InitKeeping();
    ASSERT_EQ(store->Connections(), 1);
    // Every reconnect attempt fails until the sixth: 1, 2, 4, 8, 16 s apart, then 32.
    store->Disconnect();
    Settle();
    ASSERT_EQ(initReports.size(), 2u);
    EXPECT_EQ(initReports[1].code, Code::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(initReports[1].message, "BillingServiceDisconnected!");
    const std::vector<int> waits = {1, 2, 4, 8, 16, 32, 60, 60};
    int connections = 1;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const bool last = i + 1 == waits.size();
        if (!last) store->FailNextSetup(2, "Service unavailable");
        Advance(std::chrono::seconds(waits[i]) - 1ms);
        EXPECT_EQ(store->Connections(), connections) << "attempt " << i << " came early";
        Advance(1ms);
        EXPECT_EQ(store->Connections(), ++connections) << "attempt " << i << " did not come";
    }
    // Failed attempts are not reported; the one that worked is.
    ASSERT_EQ(initReports.size(), 3u);
    EXPECT_EQ(initReports[2].message, "gplay init success!");
    Advance(120s);
    EXPECT_EQ(store->Connections(), connections);
}

TEST_F(GplayProxyTest, InitOnADisconnectedClientConnectsAtOnce) {
    InitKeeping();
    store->Disconnect();
    Settle();
    InitKeeping();
    EXPECT_EQ(store->Connections(), 2);
    EXPECT_EQ(initReports.back().message, "gplay init success!");
    // The pending backoff attempt finds the client connected and does nothing.
    Advance(2s);
    EXPECT_EQ(store->Connections(), 2);
}

// ---- the outcome of a launched purchase -------------------------------------------

struct OutcomeCase {
    const char* name;
    Outcome outcome;
    int failCode;
    Code code;
    const char* message;
    bool cancelsOrder;
    bool verifies;
    // The report's data with "{order}" for the launched order's id, and its typed form.
    const char* data;
    BuyItemReason reason;
    int storeCode;
    bool retryable;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string WithOrder(std::string text, const std::string& orderId) {
    const std::string mark = "{order}";
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), orderId);
    return text;
}

class PurchaseOutcome : public GplayProxyTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(PurchaseOutcome, ReportsOnceAndSettlesTheOrder) {
    const OutcomeCase& c = GetParam();
    Ready();
    store->SetNextOutcome(c.outcome, c.failCode, c.message);
    std::vector<Report>& reports = Start(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, c.code);
    EXPECT_EQ(reports[0].message, c.message);
    // The report names its order, the id the store was launched with.
    ASSERT_FALSE(LastOrder().empty());
    EXPECT_EQ(reports[0].data, WithOrder(c.data, LastOrder()));
    EXPECT_EQ(Count("/cancel/clientorder"), c.cancelsOrder ? 1u : 0u);
    EXPECT_EQ(Count("/order/honour/ext"), c.verifies ? 1u : 0u);
    EXPECT_EQ(Pref(), "<none>");  // the handled launch leaves no order behind
}

TEST_P(PurchaseOutcome, ReportsTheReasonTyped) {
    const OutcomeCase& c = GetParam();
    Ready();
    store->SetNextOutcome(c.outcome, c.failCode, c.message);
    std::vector<BuyItemResult>& results = StartTyped(Item());
    ASSERT_EQ(results.size(), 1u);
    const BuyItemResult& r = results[0];
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.data, WithOrder(c.data, LastOrder()));
    EXPECT_EQ(r.reason, c.reason) << ToString(r.reason);
    EXPECT_EQ(r.order_id, LastOrder());
    EXPECT_EQ(r.store_code, std::optional<int>(c.storeCode));
    EXPECT_EQ(r.retryable, c.retryable);
    EXPECT_EQ(r.service_code, "");
    EXPECT_EQ(r.network, NetworkFailure::None);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PurchaseOutcome,
    ::testing::Values(
        OutcomeCase{"Approved", Outcome::Approve, 0, Code::IAS_ERROR_NO_ERROR, "success", false, true,
                    R"({"order_id":"{order}","store_code":0,"retryable":false})", BuyItemReason::Purchased, 0,
                    false},
        OutcomeCase{"Pending", Outcome::Pending, 0, Code::IAS_ERROR_PAYMENT_IS_PAYING, "Purchase is pending.",
                    false, false, R"({"order_id":"{order}","store_code":0,"retryable":false})",
                    BuyItemReason::Pending, 0, false},
        OutcomeCase{"UserCancelled", Outcome::Cancel, 0, Code::IAS_ERROR_PAYMENT_IS_CANCEL, "User canceled.",
                    true, false, R"({"order_id":"{order}","store_code":1,"retryable":false})",
                    BuyItemReason::Cancelled, 1, false},
        OutcomeCase{"StoreError", Outcome::Fail, 6, Code::IAS_ERROR_UNKNOWN_ERROR,
                    "Error processing purchase.", true, false,
                    R"({"order_id":"{order}","store_code":6,"retryable":true})", BuyItemReason::StoreRefused,
                    6, true},
        OutcomeCase{"NetworkError", Outcome::Fail, 12, Code::IAS_ERROR_UNKNOWN_ERROR, "Network error.", true,
                    false, R"({"order_id":"{order}","store_code":12,"retryable":true})",
                    BuyItemReason::StoreRefused, 12, true},
        OutcomeCase{"Unavailable", Outcome::Fail, 4, Code::IAS_ERROR_UNKNOWN_ERROR, "Item unavailable.", true,
                    false, R"({"order_id":"{order}","store_code":4,"retryable":false})",
                    BuyItemReason::StoreRefused, 4, false},
        // Launched, then owned by the time the store answers: the owned query verifies it.
        OutcomeCase{"AlreadyOwned", Outcome::Fail, 7, Code::IAS_ERROR_UNKNOWN_ERROR, "Item is already owned.",
                    true, false, R"({"order_id":"{order}","store_code":7,"retryable":false})",
                    BuyItemReason::StoreRefused, 7, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LaunchCase {
    const char* name;
    bool queryProducts;
    const char* product;
    const char* message;
};
void PrintTo(const LaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class LaunchRefused : public GplayProxyTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchRefused, ReportsOnceAndShowsNoSheet) {
    const LaunchCase& c = GetParam();
    store = UseScriptedStore();
    store->RemoveProduct("kq.gem.300");  // sold by the service, unknown to the store
    InitKeeping();
    if (c.queryProducts) Ready();
    std::uint64_t cancelsAtReport = 0;
    int reports = 0;
    SDKPayV3::BuyItem(Item(c.product), [&](Code code, const std::string& message, const std::string&) {
        ++reports;
        EXPECT_EQ(code, Code::IAS_ERROR_UNKNOWN_ERROR);
        EXPECT_EQ(message, c.message);
        cancelsAtReport = Count("/cancel/clientorder");
    });
    Settle();
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(store->Launches().empty());
    // The order the service made for it was cancelled before the game heard, so the
    // next purchase is not refused for an unpaid order, even in a new process.
    EXPECT_EQ(cancelsAtReport, 1u);
    EXPECT_TRUE(OrderFileText() == "{}" || OrderFileText().empty()) << OrderFileText();
}

INSTANTIATE_TEST_SUITE_P(Launches, LaunchRefused,
                         ::testing::Values(LaunchCase{"NoProductQueryYet", false, "kq.gem.60",
                                                      "NativeBuyItem error! mSkuDetailsList is empty! "},
                                           LaunchCase{"ProductNotInTheStore", true, "kq.gem.300",
                                                      "NativeBuyItem error! Product kq.gem.300 not exist! "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GplayProxyTest, EachLaunchedPurchaseHearsOnlyItsOwnReport) {
    Ready();
    store->SetNextOutcome(Outcome::Hold);
    std::vector<Report>& first = Start(Item("kq.gem.60"));
    store->SetNextOutcome(Outcome::Hold);
    std::vector<Report>& second = Start(Item("kq.gem.300"));
    ASSERT_EQ(store->Launches().size(), 2u);
    const std::string firstOrder = store->Launches()[0].profileId;
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());

    store->ReleaseHeld(firstOrder);
    Settle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].message, "success");
    EXPECT_TRUE(second.empty());
    store->ReleaseHeld();
    Settle();
    EXPECT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].message, "success");
}

// Whatever fails while the store's report is handled, each launch it answers hears
// back once: here reading the activity's preference throws (a value of another type).
TEST_F(GplayProxyTest, FailureWhileHandlingAReportStillAnswersItsLaunches) {
    Ready();
    store->SetNextOutcome(Outcome::Hold);
    std::vector<Report>& first = Start(Item("kq.gem.60"));
    store->SetNextOutcome(Outcome::Hold);
    std::vector<Report>& second = Start(Item("kq.gem.300"));
    ASSERT_EQ(store->Launches().size(), 2u);
    store->SetPreferenceReadsThrow(true);
    store->ReleaseHeld(store->Launches()[0].profileId);
    Settle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].code, Code::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(first[0].message, "onPurchasesUpdated error: java.lang.ClassCastException");
    EXPECT_TRUE(second.empty());
    // The purchase itself was stored before: it is verified and consumed all the same.
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    store->SetPreferenceReadsThrow(false);
    store->ReleaseHeld();
    Settle();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].message, "success");
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(PayFile().empty());
}

// On a slow disk the frames go on, and a completed purchase is verified only once its
// record is on the disk: a crash after the verification must still find it to finish.
TEST_F(GplayProxyTest, CompletedPurchaseIsVerifiedOnlyOnceItsRecordIsOnTheDisk) {
    Ready();
    store->SetNextOutcome(Outcome::Hold);
    std::vector<Report>& reports = Start(Item());
    ASSERT_EQ(store->Launches().size(), 1u);
    ORB::Test::HeldWriter disk;
    store->ReleaseHeld();
    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return !reports.empty() && disk.Stopped(); }));
    for (int frame = 0; frame < 30; ++frame) Engine::Frame();
    EXPECT_EQ(Platform::HttpClient::InFlight(), 0u);  // nothing sent, nothing on its way
    EXPECT_EQ(Count("/order/honour/ext"), 0u);

    disk.Release();
    Settle();
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(store->Owned().empty());  // verified "0", then consumed
    EXPECT_TRUE(PayFile().empty());
}

TEST_F(GplayProxyTest, OwnedPurchasesQueryReportsToNoEarlierPurchase) {
    Ready();
    std::vector<Report>& reports = Start(Item());
    ASSERT_EQ(reports.size(), 1u);
    InitKeeping();  // queries owned purchases again
    InitKeeping();
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(GplayProxyTest, FailedOrEmptyOwnedQueryCancelsNoOrder) {
    Ready();
    store->SetNextOutcome(Outcome::NoAnswer);  // the sheet stays open
    Start(Item());
    ASSERT_NE(Pref(), "<none>");
    store->FailNextQueries(1);
    InitKeeping();
    InitKeeping();  // an empty owned list
    EXPECT_EQ(Count("/cancel/clientorder"), 0u);
    EXPECT_TRUE(log.Contains("QueryPurchase error!"));
}

TEST_F(GplayProxyTest, AlreadyOwnedRunsTheOwnedQuerySoTheOldPurchaseIsVerified) {
    Ready();
    // A purchase the store owns that never reached the file (the app died first).
    store->SetNextOutcome(Outcome::NoAnswer);
    Start(Item());
    ASSERT_EQ(store->Owned().size(), 0u);
    store->SetNextOutcome(Outcome::Hold);
    SDKPayV3::BuyItem(Item(), nullptr);
    Settle();
    ASSERT_EQ(store->Owned().size(), 1u);
    Restart();
    store->FailNextQueries(1);  // the start-up query does not see it
    Ready();
    sandbox->ResetRequestCounts();

    std::vector<Report>& again = Start(Item());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].code, Code::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(again[0].message, "NativeBuyItem error! -> Item is already owned.");
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(store->Owned().empty());  // verified "0", then consumed
}

// ---- consumption and the retry backoff ---------------------------------------------

// Sole guard: the only test that the retry backoff doubles (15 s, 30 s, 60 s, ...).
TEST_F(GplayProxyTest, RefusedPurchaseIsNeverConsumedAndIsSentWithADoublingBackoff) {
    Ready();
    Fault("/order/honour/ext", 200, R"({"error_code":"5005","error_msg":"store signature refused"})", 1000);
    std::vector<Report>& reports = Start(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    // Sent at 0 s, then 15, 30, 60, 120 ... seconds after each refusal (an answered
    // refusal gets no quick repeat of the pay logic: the service counts the proxy's sends).
    const std::vector<std::pair<int, std::uint64_t>> expected = {{15, 2}, {30, 2},  {45, 3},  {60, 3},
                                                                 {90, 3}, {105, 4}, {210, 4}, {225, 5}};
    int at = 0;
    for (const auto& [second, sends] : expected) {
        Advance(std::chrono::seconds(second - at));
        at = second;
        ASSERT_EQ(PayFile().size(), 1u);
        EXPECT_EQ(Count("/order/honour/ext"), sends) << "at " << second << " s";
    }
    EXPECT_GE(Count("/order/honour/ext"), 5u);
    EXPECT_TRUE(store->Consumed().empty());
    // The code is logged once, not at every refusal.
    std::size_t lines = 0;
    for (const std::string& line : log.Lines(ORB::Test::LogCapture::Level::Warning))
        if (line.find("answered 5005") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1u);

    // The backoff is not carried over a restart: the new run sends at once and begins
    // again at 15 s, whatever the last run had come to.
    Restart();
    sandbox->ResetRequestCounts();
    Ready();
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    Advance(14s);
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    Advance(1s);
    EXPECT_EQ(Count("/order/honour/ext"), 2u);
}

// ---- the verdict, typed ------------------------------------------------------------

struct VerdictCase {
    const char* name;
    const char* answer;  // the verification's answer body; nullptr: the service's own
    const char* code;
    PayServiceCode serviceCode;
    const char* message;
    bool final;
    std::optional<std::int64_t> resendIn;
};
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedVerdict : public GplayProxyTest, public ::testing::WithParamInterface<VerdictCase> {};

// Sole guard: the only test of PayVerdict (listeners, final, resend_in_seconds from the
// store proxy's pace).
TEST_P(TypedVerdict, CarriesTheBuyReportsOrderAndWhenItIsSentAgain) {
    const VerdictCase& c = GetParam();
    Ready();
    if (c.answer) Fault("/order/honour/ext", 200, c.answer);
    std::vector<PayVerdict> verdicts;
    const std::uint64_t id =
        SDKPayV3::AddVerdictListener([&](const PayVerdict& v) { verdicts.push_back(v); });
    std::vector<BuyItemResult>& results = StartTyped(Item());
    SDKPayV3::RemoveVerdictListener(id);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].order_id.empty());
    ASSERT_EQ(verdicts.size(), 1u);
    const PayVerdict& v = verdicts[0];
    EXPECT_EQ(v.order_id, results[0].order_id);
    EXPECT_EQ(v.product_id, "kq.gem.60");
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(v.service_code, c.serviceCode) << ToString(v.service_code);
    EXPECT_EQ(v.message, c.message);
    EXPECT_EQ(v.final, c.final);
    EXPECT_EQ(v.resend_in_seconds, c.resendIn);
    // A removed listener hears nothing more.
    Advance(20s);
    EXPECT_EQ(verdicts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, TypedVerdict,
    ::testing::Values(VerdictCase{"Accepted", nullptr, "0", PayServiceCode::Accepted, "", true, std::nullopt},
                      // The pay logic repeats after 1 s, before the proxy's 15 s.
                      VerdictCase{"NotConfirmed", R"({"error_code":"5004","error_msg":"not confirmed"})",
                                  "5004", PayServiceCode::NotConfirmed, "not confirmed", false, 1},
                      VerdictCase{"SignatureRefused", R"({"error_code":"5005","error_msg":"bad signature"})",
                                  "5005", PayServiceCode::SignatureRefused, "bad signature", false, 15},
                      VerdictCase{"UnlistedCode", R"({"error_code":1001,"error_msg":"bad parameter"})",
                                  "1001", PayServiceCode::Other, "bad parameter", false, 15}),
    [](const auto& info) { return std::string(info.param.name); });

// Sole guard: the only test of a failing record that the store no longer lists.
// The store's list is not the service's verdict: a purchase it stopped listing (a
// refund, another account, a passing empty answer) is still verified from the signed
// data the record holds, and granted once.
TEST_F(GplayProxyTest, RecordNoLongerOwnedByTheStoreIsStillVerified) {
    Ready();
    Fault("/order/honour/ext", 503, "{}", 1000);
    Start(Item());
    ASSERT_EQ(PayFile().size(), 1u);
    const std::string orderId = Gplay::Get(PayFile()[0], "order_id");
    store->Refund(Gplay::Get(PayFile()[0], "purchase_token"));
    InitKeeping();  // the owned-purchases query: the store lists nothing
    EXPECT_EQ(PayFile().size(), 1u);
    sandbox->ClearFaults();
    Advance(60s);
    EXPECT_TRUE(PayFile().empty());
    ASSERT_TRUE(ServerOrder(orderId));
    EXPECT_EQ(ServerOrder(orderId)->status, "paid");
    EXPECT_EQ(ServerOrder(orderId)->grant_count, 1);
}

// Start-up reads the completed-payment file on a thread of its own: pay init, the
// owned-purchases query and the heartbeat go on while the read is held, and the stored
// purchase is verified once the records are in.
// Sole guard: the only test of the proxy's steps waiting for the start-up read (a read
// on the main thread holds init until the file is given).
TEST_F(GplayProxyTest, PayInitGoesOnWhileTheStartUpReadIsHeldAndVerifiesOnceItIsIn) {
    Ready();
    Fault("/order/honour/ext", 503, "{}", 1000);
    Start(Item());
    ASSERT_EQ(PayFile().size(), 1u);
    const std::string orderId = Gplay::Get(PayFile()[0], "order_id");
    const std::string path = Gplay::CompletedPaymentStore::Path();
    const std::string bytes = Platform::ReadWholeFile(path).value_or("");
    Restart();
    sandbox->ClearFaults();
    sandbox->ResetRequestCounts();
    // The file becomes a pipe: its read waits until the test writes the bytes into it.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Gplay::CompletedPaymentStore::Shared().StartLoading();
    std::promise<void> initDone;
    std::atomic<bool> given{false};
    std::thread giver([&, done = initDone.get_future()] {
        done.wait_for(10s);  // a read on the main thread waits for this
        given = true;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    });
    const std::vector<Report> init = InitPay();
    const bool initWhileHeld = !given;
    initDone.set_value();
    giver.join();
    EXPECT_TRUE(initWhileHeld);
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(init[0].code, Code::IAS_ERROR_NO_ERROR) << init[0].message;
    EXPECT_EQ(Count("/order/honour/ext"), 0u);  // nothing verified before the records are in

    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return Count("/order/honour/ext") > 0; }));
    Settle();
    EXPECT_TRUE(PayFile().empty());
    ASSERT_TRUE(ServerOrder(orderId));
    EXPECT_EQ(ServerOrder(orderId)->status, "paid");
    EXPECT_EQ(ServerOrder(orderId)->grant_count, 1);
}

// A refusal the service marks final is its word too: the record goes, the purchase is
// not consumed and not sent again. Other refusals keep it.
TEST_F(GplayProxyTest, FinallyRefusedPurchaseLeavesTheFileAndIsNotSentAgain) {
    struct Case {
        const char* name;
        const char* answer;
        bool kept;
    } cases[] = {
        {"not final", R"({"error_code":"5006","error_msg":"purchase does not match the order"})", true},
        {"final as text", R"({"error_code":"5006","final":"true"})", true},
        {"final false on a 5004", R"({"error_code":"5004","final":false})", true},
        // last: the store keeps owning a purchase that was never consumed
        {"final", R"({"error_code":"5006","error_msg":"purchase does not match the order","final":true})",
         false},
    };
    Ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox->ClearFaults();
        sandbox->ResetRequestCounts();
        Fault("/order/honour/ext", 200, c.answer, 1000);
        const std::size_t consumed = store->Consumed().size();
        Start(Item());
        EXPECT_EQ(PayFile().size(), c.kept ? 1u : 0u);
        Advance(3600s);
        EXPECT_EQ(Count("/order/honour/ext") > 1, c.kept);
        EXPECT_EQ(store->Consumed().size(), consumed);
        if (!c.kept) continue;
        // Accepted at last: the next purchase starts from an empty file.
        sandbox->ClearFaults();
        Advance(3600s);
        ASSERT_TRUE(PayFile().empty());
    }
}

// Sole guard: the only test that no second verification of a purchase goes out while
// one is in flight.
TEST_F(GplayProxyTest, HeartbeatSendsNothingWhileAVerificationIsInFlight) {
    Ready();
    store->SetNextOutcome(Outcome::Hold);
    Start(Item());
    Fault("/order/honour/ext", 200, R"({"error_code":"0"})", 1);
    sandbox->ClearFaults();
    orb::services::Fault slow;
    slow.path = payPath + "/order/honour/ext";
    slow.status = 200;
    slow.body = R"({"error_code":"5005"})";
    slow.delay_ms = 1500;
    sandbox->AddFault(slow);
    store->ReleaseHeld();
    // The store's report arrives and its verification goes out; while it waits, beats come.
    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return Count("/order/honour/ext") == 1; }));
    for (int i = 0; i < 3; ++i) {
        time.Advance(15s);
        bool ran = false;
        ThreadManager::RunInMainThread([&] { ran = true; });
        ASSERT_TRUE(ORB::Test::PumpUntil([&] { return ran; }));
    }
    Settle();
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
}

TEST_F(GplayProxyTest, QuitStopsTheHeartbeatAndTheNextSuccessfulSetupStartsItAgain) {
    Ready();
    Fault("/order/honour/ext", 200, R"({"error_code":"5005"})", 1000);
    Start(Item());
    auto sends = [this] { return Count("/order/honour/ext"); };
    ASSERT_EQ(sends(), 1u);
    V3SDKManager::Manager().FireEvent(std::string("OnApplicationQuit"));
    Advance(3600s);
    EXPECT_EQ(sends(), 1u);
    // A reconnect's setup report starts the beat again (its owned query sends once).
    store->Disconnect();
    Settle();
    Advance(1s);
    EXPECT_EQ(sends(), 2u);
    Advance(30s);
    EXPECT_EQ(sends(), 3u);
}

}  // namespace
}  // namespace ORB::GplayTest
