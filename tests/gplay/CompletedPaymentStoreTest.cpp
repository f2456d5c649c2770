// The completed-payment file: one record per purchase token, written atomically, read
// once, and an unreadable file kept aside rather than replaced.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <orb/core/ThreadManager.h>
#include <orb/platform/AtomicFile.h>
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/HeldWriter.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace ORB::Gplay {
namespace {

class CompletedPaymentStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { CompletedPaymentStore::Shared().ResetForTesting(); }
    void TearDown() override { CompletedPaymentStore::Shared().ResetForTesting(); }

    static PayRecord Record(const std::string& order, const std::string& token,
                            const std::string& state = "1") {
        return {{"product_id", "kq.gem.60"}, {"order_id", order},       {"reason", ""},
                {"purchase_token", token},   {"purchase_state", state}, {"signature", "c2ln%3d"},
                {"iap_data", "{}"},          {"character_id", "1"},     {"account_id", "7"},
                {"server_id", "1"}};
    }
    // What the disk holds once the writer thread landed what was queued.
    std::vector<PayRecord> OnDisk() const {
        ORB::Test::LandFileWrites();
        std::optional<std::string> bytes = Platform::ReadWholeFile(CompletedPaymentStore::Path());
        if (!bytes) return {};
        PayFileParse parsed = ParsePayFile(*bytes);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        return parsed.records;
    }
    std::vector<std::string> Files() const {
        ORB::Test::LandFileWrites();
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(log.DataPath().c_str())) {
            while (dirent* e = ::readdir(dir))
                if (std::string(e->d_name).rfind("ORB_GPLAY_PATH", 0) == 0) names.push_back(e->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void WriteRaw(const std::string& bytes) const {
        std::ofstream out(CompletedPaymentStore::Path(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    ORB::Test::LogCapture log{false};
    ORB::Test::ManualTime time;
    CompletedPaymentStore& store = CompletedPaymentStore::Shared();
};

TEST_F(CompletedPaymentStoreTest, PathIsTheDataFolderAndTheFixedName) {
    EXPECT_EQ(SDKPayGplayProxy::GetCompletePaymentPath(), log.DataPath() + "/ORB_GPLAY_PATH");
}

TEST_F(CompletedPaymentStoreTest, SaveWithNoFileCreatesAOneRecordList) {
    int reports = 0;
    bool durable = false;
    EXPECT_TRUE(store.Save(Record("o1", "t1"), [&](bool written) {
        ++reports;
        durable = written;
    }));
    EXPECT_EQ(reports, 0);  // the step goes on from the main thread, after the write
    ORB::Test::LandFileWrites();
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(durable);
    ASSERT_EQ(OnDisk().size(), 1u);
    EXPECT_EQ(OnDisk()[0], Record("o1", "t1"));
}

TEST_F(CompletedPaymentStoreTest, SameTokenUpdatesItsRecordInItsPlace) {
    store.Save(Record("o1", "t1", "2"));
    store.Save(Record("o2", "t2"));
    store.Save(Record("o1", "t1", "1"));  // the store reports it again, now purchased
    const std::vector<PayRecord> disk = OnDisk();
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(Get(disk[0], "purchase_state"), "1");
    EXPECT_EQ(Get(disk[1], "order_id"), "o2");
}

TEST_F(CompletedPaymentStoreTest, RemoveTakesTheFirstRecordOfTheOrder) {
    store.Save(Record("o1", "t1"));
    store.Save(Record("o2", "t2"));
    store.Save(Record("o1", "t3"));
    EXPECT_TRUE(store.RemoveFirstByOrderId("o1"));
    const std::vector<PayRecord> disk = OnDisk();
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(Get(disk[0], "purchase_token"), "t2");
    EXPECT_EQ(Get(disk[1], "purchase_token"), "t3");
    EXPECT_FALSE(store.RemoveFirstByOrderId("o9"));
}

// The writer thread keeps a copy of its own and the main thread hands it only each
// change: changes made while a write is under way, whose writes stand in for one another
// in the queue, all land, in the order made, and each waiting step hears once.
TEST_F(CompletedPaymentStoreTest, ChangesMadeWhileTheWriterIsBusyAllLandInOrder) {
    std::vector<int> heard;
    auto step = [&heard](int n) { return [&heard, n](bool written) { heard.push_back(written ? n : -n); }; };
    ORB::Test::HeldWriter held;
    store.Save(Record("o1", "t1"), step(1));
    ThreadManager::Update();  // this turn's write starts, and stops in the writer
    for (int i = 0; i < 10000 && !held.Stopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(held.Stopped());
    store.Save(Record("o2", "t2"), step(2));
    ThreadManager::Update();
    store.RemoveByToken("t1", step(3));
    ThreadManager::Update();  // stands in for the write of o2 queued before it
    store.Save(Record("o3", "t3"), step(4));
    store.Save(Record("o2", "t2", "2"), step(5));
    ThreadManager::Update();
    EXPECT_TRUE(heard.empty());
    held.Release();

    const std::vector<PayRecord> disk = OnDisk();
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(disk[0], Record("o2", "t2", "2"));
    EXPECT_EQ(disk[1], Record("o3", "t3"));
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3, 4, 5}));
    store.ResetForTesting();  // read as the next run does
    EXPECT_EQ(store.Records().size(), 2u);
    EXPECT_TRUE(store.FindByToken("t3"));
}

TEST_F(CompletedPaymentStoreTest, FileIsReadOncePerProcess) {
    store.Save(Record("o1", "t1"));
    ORB::Test::LandFileWrites();
    WriteRaw(SerializePayFile({}));  // nothing else writes the file; a change behind its back is not seen
    EXPECT_EQ(store.Records().size(), 1u);
    store.ResetForTesting();
    EXPECT_EQ(store.Records().size(), 0u);
}

// Start-up reads the file on a thread of its own: steps that need the records wait for
// it, and a call that needs them at once, made during the read, takes it in there after
// running the steps that were waiting, so nothing is reordered.
// Sole guard: waiting steps run in another order, or a change made during the read is
// lost to what the read brings in.
TEST_F(CompletedPaymentStoreTest, WorkThatCameDuringTheStartUpReadRunsAfterItInOrder) {
    WriteRaw(SerializePayFile({Record("o1", "t1"), Record("o2", "t2")}));
    store.StartLoading();
    std::vector<std::string> seen;
    store.WhenLoaded([&] { seen.push_back(std::to_string(store.Records().size())); });
    store.WhenLoaded([&] { seen.push_back(store.RemoveByToken("t1") ? "removed" : "absent"); });
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(store.Save(Record("o3", "t3")));  // takes the read in: the waiting steps first
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "removed"}));
    store.WhenLoaded([&] { seen.push_back("at once"); });
    EXPECT_EQ(seen.back(), "at once");
    ORB::Test::LandFileWrites();  // the read's own completion finds it taken in
    const std::vector<PayRecord> disk = OnDisk();
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(disk[0], Record("o2", "t2"));
    EXPECT_EQ(disk[1], Record("o3", "t3"));
    EXPECT_EQ(seen.size(), 3u);
}

struct Unreadable {
    const char* name;
    std::string bytes;
};
void PrintTo(const Unreadable& c, std::ostream* os) {
    *os << c.name;
}

class UnreadablePayFile : public CompletedPaymentStoreTest,
                          public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadablePayFile, IsKeptAsideAndANewFileStarts) {
    WriteRaw(GetParam().bytes);
    EXPECT_TRUE(store.Records().empty());
    EXPECT_TRUE(log.AnyLineContains("[golay]:DeserializeObject error ", ORB::Test::LogCapture::Level::Error));
    ASSERT_TRUE(store.Save(Record("o1", "t1")));
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "ORB_GPLAY_PATH");
    EXPECT_EQ(files[1], "ORB_GPLAY_PATH.unreadable-20240101T000000Z");
    std::ifstream aside(log.DataPath() + "/" + files[1], std::ios::binary);
    std::stringstream kept;
    kept << aside.rdbuf();
    EXPECT_EQ(kept.str(), GetParam().bytes);
    EXPECT_EQ(OnDisk().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadablePayFile,
    ::testing::Values(Unreadable{"Junk", "not a serialized object"}, Unreadable{"Empty", ""},
                      Unreadable{"Truncated", SerializePayFile({{{"order_id", "o1"}}}).substr(0, 40)},
                      Unreadable{"NulTerminated", std::string("\0\0\0\0", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompletedPaymentStoreTest, FailedWriteReachesTheWaitingStepAndKeepsTheOldFile) {
    store.Save(Record("o1", "t1"));
    ORB::Test::LandFileWrites();
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 600;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    PayRecord big = Record("o2", "t2");
    Set(big, "iap_data", std::string(5000, 'x'));
    int reports = 0;
    bool durable = true;
    const bool queued = store.Save(big, [&](bool written) {
        ++reports;
        durable = written;
    });
    ORB::Test::LandFileWrites();  // the writer thread fails under the same limit
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(queued);  // in memory and handed to the writer; the failure comes later
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(durable);
    EXPECT_TRUE(log.AnyLineContains("[golay]:SerializeObject error ", ORB::Test::LogCapture::Level::Error));
    EXPECT_EQ(OnDisk().size(), 1u);
    EXPECT_EQ(Files().size(), 1u);  // no temporary left
}

TEST_F(CompletedPaymentStoreTest, FolderInThePlaceOfTheFileIsMovedAsideNotWritten) {
    ASSERT_EQ(::mkdir(CompletedPaymentStore::Path().c_str(), 0700), 0);
    EXPECT_TRUE(store.Records().empty());
    EXPECT_TRUE(store.Save(Record("o1", "t1")));
    EXPECT_EQ(Files().size(), 2u);
    EXPECT_TRUE(log.AnyLineContains("completed-payment file unreadable"));
}

}  // namespace
}  // namespace ORB::Gplay
