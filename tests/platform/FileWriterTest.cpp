// The device-file writer: writes of one path land in order, completions reach the main
// thread exactly once, failures reach the step that waits, Engine::Quit() flushes, and
// a process that ends in the middle of a stream of writes leaves a whole file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/ThreadManager.h>
#include <orb/engine/Engine.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>

#include "platform/host/FileWriterTesting.h"
#include "platform/host/WriteHook.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using ORB::Platform::FileWriter;
using ORB::Test::TempDir;
namespace Platform = ORB::Platform;

std::string ReadText(const std::string& path) {
    auto content = Platform::ReadWholeFile(path);
    return content ? *content : std::string("<missing>");
}

class FileWriterTest : public ::testing::Test {
  protected:
    // Completions run on the writer thread unless a test installs a poster.
    void SetUp() override { FileWriter::SetCompletionPoster(nullptr); }
    void TearDown() override {
        Platform::SetWriteHookForTesting(nullptr);
        Platform::SetWriteFaultForTesting(nullptr);
        FileWriter::Flush();
        FileWriter::SetCompletionPoster(nullptr);
        ORB::ThreadManager::Update();  // completions posted by this test
    }
};

// What one completion saw, and on which thread it ran.
struct Completion {
    bool ok = false;
    std::string error;
    std::thread::id thread;
};

struct Completions {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<int, std::vector<Completion>>> byWrite =
        std::make_shared<std::map<int, std::vector<Completion>>>();
    FileWriter::Done For(int write) const {
        auto m = mutex;
        auto all = byWrite;
        return [m, all, write](bool ok, const std::string& error) {
            std::lock_guard<std::mutex> lock(*m);
            (*all)[write].push_back({ok, error, std::this_thread::get_id()});
        };
    }
    std::map<int, std::vector<Completion>> Snapshot() const {
        std::lock_guard<std::mutex> lock(*mutex);
        return *byWrite;
    }
};

TEST_F(FileWriterTest, WritesOfOnePathLandInOrderAndEachReportsOnce) {
    TempDir dir;
    const std::string a = dir.File("a");
    const std::string b = dir.File("b");
    // After every rename, what each file holds: a file's history must only move forward.
    auto seen = std::make_shared<std::vector<std::pair<int, int>>>();
    auto seenMutex = std::make_shared<std::mutex>();
    auto index = [](const std::string& text) { return text == "<missing>" ? -1 : std::stoi(text.substr(2)); };
    Platform::SetWriteHookForTesting(
        [&, seen, seenMutex](Platform::WriteStage stage, std::size_t, std::size_t) {
            if (stage != Platform::WriteStage::AfterRename) return;
            std::lock_guard<std::mutex> lock(*seenMutex);
            seen->emplace_back(index(ReadText(a)), index(ReadText(b)));
        });
    Completions done;
    constexpr int kWrites = 400;
    // Two threads at once, like the main thread and a store listener.
    std::thread other([&] {
        for (int i = 0; i < kWrites; ++i)
            FileWriter::Write(b, "b:" + std::to_string(i), done.For(kWrites + i));
    });
    for (int i = 0; i < kWrites; ++i) FileWriter::Write(a, "a:" + std::to_string(i), done.For(i));
    other.join();
    FileWriter::Flush();

    EXPECT_EQ(ReadText(a), "a:399");
    EXPECT_EQ(ReadText(b), "b:399");
    {
        std::lock_guard<std::mutex> lock(*seenMutex);
        ASSERT_FALSE(seen->empty());
        for (std::size_t i = 1; i < seen->size(); ++i) {
            EXPECT_LE((*seen)[i - 1].first, (*seen)[i].first) << "write " << i;
            EXPECT_LE((*seen)[i - 1].second, (*seen)[i].second) << "write " << i;
        }
    }
    // Superseded writes report too: every Write() exactly once, all successful.
    const auto reports = done.Snapshot();
    ASSERT_EQ(reports.size(), 2u * kWrites);
    for (const auto& [write, list] : reports) {
        ASSERT_EQ(list.size(), 1u) << "write " << write;
        EXPECT_TRUE(list[0].ok) << "write " << write << ": " << list[0].error;
    }
}

