// What only the sandbox store does: signing, its purchase file, the purchase sheet, time
// on the SDK clock, and its own callback thread.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/SandboxStore.h>

#include "billing/Recorders.h"
#include "billing/TestKeys.h"
#include "platform/host/WriteHook.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace ORB::BillingTest {
namespace {

using namespace std::chrono_literals;
using Platform::Billing::BillingClient;
using Platform::Billing::BillingResult;
using Platform::Billing::Purchase;
using Platform::Billing::PurchaseState;
using Platform::Billing::ResponseCode;
using Platform::Billing::SandboxOutcome;
using Platform::Billing::SandboxPurchaseSheet;
using Platform::Billing::SandboxStore;

constexpr const char* kAccount = "10001|1|1";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class SandboxStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { Open(); }

    SandboxStore::Options Options() const {
        SandboxStore::Options options;
        options.products = {{"kq.gem.60", "60 Gems", "$0.99", "USD"},
                            {"kq.gem.300", "300 Gems", "$4.99", "USD"}};
        options.signingKeyPem = TestPrivateKeyPem();
        options.dataDir = dir.Path();
        return options;
    }

    // A store on the folder with one connected client.
    void Open() {
        client.reset();
        store = std::make_shared<SandboxStore>(Options());
        purchases = std::make_shared<PurchasesRecorder>();
        client = store->NewClient(purchases);
        state = std::make_shared<StateRecorder>();
        client->StartConnection(state);
        ASSERT_TRUE(state->box.WaitUntil([&] { return !state->setups.empty(); }));
        ASSERT_TRUE(client->IsReady());
    }
    // What a restart of the game does: everything goes, a new store reads the folder.
    void Restart() {
        client.reset();
        store.reset();
        Open();
    }

    Platform::Billing::ProductDetails Details(const std::string& id) {
        Mailbox box;
        std::vector<Platform::Billing::ProductDetails> found;
        bool done = false;
        client->QueryProductDetailsAsync({id}, [&](const BillingClient::ProductDetailsResult& r) {
            box.Put([&] {
                found = r.products;
                done = true;
            });
        });
        EXPECT_TRUE(box.WaitUntil([&] { return done; }));
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? Platform::Billing::ProductDetails{} : found.front();
    }

    BillingClient::PurchasesResult QueryPurchases() {
        auto box = std::make_shared<Mailbox>();
        auto got = std::make_shared<std::optional<BillingClient::PurchasesResult>>();
        client->QueryPurchasesAsync(
            [box, got](const BillingClient::PurchasesResult& r) { box->Put([&] { *got = r; }); });
        EXPECT_TRUE(box->WaitUntil([&] { return got->has_value(); }));
        std::lock_guard<std::mutex> lock(box->Mutex());
        return got->value_or(BillingClient::PurchasesResult{});
    }

    BillingResult Launch(const std::string& id, const std::string& account = kAccount,
                         const std::string& order = "order-1") {
        return client->LaunchBillingFlow(Details(id), account, order);
    }
    // Launches and waits for update number n.
    PurchasesRecorder::Update Buy(const std::string& id, const std::string& order = "order-1") {
        const std::size_t n = purchases->Count();
        const BillingResult launched = Launch(id, kAccount, order);
        EXPECT_TRUE(launched.Ok()) << launched.debugMessage;
        auto update = purchases->WaitFor(n);
        EXPECT_TRUE(update);
        return update.value_or(PurchasesRecorder::Update{});
    }

    ORB::Test::LogCapture log{false};
    ORB::Test::TempDir dir;
    std::shared_ptr<SandboxStore> store;
    std::shared_ptr<PurchasesRecorder> purchases;
    std::shared_ptr<StateRecorder> state;
    std::shared_ptr<BillingClient> client;
};

// ---- signing ---------------------------------------------------------------------------

class SandboxSigningTest : public SandboxStoreTest {
  protected:
    ORB::Test::ManualTime time;  // purchaseTime is read from the SDK clock: 2024-01-01T00:00:00Z
};

