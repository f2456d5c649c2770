// The local order file on a private data folder: its states, expiry on the manual
// clock, unreadable and wrong-shaped content, and a crash in the middle of a write.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include <orb/pay/SDKPayV3.h>

#include <orb/core/V3SDKManager.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include "platform/host/WriteHook.h"
#include "sdk/pay/OrderStore.h"
#include "sdk/pay/PayInternal.h"
#include "support/ChildProcess.h"
#include "support/HeldWriter.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace ORB {
namespace {

using namespace std::chrono_literals;
using Code = SDKPayV3ErrorCode;
namespace Store = PayOrderStore;

class OrderFileTest : public ::testing::Test {
  protected:
    // No character token, whatever an earlier test of the program signed in, so that an
    // order request fails at once; nothing of an earlier test's purchase path stays.
    void SetUp() override {
        V3SDKManager::Manager().Logout();
        Internal::ResetPayStateForTesting();
    }
    std::string Path() const { return Store::OrderListPath(); }
    // The file as the disk holds it: the writer thread has landed what was queued.
    bool Exists() const {
        ORB::Test::LandFileWrites();
        struct stat st;
        return ::stat(Path().c_str(), &st) == 0;
    }
    ino_t Inode() const {
        ORB::Test::LandFileWrites();
        struct stat st;
        return ::stat(Path().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    std::string Text() const {
        ORB::Test::LandFileWrites();
        std::ifstream in(Path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A file written behind the store's back, as by an earlier run.
    void Write(const std::string& text) const {
        std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        Store::ResetForTesting();
    }
    static BuyItemInfo Item(const std::string& product) {
        BuyItemInfo i;
        i.ClientID = "kq:0.0.1";
        i.Provider = "gplay";
        i.CPProduct = product;
        i.PayToken = "secret-pay-token";
        return i;
    }
    // A record as order creation stores it, made `age` seconds ago.
    Json Record(std::int64_t age, const char* cancel = "0") const {
        Json r = Json::object();
        for (const auto& [k, v] : BuyItemInfo::DictFromBuyItemInfo(Item("p"))) r[k] = v;
        r["ORDER_CANCEL"] = cancel;
        r["ORDER_TIME"] = std::to_string(Store::NowUnixSeconds() - age);
        return r;
    }

    ORB::Test::LogCapture log{false};
    ORB::Test::ManualTime time;
};

TEST_F(OrderFileTest, NoFileReadsAsNoOrdersAndDeleteCreatesNothing) {
    EXPECT_EQ(Store::GetOrderListJson(), "{}");
    EXPECT_EQ(Store::GetOrderDict(), Json::object());
    EXPECT_EQ(Store::GetOrderInfoFromList("x"), std::nullopt);
    SDKPayV3::DeleteOrder("x");
    EXPECT_FALSE(Exists());
}

TEST_F(OrderFileTest, AbsentMapWritesAnEmptyFileThatReadsAsNoOrders) {
    EXPECT_FALSE(Store::SaveOrderListJson(std::nullopt));
    EXPECT_FALSE(Exists());
    Store::SaveOrderDict(nullptr);
    ASSERT_TRUE(Exists());
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Store::GetOrderDict(), Json::object());
    EXPECT_EQ(Store::GetOrderInfoFromList("x"), std::nullopt);  // no record, no error
}

TEST_F(OrderFileTest, AddAndDelete) {
    SDKPayV3::AddOrder("o1", Item("a"));
    SDKPayV3::AddOrder("o2", Item("b"));
    const Json dict = *Store::GetOrderDict();
    ASSERT_EQ(dict.size(), 2u);
    EXPECT_EQ(dict.begin().key(), "o1");
    EXPECT_EQ(dict["o2"].size(), 10u);  // the request keys only
    EXPECT_EQ(dict["o2"]["CPProduct"], "b");
    EXPECT_EQ(Store::GetOrderInfoFromList("o2"), dict["o2"]);

    const std::string before = Text();
    EXPECT_THROW(SDKPayV3::AddOrder("o1", Item("c")), std::invalid_argument);
    EXPECT_EQ(Text(), before);

    SDKPayV3::DeleteOrder("o1");
    EXPECT_FALSE(Store::GetOrderDict()->contains("o1"));
    const ino_t inode = Inode();
    SDKPayV3::DeleteOrder("o1");  // nothing to delete: nothing written
    EXPECT_EQ(Inode(), inode);
    EXPECT_FALSE(log.AnyLineContains("secret-pay-token"));
}

TEST_F(OrderFileTest, CreatedOrderRecordAndItsCancelMark) {
    ASSERT_EQ(Store::AddCreatedOrder("o1", Item("a"), 1700000000), Store::AddResult::Stored);
    ASSERT_EQ(Store::AddCreatedOrder("o2", Item("b"), 1700000001), Store::AddResult::Stored);
    const std::string before = Text();
    EXPECT_EQ(Store::AddCreatedOrder("o1", Item("z"), 1), Store::AddResult::Duplicate);
    EXPECT_EQ(Text(), before);

    ASSERT_TRUE(Store::MarkOrderCancelled("o1"));
    const Json dict = *Store::GetOrderDict();
    EXPECT_EQ(std::prev(dict.end()).key(), "o1");  // moved to the end
    const Json& r = dict["o1"];
    EXPECT_EQ(std::prev(r.end()).key(), "ORDER_CANCEL");
    EXPECT_EQ(r["ORDER_CANCEL"], "1");
    EXPECT_EQ(r["ORDER_TIME"], "1700000000");
    EXPECT_FALSE(Store::MarkOrderCancelled("gone"));
}

TEST_F(OrderFileTest, ExpiryKeepsExactlyThreeDaysAndRewritesOnlyWhenSomethingGoes) {
    Json dict = {{"old", Record(259201)}, {"edge", Record(259200)}, {"new", Record(0)}};
    Store::SaveOrderDict(&dict);
    Store::RemoveExpiredOrder(&dict, 3);
    EXPECT_FALSE(dict.contains("old"));
    EXPECT_EQ(*Store::GetOrderDict(), dict);
    EXPECT_EQ(Store::GetOrderDict()->size(), 2u);

    const ino_t inode = Inode();
    const std::string text = Text();
    Store::RemoveExpiredOrder(&dict, 3);
    EXPECT_EQ(Inode(), inode);  // not rewritten
    EXPECT_EQ(Text(), text);

    time.Advance(1s);  // the edge record is now one second over
    Store::RemoveExpiredOrder(&dict, 3);
    EXPECT_EQ(Store::GetOrderDict()->size(), 1u);
    EXPECT_TRUE(Store::GetOrderDict()->contains("new"));
}

// The ids of the list as the disk holds it, in file order, with their cancel marks.
std::vector<std::string> IdsAndMarks(const std::string& text) {
    std::vector<std::string> out;
    const Json list = JsonUtil::Parse(text);
    if (!list.is_object()) return {"<not a list>"};
    for (auto it = list.begin(); it != list.end(); ++it)
        out.push_back(it.key() + ":" + Store::RecordText(*it, Store::ORDER_CANCEL));
    return out;
}

// The order check's own pass over the list: what is past three days goes (on the disk
// too), the last pending record of those kept is named, and a list with nothing expired
// is not rewritten.
TEST_F(OrderFileTest, TheOrderCheckDropsTheExpiredAndNamesTheLastPendingKeptOne) {
    Json dict = {{"a", Record(0, "0")},
                 {"b", Record(259200, "0")},
                 {"late", Record(259201, "0")},
                 {"c", Record(0, "1")},
                 {"timeless", Record(0, "0")}};
    dict["timeless"]["ORDER_TIME"] = "soon";
    Store::SaveOrderDict(&dict);
    EXPECT_EQ(Store::DropExpiredAndFindPending(3), "timeless");  // kept, and logged
    EXPECT_EQ(IdsAndMarks(Text()), (std::vector<std::string>{"a:0", "b:0", "c:1", "timeless:0"}));

    const ino_t inode = Inode();
    dict = *Store::GetOrderDict();
    dict.erase("timeless");
    Store::SaveOrderDict(&dict);
    const ino_t saved = Inode();
    EXPECT_NE(saved, inode);
    EXPECT_EQ(Store::DropExpiredAndFindPending(3), "b");
    EXPECT_EQ(Inode(), saved);  // nothing went: not rewritten

    time.Advance(1s);  // b is now one second over
    EXPECT_EQ(Store::DropExpiredAndFindPending(3), "a");
    EXPECT_EQ(IdsAndMarks(Text()), (std::vector<std::string>{"a:0", "c:1"}));
    Store::SaveOrderDict(nullptr);
    EXPECT_EQ(Store::DropExpiredAndFindPending(3), "");
}

TEST_F(OrderFileTest, RecordsWithoutADecimalTimeAreSkippedWithAWarning) {
    Json dict = Json::object();
    dict["missing"] = Record(999999);
    dict["missing"].erase("ORDER_TIME");
    const std::pair<const char*, Json> bad[] = {
        {"letters", "12a"},
        {"empty", ""},
        {"fraction", 1.5},
        {"null", nullptr},
        {"huge", "99999999999999999999"},
        {"spaces", " 12"},
    };
    for (const auto& [id, value] : bad) {
        dict[id] = Record(999999);
        dict[id]["ORDER_TIME"] = value;
    }
    dict["notAnObject"] = "x";
    dict["expired"] = Record(259201);
    dict["number"] = Record(0);
    dict["number"]["ORDER_TIME"] = Store::NowUnixSeconds() - 300000;  // an integer reads as one
    Store::SaveOrderDict(&dict);

    Store::RemoveExpiredOrder(&dict, 3);
    EXPECT_FALSE(dict.contains("expired"));
    EXPECT_FALSE(dict.contains("number"));
    EXPECT_EQ(dict.size(), 8u);
    EXPECT_EQ(Store::GetOrderDict()->size(), 8u);
    EXPECT_EQ(log.Count(ORB::Test::LogCapture::Level::Warning), 8u);
    EXPECT_TRUE(log.Contains("RemoveExpiredOrder: order letters has no valid ORDER_TIME; kept",
                             ORB::Test::LogCapture::Level::Warning));
}

// Unreadable and wrong-shaped files: nothing crashes, every operation answers, and the
// records of a readable file survive operations that fail.
struct Corrupt {
    const char* name;
    const char* text;
    bool readable;  // a JSON object
};

// Reports name the case, not its bytes.
void PrintTo(const Corrupt& c, std::ostream* os) {
    *os << c.name;
}

class CorruptOrderFile : public OrderFileTest, public ::testing::WithParamInterface<Corrupt> {};

const char* const kWrongShapes =
    R"({"number":5,"list":[1],"nulls":{"ORDER_CANCEL":null,"ORDER_TIME":null,"PayToken":null},)"
    R"("numbers":{"ORDER_CANCEL":1,"ORDER_TIME":"1704067200"},"good":{"CPProduct":"g","ORDER_CANCEL":"1","ORDER_TIME":"1704067200"}})";

TEST_P(CorruptOrderFile, EveryOperationCopes) {
    Write(GetParam().text);
    const std::string original = Text();
    const bool kept = GetParam().readable || original.empty();  // read as it is

    const std::optional<Json> dict = Store::GetOrderDict();
    ASSERT_TRUE(dict.has_value());
    const std::string aside = Path() + ".unreadable-20240101T000000Z";
    if (!kept) {
        // Moved aside before anything is written; the list starts empty.
        EXPECT_EQ(*dict, Json::object());
        std::ifstream in(aside, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), original);
        EXPECT_FALSE(Exists());
    }

    SDKPayV3::DeleteOrder("absent");
    EXPECT_FALSE(Store::MarkOrderCancelled("number"));
    if (kept) {
        EXPECT_EQ(Text(), original);
    }
    if (GetParam().readable) {
        EXPECT_EQ(Store::GetOrderInfoFromList("number"), std::nullopt);
        EXPECT_EQ(Store::GetOrderInfoFromList("good")->at("CPProduct"), "g");
    } else {
        EXPECT_EQ(Store::GetOrderInfoFromList("good"), std::nullopt);  // no stored record
    }

    // A purchase with no character token: the check reads the file, and the order
    // request then fails at once. One report, whatever the file holds.
    std::vector<std::pair<Code, std::string>> reports;
    SDKPayV3::BuyItem(Item("p"), [&](Code code, const std::string& message, const std::string&) {
        reports.emplace_back(code, message);
    });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, Code::IAS_ERROR_CREATE_ORDER_FAILURE);
    EXPECT_EQ(reports[0].second, "error : Authorization V3SDKManager.Manager.CharacterToken is null! ");

    ASSERT_EQ(Store::AddCreatedOrder("fresh", Item("f"), Store::NowUnixSeconds()), Store::AddResult::Stored);
    const Json after = *Store::GetOrderDict();
    EXPECT_TRUE(after.contains("fresh"));
    if (GetParam().readable) {
        const Json before = Json::parse(original);
        for (auto it = before.begin(); it != before.end(); ++it)
            EXPECT_EQ(after.at(it.key()), *it) << it.key();
        EXPECT_EQ(after.size(), before.size() + 1);
    } else {
        EXPECT_EQ(after.size(), 1u);
    }
    Store::ResetForTesting();  // the next run reads what this one wrote
    EXPECT_EQ(Store::GetOrderDict()->size(), after.size());
    SDKPayV3::HandleVerifyOrder(R"({"order_id":"nulls","product_id":"p"})", "gplay");  // never throws
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptOrderFile,
    ::testing::Values(Corrupt{"Empty", "", false}, Corrupt{"NotJson", "V5X garbage", false},
                      Corrupt{"Array", "[1,2,3]", false}, Corrupt{"Text", "\"{}\"", false},
                      Corrupt{"Null", "null", false},
                      Corrupt{"Truncated", R"({"o1":{"ClientID":"kq:0.0.1","ORDER_CA)", false},
                      Corrupt{"WrongShapedRecords", kWrongShapes, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrderFileTest, PendingRecordOfWrongShapeIsStillCancelledFirst) {
    // "ORDER_CANCEL" as a number reads as its text: pending.
    Write(R"({"a":{"ORDER_CANCEL":"1"},"b":{"ORDER_CANCEL":0},"c":{"ORDER_CANCEL":null}})");
    std::vector<Code> codes;
    SDKPayV3::BuyItem(Item("p"), [&](Code code, const std::string& message, const std::string&) {
        codes.push_back(code);
        EXPECT_EQ(message, "cancel order failure , can not create new order");
    });
    EXPECT_EQ(codes, std::vector<Code>{Code::IAS_ERROR_CREATE_ORDER_FAILURE});
    // The failed cancel left the busy flag clear: the next purchase is checked again.
    SDKPayV3::BuyItem(Item("p"),
                      [&](Code code, const std::string&, const std::string&) { codes.push_back(code); });
    EXPECT_EQ(codes.size(), 2u);
}

TEST_F(OrderFileTest, PurchaseStartedFromInsideTheCheckReportIsRefusedAsBusy) {
    // No character token: the order request fails at once, inside the check's report.
    std::vector<std::string> outer, inner;
    SDKPayV3::BuyItem(Item("p"), [&](Code, const std::string& message, const std::string&) {
        outer.push_back(message);
        SDKPayV3::BuyItem(Item("p"), [&](Code code, const std::string& m, const std::string&) {
            EXPECT_EQ(code, Code::IAS_ERROR_CREATE_ORDER_FAILURE);
            inner.push_back(m);
        });
    });
    EXPECT_EQ(outer, std::vector<std::string>{
                         "error : Authorization V3SDKManager.Manager.CharacterToken is null! "});
    EXPECT_EQ(inner, std::vector<std::string>{"cancel order failure , can not create new order"});
    // Once the report is over the next purchase is checked again.
    std::vector<std::string> after;
    SDKPayV3::BuyItem(Item("p"), [&](Code, const std::string& m, const std::string&) { after.push_back(m); });
    EXPECT_EQ(after, outer);
}

TEST_F(OrderFileTest, FailedWriteKeepsTheOldFileAndLogs) {
    SDKPayV3::AddOrder("o1", Item("a"));
    const std::string before = Text();
    // A file size limit makes the next, larger write fail part-way, for any user.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = before.size() + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    BuyItemInfo big = Item("b");
    big.ExtensionInfo.assign(100000, 'x');
    SDKPayV3::AddOrder("o2", big);
    // The step that waits for its record hears of the failure, once, after the call.
    std::vector<bool> durable;
    EXPECT_EQ(
        Store::AddCreatedOrder("o3", big, 1700000000, [&](bool written) { durable.push_back(written); }),
        Store::AddResult::Stored);
    EXPECT_TRUE(durable.empty());
    ORB::Test::LandFileWrites();  // the writer thread fails under the same limit
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(durable, std::vector<bool>{false});

    EXPECT_EQ(Text(), before);
    EXPECT_TRUE(log.AnyLineContains("SaveOrderListJson = ", ORB::Test::LogCapture::Level::Error));
    // No temporary file is left behind.
    int entries = 0;
    if (DIR* dir = ::opendir(log.DataPath().c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::string(e->d_name).rfind("V5X_ORB_ORDER_LIST", 0) == 0) ++entries;
        ::closedir(dir);
    }
    EXPECT_EQ(entries, 1);
}

// The name of a file moved aside tells when, also after January 2038 (a 32-bit time_t,
// as on armeabi-v7a, would wrap it to 1901).
TEST_F(OrderFileTest, AFileMovedAsideAfter2038IsNamedWithItsTime) {
    time.Advance(std::chrono::seconds(2214131696 - 1704067200));  // 2040-02-29T12:34:56Z
    Write("{not json");
    EXPECT_EQ(Store::GetOrderDict(), Json::object());
    struct stat st;
    EXPECT_EQ(::stat((Path() + ".unreadable-20400229T123456Z").c_str(), &st), 0);
}

// A file that is there but cannot be read is not mistaken for no file and replaced:
// it is moved aside, once, and only then does a new list take its place.
TEST_F(OrderFileTest, FileThatCannotBeReadIsMovedAsideBeforeAnythingIsWritten) {
    ASSERT_EQ(::mkdir(Path().c_str(), 0700), 0);  // reading a folder fails, also for root
    EXPECT_EQ(Store::GetOrderDict(), Json::object());
    EXPECT_EQ(Store::AddCreatedOrder("o1", Item("a"), 1700000000), Store::AddResult::Stored);
    EXPECT_EQ(Store::GetOrderDict()->size(), 1u);
    struct stat st;
    ASSERT_EQ(::stat((Path() + ".unreadable-20240101T000000Z").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::size_t lines = 0;
    for (const std::string& line : log.Lines(ORB::Test::LogCapture::Level::Error))
        if (line.find("order list unreadable") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1u);
}

// Waits until the held writer has stopped in a write (the first change's).
bool WriterStopped(const ORB::Test::HeldWriter& held) {
    for (int i = 0; i < 10000 && !held.Stopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return held.Stopped();
}

// The writer thread keeps a copy of its own and the main thread hands it only each
// change: changes made while a write is under way, whose writes stand in for one another
// in the queue, all land, in the order made.
TEST_F(OrderFileTest, ChangesMadeWhileTheWriterIsBusyAllLandInOrder) {
    std::vector<int> heard;
    ORB::Test::HeldWriter held;
    ASSERT_EQ(
        Store::AddCreatedOrder("a", Item("a"), 1700000000, [&](bool ok) { heard.push_back(ok ? 1 : -1); }),
        Store::AddResult::Stored);
    ASSERT_TRUE(WriterStopped(held));
    ASSERT_EQ(
        Store::AddCreatedOrder("b", Item("b"), 1700000001, [&](bool ok) { heard.push_back(ok ? 2 : -2); }),
        Store::AddResult::Stored);
    ASSERT_TRUE(Store::MarkOrderCancelled("a"));  // a goes to the end
    SDKPayV3::DeleteOrder("b");
    ASSERT_EQ(
        Store::AddCreatedOrder("c", Item("c"), 1700000002, [&](bool ok) { heard.push_back(ok ? 3 : -3); }),
        Store::AddResult::Stored);
    held.Release();

    EXPECT_EQ(IdsAndMarks(Text()), (std::vector<std::string>{"a:1", "c:0"}));
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
    Store::ResetForTesting();  // read as the next run does
    EXPECT_EQ(Store::GetOrderListJson(), Text());
}

// Start-up reads the list on a thread of its own: what needs the records waits for it
// through its steps, never by a read on the main thread, and the changes and steps that
// came meanwhile run once, in the order they came.
// Sole guard: a read on the main thread at the first use after start-up; waiting steps
// run in another order.
TEST_F(OrderFileTest, WorkThatCameDuringTheStartUpReadRunsAfterItInOrder) {
    Write(JsonUtil::Write(Json{{"old", Record(4 * 86400, "1")}, {"kept", Record(0, "1")}}));
    Store::StartLoading();
    SDKPayV3::DeleteOrder("kept");
    std::vector<std::string> seen;
    Store::WhenLoaded([&] { seen.push_back(Store::GetOrderInfoFromList("kept") ? "kept" : "deleted"); });
    std::vector<std::string> answers;
    SDKPayV3::BuyItem(
        Item("p"), [&](Code, const std::string& message, const std::string&) { answers.push_back(message); });
    Store::WhenLoaded([&] { seen.push_back(std::to_string(Store::GetOrderDict()->size())); });
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(answers.empty());  // the order check waits for the list

    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return !answers.empty(); }));
    ORB::Test::LandFileWrites();
    EXPECT_EQ(seen, (std::vector<std::string>{"deleted", "0"}));  // the check dropped the expired one
    EXPECT_EQ(answers, std::vector<std::string>{
                           "error : Authorization V3SDKManager.Manager.CharacterToken is null! "});
    EXPECT_EQ(Text(), "{}");
}

// A call that needs the records at once, made during the read, takes it in there: the
// steps that were waiting run first, so nothing is reordered.
TEST_F(OrderFileTest, ACallNeedingTheListDuringTheReadRunsTheWaitingStepsFirst) {
    Write(JsonUtil::Write(Json{{"a", Record(0, "1")}, {"b", Record(0, "1")}}));
    Store::StartLoading();
    SDKPayV3::DeleteOrder("a");
    EXPECT_EQ(Store::GetOrderInfoFromList("a"), std::nullopt);
    EXPECT_TRUE(Store::GetOrderInfoFromList("b"));
    ORB::Test::LandFileWrites();  // the read's own completion finds it taken in
    EXPECT_EQ(IdsAndMarks(Text()), std::vector<std::string>{"b:1"});
}

// A write killed part-way leaves the old or the new file, never a torn one.
struct CrashPoint {
    const char* name;
    Platform::WriteStage stage;
    bool newContent;
};

// Reports name the case, not its bytes.
void PrintTo(const CrashPoint& c, std::ostream* os) {
    *os << c.name;
}

class CrashDuringWrite : public OrderFileTest, public ::testing::WithParamInterface<CrashPoint> {};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Starts the child half named by filter, with env and the write end of a pipe under
// fdName, waits for the one byte it writes when it is where it should die, and kills it.
// False when it ended without writing; *status is its wait status.
bool SpawnUntilReadyThenKill(const std::string& filter, ORB::Test::SelfExec::Environment env,
                             const char* fdName, int* status) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);  // the child keeps only the write end
    env.push_back({fdName, std::to_string(ready[1])});
    const ORB::Test::SelfExec self({"--gtest_also_run_disabled_tests", "--gtest_filter=" + filter}, env);
    const pid_t child = self.Spawn(true);
    ::close(ready[1]);
    char byte = 0;
    const bool reached = child > 0 && ::read(ready[0], &byte, 1) == 1;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, status, 0);
    }
    ::close(ready[0]);
    return reached;
}