// A newer write of a file never jumps ahead of another file written in between: a crash
// must not leave the purchase record removed while the order record is still there.
TEST_F(FileWriterTest, AFileWrittenAgainDoesNotLandBeforeTheFilesWrittenInBetween) {
    TempDir dir;
    const std::string gate = dir.File("gate");
    const std::string x = dir.File("x");
    const std::string y = dir.File("y");
    // The writer is held in the first write until everything below is queued.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto xWhenYLanded = std::make_shared<std::string>();
    Platform::SetWriteHookForTesting([=](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage != Platform::WriteStage::BeforeRename) return;
        if (ReadText(gate) == "<missing>") released.wait();
    });
    Completions done;
    FileWriter::Write(gate, "g", done.For(0));
    FileWriter::Write(x, "x:1", done.For(1));
    FileWriter::Write(y, "y:1", [xWhenYLanded, x, d = done.For(2)](bool ok, const std::string& error) {
        *xWhenYLanded = ReadText(x);
        d(ok, error);
    });
    FileWriter::Write(x, "x:2", done.For(3));
    FileWriter::Write(x, "x:3", done.For(4));  // right behind x:2: may take its place
    release->set_value();
    FileWriter::Flush();

    EXPECT_EQ(*xWhenYLanded, "x:1");
    EXPECT_EQ(ReadText(x), "x:3");
    EXPECT_EQ(ReadText(y), "y:1");
    EXPECT_EQ(done.Snapshot().size(), 5u);
}

// Bytes made by a producer: on the writer thread, once, when the write starts; never
// for a write a newer one superseded; a producer that throws fails its write and the
// old file stays.
TEST_F(FileWriterTest, ProducedBytesAreMadeOnTheWriterThreadOnlyForWritesThatRun) {
    TempDir dir;
    const std::string x = dir.File("x"), a = dir.File("a"), b = dir.File("b");
    ASSERT_TRUE(Platform::WriteFileAtomically(b, "old b"));
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    auto calls = std::make_shared<std::vector<std::pair<std::string, std::thread::id>>>();
    auto callsMutex = std::make_shared<std::mutex>();
    auto producer = [calls, callsMutex](std::string name, std::shared_future<void> wait) {
        return [calls, callsMutex, name, wait]() -> std::string {
            wait.wait();
            std::lock_guard<std::mutex> lock(*callsMutex);
            calls->emplace_back(name, std::this_thread::get_id());
            if (name == "b") throw std::runtime_error("no bytes for b");
            return name + " made";
        };
    };
    std::promise<void> ready;
    ready.set_value();
    Completions done;
    // The writer is busy making x while the rest queue behind it.
    FileWriter::Write(x, producer("x", opened), done.For(0));
    FileWriter::Write(a, producer("a1", ready.get_future().share()), done.For(1));
    FileWriter::Write(a, producer("a2", opened), done.For(2));  // supersedes a1
    FileWriter::Write(b, producer("b", opened), done.For(3));
    open.set_value();
    FileWriter::Flush();

    EXPECT_EQ(ReadText(x), "x made");
    EXPECT_EQ(ReadText(a), "a2 made");
    EXPECT_EQ(ReadText(b), "old b");
    {
        std::lock_guard<std::mutex> lock(*callsMutex);
        ASSERT_EQ(calls->size(), 3u);
        EXPECT_EQ((*calls)[0].first, "x");
        EXPECT_EQ((*calls)[1].first, "a2");
        EXPECT_EQ((*calls)[2].first, "b");
        for (const auto& call : *calls) EXPECT_NE(call.second, std::this_thread::get_id()) << call.first;
    }
    const auto reports = done.Snapshot();
    ASSERT_EQ(reports.size(), 4u);
    for (int write : {0, 1, 2}) {
        ASSERT_EQ(reports.at(write).size(), 1u) << "write " << write;
        EXPECT_TRUE(reports.at(write)[0].ok) << "write " << write;
    }
    ASSERT_EQ(reports.at(3).size(), 1u);
    EXPECT_FALSE(reports.at(3)[0].ok);
    EXPECT_NE(reports.at(3)[0].error.find("no bytes for b"), std::string::npos) << reports.at(3)[0].error;
}