TEST_F(SandboxSigningTest, PurchaseJsonHasTheStoreFieldsAndVerifiesWithThePublicKey) {
    auto update = Buy("kq.gem.60", "order-1");
    ASSERT_EQ(update.purchases.size(), 1u);
    const Purchase& p = update.purchases[0];
    EXPECT_EQ(p.originalJson, R"({"orderId":")" + p.orderId +
                                  R"(","packageName":"com.orb.demo","productId":"kq.gem.60",)"
                                  R"("purchaseTime":1704067200000,"purchaseState":0,"purchaseToken":")" +
                                  p.purchaseToken +
                                  R"(","quantity":1,"obfuscatedAccountId":"10001|1|1",)"
                                  R"("obfuscatedProfileId":"order-1","acknowledged":false})");
    EXPECT_EQ(p.orderId.rfind("GPA.", 0), 0u) << p.orderId;
    EXPECT_EQ(p.orderId.size(), 24u) << p.orderId;

    EXPECT_TRUE(VerifySha1WithRsa(TestPublicKeyPem(), p.originalJson, p.signature));
    EXPECT_TRUE(VerifySha1WithRsa(store->PublicKeyPem(), p.originalJson, p.signature));
    std::string tampered = p.originalJson;
    tampered.replace(tampered.find("order-1"), 7, "order-2");
    EXPECT_FALSE(VerifySha1WithRsa(TestPublicKeyPem(), tampered, p.signature));
}

TEST_F(SandboxSigningTest, PendingPurchaseIsSignedWithoutAnOrderIdAndResignedWhenItCompletes) {
    store->PushOutcome(SandboxOutcome::Pending());
    auto pending = Buy("kq.gem.60");
    ASSERT_EQ(pending.purchases.size(), 1u);
    const Purchase& p = pending.purchases[0];
    EXPECT_TRUE(p.orderId.empty());
    const auto json = nlohmann::json::parse(p.originalJson);
    EXPECT_FALSE(json.contains("orderId"));
    EXPECT_EQ(json.at("purchaseState"), 4);
    EXPECT_TRUE(VerifySha1WithRsa(TestPublicKeyPem(), p.originalJson, p.signature));

    store->CompletePending();
    auto done = purchases->WaitFor(1);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->purchases.size(), 1u);
    const Purchase& q = done->purchases[0];
    EXPECT_EQ(nlohmann::json::parse(q.originalJson).at("purchaseState"), 0);
    EXPECT_FALSE(q.orderId.empty());
    EXPECT_TRUE(VerifySha1WithRsa(TestPublicKeyPem(), q.originalJson, q.signature));
}

TEST_F(SandboxStoreTest, WithoutAKeyAStoreMakesItsOwnAndSaysWhichPublicKeyVerifies) {
    auto options = Options();
    options.signingKeyPem.clear();
    options.dataDir = dir.Path() + "/own-key";
    auto own = std::make_shared<SandboxStore>(options);
    auto listener = std::make_shared<PurchasesRecorder>();
    auto c = own->NewClient(listener);
    auto s = std::make_shared<StateRecorder>();
    c->StartConnection(s);
    ASSERT_TRUE(s->box.WaitUntil([&] { return !s->setups.empty(); }));
    Mailbox box;
    std::vector<Platform::Billing::ProductDetails> details;
    c->QueryProductDetailsAsync({"kq.gem.60"}, [&](const BillingClient::ProductDetailsResult& r) {
        box.Put([&] { details = r.products; });
    });
    ASSERT_TRUE(box.WaitUntil([&] { return !details.empty(); }));
    ASSERT_TRUE(c->LaunchBillingFlow(details[0], kAccount, "o").Ok());
    auto update = listener->WaitFor(0);
    ASSERT_TRUE(update && update->purchases.size() == 1u);
    EXPECT_TRUE(VerifySha1WithRsa(own->PublicKeyPem(), update->purchases[0].originalJson,
                                  update->purchases[0].signature));
    EXPECT_FALSE(VerifySha1WithRsa(TestPublicKeyPem(), update->purchases[0].originalJson,
                                   update->purchases[0].signature));
}