// The child half of the test below: runs only when started by it. It saves the list it
// is given and stops at the write stage it is given, waiting to be killed.
TEST(OrderFileCrashChild, DISABLED_SavesTheListAndStopsAtItsStage) {
    const std::string dir = Env("ORB_ORDER_CRASH_DIR");
    if (dir.empty()) GTEST_SKIP() << "run by CrashDuringWrite only";
    const auto stop = static_cast<Platform::WriteStage>(std::atoi(Env("ORB_ORDER_CRASH_STAGE").c_str()));
    const int ready = std::atoi(Env("ORB_ORDER_CRASH_FD").c_str());
    Platform::SetHost(std::make_shared<Platform::DesktopHost>(dir));
    Json list = JsonUtil::Parse(Platform::ReadWholeFile(dir + "/new-list.json").value_or(""));
    Platform::SetWriteHookForTesting([stop, ready](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage != stop) return;
        char byte = 1;
        (void)!::write(ready, &byte, 1);
        for (;;) ::pause();  // killed here
    });
    Store::SaveOrderDict(&list);
    Platform::FileWriter::Flush();  // the writer thread reaches the hook
    ::_exit(3);                     // the hook was never reached
}

// The child is this program started afresh: the writer thread cannot be started in a
// plain fork of a threaded process.
TEST_P(CrashDuringWrite, LeavesTheOldOrTheNewContent) {
    Json oldDict = {{"old", Record(0)}};
    Store::SaveOrderDict(&oldDict);
    const std::string oldText = Text();
    Json newDict = Json::object();
    for (int i = 0; i < 1000; ++i) newDict["order-" + std::to_string(i)] = Record(i);  // several chunks
    const std::string newText = JsonUtil::Write(newDict);
    ASSERT_GT(newText.size(), 2u * 64 * 1024);
    ASSERT_TRUE(Platform::WriteFileAtomically(log.DataPath() + "/new-list.json", newText));

    int status = 0;
    ASSERT_TRUE(SpawnUntilReadyThenKill(
        "OrderFileCrashChild.DISABLED_SavesTheListAndStopsAtItsStage",
        {{"ORB_ORDER_CRASH_DIR", log.DataPath()},
         {"ORB_ORDER_CRASH_STAGE", std::to_string(static_cast<int>(GetParam().stage))}},
        "ORB_ORDER_CRASH_FD", &status));
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(Text(), GetParam().newContent ? newText : oldText);
    Store::ResetForTesting();  // read as the next run does
    EXPECT_EQ(Store::GetOrderDict()->size(), GetParam().newContent ? 1000u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, CrashDuringWrite,
    ::testing::Values(CrashPoint{"AfterFirstChunk", Platform::WriteStage::ChunkWritten, false},
                      CrashPoint{"BeforeRename", Platform::WriteStage::BeforeRename, false},
                      CrashPoint{"AfterRename", Platform::WriteStage::AfterRename, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The child half of the test below: runs only when started by it. It makes three
// changes behind a busy writer, tells the parent once each was reported on the disk, and
// waits to be killed.
TEST(OrderFileCrashChild, DISABLED_AcknowledgesItsChangesAndWaits) {
    const std::string dir = Env("ORB_ORDER_ACK_DIR");
    if (dir.empty()) GTEST_SKIP() << "run by OrderFileTest.AChangeReportedOnTheDiskSurvivesAKill only";
    const int ready = std::atoi(Env("ORB_ORDER_ACK_FD").c_str());
    Platform::SetHost(std::make_shared<Platform::DesktopHost>(dir));
    BuyItemInfo info;
    info.CPProduct = "kq.gem.60";
    int acknowledged = 0;
    auto ack = [&acknowledged](bool ok) { acknowledged += ok ? 1 : 100; };
    {
        ORB::Test::HeldWriter held;
        Store::AddCreatedOrder("x1", info, 1700000000, ack);
        if (!WriterStopped(held)) ::_exit(4);
        Store::AddCreatedOrder("x2", info, 1700000001, ack);
        Store::AddCreatedOrder("x3", info, 1700000002, ack);
    }
    for (int round = 0; round < 1000 && acknowledged < 3; ++round) ORB::Test::LandFileWrites();
    if (acknowledged != 3) ::_exit(5);
    char byte = 1;
    (void)!::write(ready, &byte, 1);
    for (;;) ::pause();  // killed here
}

// What was reported on the disk is there after a kill, also when it was written by a
// write that stood in for its own.
TEST_F(OrderFileTest, AChangeReportedOnTheDiskSurvivesAKill) {
    int status = 0;
    ASSERT_TRUE(SpawnUntilReadyThenKill("OrderFileCrashChild.DISABLED_AcknowledgesItsChangesAndWaits",
                                        {{"ORB_ORDER_ACK_DIR", log.DataPath()}}, "ORB_ORDER_ACK_FD", &status))
        << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    ASSERT_TRUE(WIFSIGNALED(status));
    Store::ResetForTesting();  // read as the next run does
    EXPECT_EQ(IdsAndMarks(Store::GetOrderListJson()), (std::vector<std::string>{"x1:0", "x2:0", "x3:0"}));
}

}  // namespace
}  // namespace ORB