// A write of one kind queued right behind a write of the other kind for the same path:
// the newer write's content is what lands, whichever kind it is, and both report success.
// Sole guard: the only test that queues the two kinds of write for one path.
TEST_F(FileWriterTest, TheNewestOfTwoQueuedWritesOfOnePathLandsWhateverTheirKinds) {
    struct Case {
        const char* name;
        bool olderProduced;
        bool newerProduced;
    };
    const Case cases[] = {
        {"bytes after a producer", true, false},
        {"producer after bytes", false, true},
        {"producer after a producer", true, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string gate = dir.File("gate"), x = dir.File("x");
        // The writer is held inside the gate's producer until both writes of x are queued.
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        FileWriter::Write(gate, FileWriter::Produce([released] {
                              released.wait();
                              return std::string("g");
                          }));
        auto queue = [&x](bool produced, const std::string& text, FileWriter::Done done) {
            if (produced) {
                FileWriter::Write(x, FileWriter::Produce([text] { return text; }), std::move(done));
            } else {
                FileWriter::Write(x, text, std::move(done));
            }
        };
        Completions done;
        queue(c.olderProduced, "older", done.For(1));
        queue(c.newerProduced, "newer", done.For(2));
        release->set_value();
        FileWriter::Flush();

        EXPECT_EQ(ReadText(x), "newer") << c.name;
        const auto reports = done.Snapshot();
        ASSERT_EQ(reports.size(), 2u) << c.name;
        for (const auto& [write, list] : reports) {
            ASSERT_EQ(list.size(), 1u) << c.name << ": write " << write;
            EXPECT_TRUE(list[0].ok) << c.name << ": write " << write << ": " << list[0].error;
        }
    }
}

TEST_F(FileWriterTest, CompletionsRunOnTheMainThreadWithTheFailure) {
    TempDir dir;
    ORB::Engine::Startup();  // installs the main-thread dispatcher as the poster
    Completions done;
    FileWriter::Write(dir.File("fine"), "x", done.For(1));
    FileWriter::Write(dir.File("no/such/folder/file"), "x", done.For(2));
    FileWriter::Flush();
    EXPECT_TRUE(done.Snapshot().empty());  // posted, not yet run
    ORB::ThreadManager::Update();
    const auto reports = done.Snapshot();
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reports.at(1).size(), 1u);
    ASSERT_EQ(reports.at(2).size(), 1u);
    EXPECT_TRUE(reports.at(1)[0].ok);
    EXPECT_TRUE(reports.at(1)[0].error.empty());
    EXPECT_FALSE(reports.at(2)[0].ok);
    EXPECT_NE(reports.at(2)[0].error.find("no/such/folder"), std::string::npos) << reports.at(2)[0].error;
    for (const auto& [write, list] : reports) EXPECT_EQ(list[0].thread, std::this_thread::get_id()) << write;
    EXPECT_EQ(ReadText(dir.File("fine")), "x");
}