TEST(SandboxStoreKey, AKeyThatIsNotAPemPrivateKeyIsRefused) {
    ORB::Test::LogCapture log{false};
    ORB::Test::TempDir dir;
    for (const std::string& key : {std::string("not a key"), TestPublicKeyPem()}) {
        SandboxStore::Options options;
        options.signingKeyPem = key;
        options.dataDir = dir.Path();
        EXPECT_THROW(SandboxStore{options}, std::invalid_argument);
    }
}

// ---- the purchase file -----------------------------------------------------------------

TEST_F(SandboxStoreTest, OwnedPurchasesAndPreferencesSurviveARestart) {
    auto bought = Buy("kq.gem.60");
    ASSERT_EQ(bought.purchases.size(), 1u);
    store->PushOutcome(SandboxOutcome::Pending());
    auto pending = Buy("kq.gem.300", "order-2");
    ASSERT_EQ(pending.purchases.size(), 1u);
    store->ActivityPreferences().SetString("ORB_PAY_ORDER", R"({"kq.gem.300":"order-2"})");
    EXPECT_EQ(store->FilePath(), dir.File("sandbox_store.json"));

    Restart();
    auto owned = QueryPurchases();
    ASSERT_TRUE(owned.result.Ok());
    ASSERT_EQ(owned.purchases.size(), 2u);
    const Purchase& first = owned.purchases[0];
    EXPECT_EQ(first.purchaseToken, bought.purchases[0].purchaseToken);
    EXPECT_EQ(first.originalJson, bought.purchases[0].originalJson);
    EXPECT_EQ(first.signature, bought.purchases[0].signature);
    EXPECT_EQ(first.orderId, bought.purchases[0].orderId);
    EXPECT_EQ(first.obfuscatedAccountId, kAccount);
    EXPECT_EQ(first.obfuscatedProfileId, "order-1");
    EXPECT_EQ(first.purchaseState, PurchaseState::PURCHASED);
    EXPECT_EQ(owned.purchases[1].purchaseState, PurchaseState::PENDING);
    EXPECT_EQ(owned.purchases[1].purchaseToken, pending.purchases[0].purchaseToken);
    EXPECT_EQ(store->ActivityPreferences().GetString("ORB_PAY_ORDER"), R"({"kq.gem.300":"order-2"})");
    EXPECT_EQ(store->ActivityPreferences().GetString("absent", "fallback"), "fallback");

    // Consumed is gone for good; a removed preference as well.
    Mailbox box;
    bool consumed = false;
    client->ConsumeAsync(first.purchaseToken, [&](const BillingResult& r, const std::string&) {
        box.Put([&] { consumed = r.Ok(); });
    });
    ASSERT_TRUE(box.WaitUntil([&] { return consumed; }));
    store->ActivityPreferences().Remove("ORB_PAY_ORDER");
    Restart();
    ASSERT_EQ(store->OwnedPurchases().size(), 1u);
    EXPECT_EQ(store->OwnedPurchases()[0].products[0], "kq.gem.300");
    EXPECT_EQ(store->ActivityPreferences().GetString("ORB_PAY_ORDER", "none"), "none");
}

// A preference edit comes from the game's frame: the file is written on the store's
// thread, as apply() does on a device.
TEST_F(SandboxStoreTest, PreferenceEditsAreWrittenOffTheCallersThread) {
    auto writers = std::make_shared<std::vector<std::thread::id>>();
    auto writersMutex = std::make_shared<std::mutex>();
    Platform::SetWriteHookForTesting(
        [writers, writersMutex](Platform::WriteStage stage, std::size_t, std::size_t) {
            if (stage != Platform::WriteStage::AfterRename) return;
            std::lock_guard<std::mutex> lock(*writersMutex);
            writers->push_back(std::this_thread::get_id());
        });
    store->ActivityPreferences().SetString("ORB_PAY_ORDER", "x");
    store->ActivityPreferences().Remove("ORB_PAY_ORDER");
    Restart();  // the old store's queued writes land first
    Platform::SetWriteHookForTesting(nullptr);
    std::lock_guard<std::mutex> lock(*writersMutex);
    ASSERT_FALSE(writers->empty());
    for (const std::thread::id& id : *writers) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(store->ActivityPreferences().GetString("ORB_PAY_ORDER", "none"), "none");
}

// While the store's thread writes its file, the game's thread still reads and edits
// preferences: the write does not hold the store's lock.
TEST_F(SandboxStoreTest, PreferencesAnswerWhileTheStoreWritesItsFile) {
    std::promise<void> reached;
    std::future<void> inWrite = reached.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> armed{true};
    Platform::SetWriteHookForTesting([&](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage != Platform::WriteStage::BeforeRename || !armed.exchange(false)) return;
        reached.set_value();
        released.wait();
    });
    store->ActivityPreferences().SetString("k", "1");
    ASSERT_EQ(inWrite.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto game = std::async(std::launch::async, [&] {
        store->ActivityPreferences().SetString("k", "2");
        return store->ActivityPreferences().GetString("k");
    });
    // A safety net against a hang, not a statement about speed.
    const bool answered = game.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(answered) << "a preference call waited for the store's write";
    EXPECT_EQ(game.get(), "2");
    Platform::SetWriteHookForTesting(nullptr);
    Restart();
    EXPECT_EQ(store->ActivityPreferences().GetString("k"), "2");  // the newer state landed
}

TEST_F(SandboxStoreTest, WithoutADataDirTheFileLiesInTheHostsDataPath) {
    auto options = Options();
    options.dataDir.clear();
    std::string file;
    {
        SandboxStore atHost(options);
        file = atHost.FilePath();
        atHost.ActivityPreferences().SetString("k", "v");
        EXPECT_EQ(atHost.ActivityPreferences().GetString("k"), "v");  // at once, written later
    }  // the store's thread writes what was queued before it ends
    EXPECT_EQ(file, Platform::GetHost().PersistentDataPath() + "/sandbox_store.json");
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(SandboxStoreTest, BuyingAnOwnedProductAnswersItemAlreadyOwnedWithoutASheet) {
    ASSERT_EQ(Buy("kq.gem.60").purchases.size(), 1u);
    int sheets = 0;
    store->SetPurchaseSheet([&](const SandboxPurchaseSheet&, SandboxStore::SheetAnswer answer) {
        ++sheets;
        answer(SandboxOutcome::Approve());
    });
    auto again = Buy("kq.gem.60", "order-2");
    EXPECT_TRUE(again.result.Is(ResponseCode::ITEM_ALREADY_OWNED)) << again.result.responseCode;
    EXPECT_TRUE(again.purchases.empty());
    EXPECT_EQ(sheets, 0);
    EXPECT_EQ(QueryPurchases().purchases.size(), 1u);

    // A pending purchase owns its product too; another product is still for sale.
    store->SetPurchaseSheet(nullptr);
    store->PushOutcome(SandboxOutcome::Pending());
    ASSERT_EQ(Buy("kq.gem.300", "order-3").purchases.size(), 1u);
    EXPECT_TRUE(Buy("kq.gem.300", "order-4").result.Is(ResponseCode::ITEM_ALREADY_OWNED));
}

TEST_F(SandboxStoreTest, PendingPurchaseCannotBeConsumed) {
    store->PushOutcome(SandboxOutcome::Pending());
    auto pending = Buy("kq.gem.60");
    ASSERT_EQ(pending.purchases.size(), 1u);
    Mailbox box;
    std::optional<BillingResult> consumed;
    client->ConsumeAsync(pending.purchases[0].purchaseToken,
                         [&](const BillingResult& r, const std::string&) { box.Put([&] { consumed = r; }); });
    ASSERT_TRUE(box.WaitUntil([&] { return consumed.has_value(); }));
    EXPECT_TRUE(consumed->Is(ResponseCode::DEVELOPER_ERROR)) << consumed->responseCode;
    EXPECT_EQ(store->OwnedPurchases().size(), 1u);
}

TEST_F(SandboxStoreTest, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
    client.reset();
    store.reset();
    WriteText(dir.File("sandbox_store.json"), "{\"purchases\": [trunc");
    Open();
    EXPECT_TRUE(store->FileUsable());
    EXPECT_TRUE(QueryPurchases().purchases.empty());
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        if (entry.path().filename().string().rfind("sandbox_store.json.corrupt-", 0) != 0) continue;
        ++aside;
        EXPECT_EQ(ReadText(entry.path().string()), "{\"purchases\": [trunc");
    }
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(Buy("kq.gem.60").result.Ok());
    EXPECT_TRUE(log.AnyLineContains("is not a purchase file"));
}