TEST_F(FileWriterTest, QuitWaitsForQueuedWrites) {
    TempDir dir;
    ORB::Engine::Startup();
    // A slow disk: each chunk of the 4 MB write takes a while.
    Platform::SetWriteHookForTesting([](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage == Platform::WriteStage::ChunkWritten)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    const std::string big(4 * 1024 * 1024, 'q');
    FileWriter::Write(dir.File("big"), big);
    FileWriter::Write(dir.File("small"), "last");
    ORB::Engine::Quit();
    EXPECT_EQ(ReadText(dir.File("big")), big);
    EXPECT_EQ(ReadText(dir.File("small")), "last");
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// The swarm's broken and full disk: the write fails with the disk's error at its stage,
// the old file stays, nothing is left beside it, and only the path asked about fails.
TEST_F(FileWriterTest, AFaultyDiskFailsTheWriteAsTheDiskWouldAndKeepsTheOldFile) {
    struct Case {
        const char* name;
        Platform::WriteStage stage;
        int error;
        const char* text;
        bool fails;
    };
    const Case cases[] = {
        {"full at the data", Platform::WriteStage::ChunkWritten, ENOSPC, "No space left on device", true},
        {"broken at the flush", Platform::WriteStage::BeforeRename, EIO, "Input/output error", true},
        {"after the rename: too late to fail", Platform::WriteStage::AfterRename, EIO, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(Platform::WriteFileAtomically(dir.File("file"), "old"));
        Platform::SetWriteFaultForTesting([&](const std::string& path) {
            return path == dir.File("file") ? Platform::WriteFailure{c.stage, c.error}
                                            : Platform::WriteFailure{};
        });
        std::string error;
        EXPECT_EQ(Platform::WriteFileAtomically(dir.File("file"), "new", &error), !c.fails);
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        EXPECT_EQ(ReadText(dir.File("file")), c.fails ? "old" : "new");
        EXPECT_TRUE(Platform::WriteFileAtomically(dir.File("other"), "fine"));
        // Through the writer, the step waiting for the file hears the same failure.
        Completions done;
        FileWriter::Write(dir.File("file"), "newer", done.For(1));
        FileWriter::Flush();
        ASSERT_EQ(done.Snapshot().at(1).size(), 1u);
        EXPECT_EQ(done.Snapshot().at(1)[0].ok, !c.fails);
        EXPECT_EQ(ReadText(dir.File("file")), c.fails ? "old" : "newer");
        Platform::SetWriteFaultForTesting(nullptr);
        std::vector<std::string> names = Names(dir.Path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"file", "other"}));
    }
}

// The swarm's crash: the write on the disk now lands, the queued ones and any given
// later never do, and none of theirs reports (a dead process hears nothing).
TEST_F(FileWriterTest, ACrashLosesTheQueuedWritesAndTheirCompletions) {
    TempDir dir;
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto once = std::make_shared<std::once_flag>();
    Platform::SetWriteHookForTesting(
        [&, once, released](Platform::WriteStage stage, std::size_t, std::size_t) {
            if (stage != Platform::WriteStage::BeforeRename) return;
            std::call_once(*once, [&] {
                reached.set_value();
                released.wait();
            });
        });
    Completions done;
    FileWriter::Write(dir.File("a"), "on the disk now", done.For(1));
    reached.get_future().wait();
    FileWriter::Write(dir.File("b"), "queued", done.For(2));
    FileWriter::Write(dir.File("c"), "queued", done.For(3));
    FileWriter::Write(dir.File("c"), "queued again", done.For(4));
    std::future<std::size_t> crash =
        std::async(std::launch::async, [] { return Platform::CrashFileWriterForTesting(); });
    EXPECT_EQ(crash.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // waits for "a"
    release.set_value();
    EXPECT_EQ(crash.get(), 3u);
    FileWriter::Write(dir.File("d"), "after the crash", done.For(5));
    FileWriter::Flush();
    const auto reports = done.Snapshot();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports.at(1).at(0).ok);
    EXPECT_EQ(ReadText(dir.File("a")), "on the disk now");
    for (const char* name : {"b", "c", "d"}) EXPECT_EQ(ReadText(dir.File(name)), "<missing>") << name;
}

// The child half of the crash test below: runs only when started by it.
TEST(FileWriterCrash, DISABLED_ChildStreamsWritesThenExits) {
    const char* path = std::getenv("ORB_FILEWRITER_CHILD_PATH");
    const char* exitAfter = std::getenv("ORB_FILEWRITER_CHILD_EXIT_AFTER");
    if (path == nullptr || exitAfter == nullptr) GTEST_SKIP();
    const std::string a = "{\"blob\":\"" + std::string(1024 * 1024, 'a') + "\"}";
    const std::string b = "{\"blob\":\"" + std::string(1536 * 1024, 'b') + "\"}";
    const int stopAt = std::atoi(exitAfter);
    for (int i = 0;; ++i) {
        FileWriter::Write(path, (i % 2) ? a : b);
        if (i == stopAt) ::_exit(0);  // the writer thread is somewhere in a write
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

// A process that ends (no clean-up, no flush) during a stream of queued writes leaves
// the old or a new file, never a torn one. The child is this program, started afresh
// (a writer thread in a plain fork of a threaded process is not safe to start).
TEST_F(FileWriterTest, AnExitDuringAStreamOfWritesLeavesAWholeFile) {
    TempDir dir;
    const std::string path = dir.File("prefs.json");
    const std::string a = "{\"blob\":\"" + std::string(1024 * 1024, 'a') + "\"}";
    const std::string b = "{\"blob\":\"" + std::string(1536 * 1024, 'b') + "\"}";
    ASSERT_TRUE(Platform::WriteFileAtomically(path, a));
    std::mt19937 rng(777);
    for (int round = 0; round < 12; ++round) {
        const std::string stopAt = std::to_string(rng() % 40);
        const ORB::Test::SelfExec self(
            {"--gtest_also_run_disabled_tests",
             "--gtest_filter=FileWriterCrash.DISABLED_ChildStreamsWritesThenExits"},
            {{"ORB_FILEWRITER_CHILD_PATH", path}, {"ORB_FILEWRITER_CHILD_EXIT_AFTER", stopAt}});
        const pid_t child = self.Spawn(/*quiet=*/true);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": status " << status;
        const std::string onDisk = ReadText(path);
        EXPECT_TRUE(onDisk == a || onDisk == b) << "round " << round << ": " << onDisk.size() << " bytes";
    }
}

}  // namespace