TEST_F(SandboxStoreTest, UnreadableFileIsNeverReplaced) {
    client.reset();
    store.reset();
    // A folder where the file should be: it exists and cannot be read as a file.
    const std::string path = dir.File("sandbox_store.json");
    ASSERT_TRUE(std::filesystem::create_directory(path));
    WriteText(path + "/inside", "keep");
    Open();
    EXPECT_FALSE(store->FileUsable());

    auto owned = QueryPurchases();
    EXPECT_TRUE(owned.result.Is(ResponseCode::ERROR)) << owned.result.responseCode;
    auto bought = Buy("kq.gem.60");
    EXPECT_TRUE(bought.result.Is(ResponseCode::ERROR)) << bought.result.responseCode;
    EXPECT_TRUE(bought.purchases.empty());
    store->ActivityPreferences().SetString("k", "v");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(ReadText(path + "/inside"), "keep");
    EXPECT_TRUE(store->OwnedPurchases().empty());
    EXPECT_TRUE(log.AnyLineContains("cannot be read"));
}

TEST_F(SandboxStoreTest, WhatCannotBeWrittenDoesNotHappen) {
    auto kept = Buy("kq.gem.300");
    ASSERT_EQ(kept.purchases.size(), 1u);
    // The folder goes away and a file takes its name: every write fails from now on.
    std::filesystem::remove_all(dir.Path());
    WriteText(dir.Path(), "not a folder");

    auto bought = Buy("kq.gem.60");
    EXPECT_TRUE(bought.result.Is(ResponseCode::ERROR)) << bought.result.responseCode;
    EXPECT_TRUE(bought.purchases.empty());

    Mailbox box;
    std::optional<BillingResult> consumed;
    client->ConsumeAsync(kept.purchases[0].purchaseToken,
                         [&](const BillingResult& r, const std::string&) { box.Put([&] { consumed = r; }); });
    ASSERT_TRUE(box.WaitUntil([&] { return consumed.has_value(); }));
    EXPECT_TRUE(consumed->Is(ResponseCode::ERROR)) << consumed->responseCode;

    const auto owned = store->OwnedPurchases();
    ASSERT_EQ(owned.size(), 1u);  // still owned: a restart would find it in the file
    EXPECT_EQ(owned[0].purchaseToken, kept.purchases[0].purchaseToken);
    std::filesystem::remove(dir.Path());
    std::filesystem::create_directory(dir.Path());
}

TEST_F(SandboxStoreTest, ReportsStillQueuedWhenTheStoreGoesAwayArrive) {
    auto box = std::make_shared<Mailbox>();
    auto answers = std::make_shared<int>(0);
    for (int i = 0; i < 20; ++i) {
        client->QueryPurchasesAsync(
            [box, answers](const BillingClient::PurchasesResult&) { box->Put([&] { ++*answers; }); });
    }
    client.reset();
    store.reset();  // the last owner: the store's thread runs its queue, then ends
    // Whichever thread let go last, nothing queued is dropped.
    EXPECT_TRUE(box->WaitUntil([&] { return *answers == 20; }));
}

TEST_F(SandboxStoreTest, SheetAnsweredAfterTheStoreWentAwayStillReportsOnce) {
    Mailbox box;
    SandboxStore::SheetAnswer kept;
    store->SetPurchaseSheet([&](const SandboxPurchaseSheet&, SandboxStore::SheetAnswer answer) {
        box.Put([&] { kept = std::move(answer); });
    });
    ASSERT_TRUE(Launch("kq.gem.60").Ok());
    ASSERT_TRUE(box.WaitUntil([&] { return static_cast<bool>(kept); }));
    QueryPurchases();  // the store's thread has left the sheet's step
    client.reset();
    store.reset();
    kept(SandboxOutcome::Approve());
    ASSERT_EQ(purchases->Count(), 1u);
    EXPECT_TRUE(purchases->updates[0].result.Is(ResponseCode::SERVICE_DISCONNECTED));
    EXPECT_TRUE(purchases->updates[0].purchases.empty());
}

// ---- outcomes, the sheet and the 64-character limit --------------------------------------

TEST_F(SandboxStoreTest, ScriptedOutcomesApplyInOrderThenTheDefault) {
    store->SetDefaultOutcome(SandboxOutcome::Cancel());
    store->PushOutcome(SandboxOutcome::Fail(static_cast<int>(ResponseCode::NETWORK_ERROR)));
    store->PushOutcome(SandboxOutcome::Approve());
    EXPECT_TRUE(Buy("kq.gem.60").result.Is(ResponseCode::NETWORK_ERROR));
    EXPECT_TRUE(Buy("kq.gem.60").result.Ok());
    EXPECT_TRUE(Buy("kq.gem.300").result.Is(ResponseCode::USER_CANCELED));
    EXPECT_TRUE(Buy("kq.gem.300").result.Is(ResponseCode::USER_CANCELED));
}

TEST_F(SandboxStoreTest, DisconnectOutcomeFailsTheFlowAndDropsTheConnection) {
    store->PushOutcome(SandboxOutcome::Disconnect());
    auto update = Buy("kq.gem.60");
    EXPECT_TRUE(update.result.Is(ResponseCode::SERVICE_DISCONNECTED)) << update.result.responseCode;
    ASSERT_TRUE(state->box.WaitUntil([&] { return state->disconnects == 1; }));
    EXPECT_FALSE(client->IsReady());
    EXPECT_TRUE(store->OwnedPurchases().empty());
}

TEST_F(SandboxStoreTest, PurchaseSheetShowsTheProductAndItsAnswerDecides) {
    struct Shown {
        SandboxPurchaseSheet sheet;
        SandboxStore::SheetAnswer answer;
    };
    Mailbox box;
    std::vector<Shown> shown;
    store->SetPurchaseSheet([&](const SandboxPurchaseSheet& sheet, SandboxStore::SheetAnswer answer) {
        box.Put([&] { shown.push_back({sheet, std::move(answer)}); });
    });
    ASSERT_TRUE(Launch("kq.gem.300", kAccount, "order-9").Ok());
    ASSERT_TRUE(box.WaitUntil([&] { return shown.size() == 1; }));
    SandboxStore::SheetAnswer answer;
    {
        std::lock_guard<std::mutex> lock(box.Mutex());
        EXPECT_EQ(shown[0].sheet.productId, "kq.gem.300");
        EXPECT_EQ(shown[0].sheet.title, "300 Gems");
        EXPECT_EQ(shown[0].sheet.formattedPrice, "$4.99");
        EXPECT_EQ(shown[0].sheet.maskedAccount, "10***01");
        answer = shown[0].answer;
    }
    EXPECT_EQ(purchases->Count(), 0u);  // nothing decided until the player answers
    answer(SandboxOutcome::Approve());
    answer(SandboxOutcome::Cancel());  // a second answer changes nothing
    auto update = purchases->WaitFor(0);
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->result.Ok());
    ASSERT_EQ(update->purchases.size(), 1u);
    EXPECT_EQ(update->purchases[0].obfuscatedProfileId, "order-9");
    QueryPurchases();  // everything the store queued before has arrived
    EXPECT_EQ(purchases->Count(), 1u);
}

TEST_F(SandboxStoreTest, SheetThatDropsItsAnswerCancelsThePurchase) {
    store->SetPurchaseSheet([](const SandboxPurchaseSheet&, SandboxStore::SheetAnswer) {});
    auto update = Buy("kq.gem.60");
    EXPECT_TRUE(update.result.Is(ResponseCode::USER_CANCELED)) << update.result.responseCode;

    store->SetPurchaseSheet([](const SandboxPurchaseSheet&, SandboxStore::SheetAnswer answer) {
        answer(SandboxOutcome::Pending());
    });
    auto pending = Buy("kq.gem.60");
    ASSERT_EQ(pending.purchases.size(), 1u);
    EXPECT_EQ(pending.purchases[0].purchaseState, PurchaseState::PENDING);
}

TEST_F(SandboxStoreTest, ObfuscatedIdsLongerThan64CharactersAreRefusedBeforeTheSheet) {
    int sheets = 0;
    store->SetPurchaseSheet([&](const SandboxPurchaseSheet&, SandboxStore::SheetAnswer answer) {
        ++sheets;
        answer(SandboxOutcome::Cancel());
    });
    const std::string at64(64, 'a');
    const std::string over(65, 'a');
    const struct {
        const char* name;
        std::string account, profile;
        ResponseCode expected;
    } cases[] = {
        {"account 65", over, "order", ResponseCode::DEVELOPER_ERROR},
        {"profile 65", kAccount, over, ResponseCode::DEVELOPER_ERROR},
        {"both 64", at64, at64, ResponseCode::OK},
    };
    int shows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BillingResult r = Launch("kq.gem.60", c.account, c.profile);
        EXPECT_TRUE(r.Is(c.expected)) << r.responseCode << " " << r.debugMessage;
        if (r.Ok()) {
            ++shows;
            ASSERT_TRUE(purchases->WaitFor(static_cast<std::size_t>(shows - 1)));
        }
    }
    QueryPurchases();
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(purchases->Count(), 1u);
}

TEST_F(SandboxStoreTest, ProductDetailsFromAnotherStoreAreRefused) {
    auto options = Options();
    options.dataDir = dir.Path() + "/other";
    auto other = std::make_shared<SandboxStore>(options);
    auto otherClient = other->NewClient(std::make_shared<PurchasesRecorder>());
    auto s = std::make_shared<StateRecorder>();
    otherClient->StartConnection(s);
    ASSERT_TRUE(s->box.WaitUntil([&] { return !s->setups.empty(); }));
    Mailbox box;
    std::vector<Platform::Billing::ProductDetails> foreign;
    otherClient->QueryProductDetailsAsync({"kq.gem.60"}, [&](const BillingClient::ProductDetailsResult& r) {
        box.Put([&] { foreign = r.products; });
    });
    ASSERT_TRUE(box.WaitUntil([&] { return !foreign.empty(); }));

    EXPECT_TRUE(client->LaunchBillingFlow(foreign[0], kAccount, "o").Is(ResponseCode::DEVELOPER_ERROR));
    Platform::Billing::ProductDetails bare{"kq.gem.60", "60 Gems", "$0.99", "USD", nullptr};
    EXPECT_TRUE(client->LaunchBillingFlow(bare, kAccount, "o").Is(ResponseCode::DEVELOPER_ERROR));
    // A product taken off sale after it was listed.
    auto listed = Details("kq.gem.60");
    store->SetProducts({});
    EXPECT_TRUE(client->LaunchBillingFlow(listed, kAccount, "o").Is(ResponseCode::ITEM_UNAVAILABLE));
}

// ---- time and threads ------------------------------------------------------------------

class SandboxPendingTest : public SandboxStoreTest {
  protected:
    ORB::Test::ManualTime time;
};

TEST_F(SandboxPendingTest, PendingPurchaseCompletesWhenTheClockPassesItsTime) {
    store->PushOutcome(SandboxOutcome::Pending(30s));
    auto first = Buy("kq.gem.60");
    ASSERT_EQ(first.purchases.size(), 1u);
    ASSERT_EQ(first.purchases[0].purchaseState, PurchaseState::PENDING);

    time.Advance(29s);
    EXPECT_EQ(QueryPurchases().purchases.at(0).purchaseState, PurchaseState::PENDING);
    EXPECT_EQ(purchases->Count(), 1u);

    time.Advance(1s);
    auto second = purchases->WaitFor(1);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->purchases.size(), 1u);
    EXPECT_EQ(second->purchases[0].purchaseState, PurchaseState::PURCHASED);
    EXPECT_EQ(second->purchases[0].purchaseToken, first.purchases[0].purchaseToken);
    EXPECT_EQ(nlohmann::json::parse(second->purchases[0].originalJson).at("purchaseTime"), 1704067200000);
    EXPECT_EQ(QueryPurchases().purchases.at(0).purchaseState, PurchaseState::PURCHASED);
    // Completed on the timer's thread, reported on the store's own.
    std::lock_guard<std::mutex> lock(purchases->box.Mutex());
    EXPECT_EQ(purchases->threads.at(1), purchases->threads.at(0));
}

TEST_F(SandboxPendingTest, PendingPurchaseKeepsItsTimeAcrossARestart) {
    store->PushOutcome(SandboxOutcome::Pending(60s));
    ASSERT_EQ(Buy("kq.gem.60").purchases.size(), 1u);
    time.Advance(40s);
    Restart();
    time.Advance(19s);
    EXPECT_EQ(store->OwnedPurchases().at(0).purchaseState, PurchaseState::PENDING);
    time.Advance(1s);
    auto completed = purchases->WaitFor(0);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->purchases.at(0).purchaseState, PurchaseState::PURCHASED);
}

TEST_F(SandboxPendingTest, CompletionThatFellDueWhileClosedHappensAtTheNextOpen) {
    store->PushOutcome(SandboxOutcome::Pending(10s));
    ASSERT_EQ(Buy("kq.gem.60").purchases.size(), 1u);
    client.reset();
    store.reset();
    time.Advance(20s);  // the closed store's timer finds nothing to complete
    Open();
    auto owned = QueryPurchases();
    ASSERT_EQ(owned.purchases.size(), 1u);
    EXPECT_EQ(owned.purchases[0].purchaseState, PurchaseState::PURCHASED);
    EXPECT_TRUE(
        VerifySha1WithRsa(TestPublicKeyPem(), owned.purchases[0].originalJson, owned.purchases[0].signature));
    EXPECT_EQ(purchases->Count(), 0u);  // no client was connected to hear it
}

TEST_F(SandboxStoreTest, EveryReportComesFromTheStoresThread) {
    const auto caller = std::this_thread::get_id();
    ASSERT_EQ(state->threads.size(), 1u);
    EXPECT_NE(state->threads[0], caller);

    std::thread::id productThread, purchasesThread, consumeThread;
    Mailbox box;
    int answers = 0;
    client->QueryProductDetailsAsync({"kq.gem.60"}, [&](const BillingClient::ProductDetailsResult&) {
        box.Put([&] {
            productThread = std::this_thread::get_id();
            ++answers;
        });
    });
    client->QueryPurchasesAsync([&](const BillingClient::PurchasesResult&) {
        box.Put([&] {
            purchasesThread = std::this_thread::get_id();
            ++answers;
        });
    });
    client->ConsumeAsync("unknown", [&](const BillingResult&, const std::string&) {
        box.Put([&] {
            consumeThread = std::this_thread::get_id();
            ++answers;
        });
    });
    ASSERT_TRUE(box.WaitUntil([&] { return answers == 3; }));
    ASSERT_EQ(Buy("kq.gem.60").purchases.size(), 1u);
    store->DisconnectService();
    ASSERT_TRUE(state->box.WaitUntil([&] { return state->disconnects == 1; }));

    std::lock_guard<std::mutex> lock(state->box.Mutex());
    const std::thread::id storeThread = state->threads[0];
    for (auto id :
         {productThread, purchasesThread, consumeThread, purchases->threads.at(0), state->threads.at(1)}) {
        EXPECT_NE(id, caller);
        EXPECT_EQ(id, storeThread);  // one thread, so reports keep their order
    }
}

TEST_F(SandboxStoreTest, ListenerMayReleaseTheLastReferenceToTheStore) {
    // The client's last owner lets go inside a report on the store's own thread.
    struct Releaser : Platform::Billing::BillingClientStateListener {
        std::shared_ptr<BillingClient> held;
        Mailbox box;
        bool done = false;
        void OnBillingSetupFinished(const BillingResult&) override {
            held.reset();
            box.Put([&] { done = true; });
        }
        void OnBillingServiceDisconnected() override {}
    };
    auto options = Options();
    options.dataDir = dir.Path() + "/released";
    auto releaser = std::make_shared<Releaser>();
    {
        auto temporary = std::make_shared<SandboxStore>(options);
        releaser->held = temporary->NewClient(nullptr);
        releaser->held->StartConnection(releaser);
    }
    ASSERT_TRUE(releaser->box.WaitUntil([&] { return releaser->done; }));
}

}  // namespace
}  // namespace ORB::BillingTest
