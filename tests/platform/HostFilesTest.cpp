// The desktop host's files on the disk: saves run on the writer thread, a damaged file
// is moved aside (kept, logged once) before a new one takes its name, and a file that
// cannot be read is never written, not even when the host goes away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/Clock.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>

#include "platform/host/WriteHook.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace {

using ORB::Platform::DesktopHost;
using ORB::Platform::FileWriter;
using ORB::Platform::LogLevel;
using ORB::Test::LogCapture;
using ORB::Test::TempDir;
namespace Platform = ORB::Platform;

std::string ReadText(const std::string& path) {
    auto content = Platform::ReadWholeFile(path);
    return content ? *content : std::string("<missing>");
}

void WriteRaw(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The names in the folder that start with prefix, sorted.
std::vector<std::string> Names(const std::string& dir, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name.rfind(prefix, 0) == 0) names.insert(name);
    }
    return {names.begin(), names.end()};
}

std::size_t CountLines(const LogCapture& log, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : log.Lines())
        if (line.text.find(part) != std::string::npos) ++n;
    return n;
}

class HostFiles : public ::testing::Test {
  protected:
    // Completions run on the writer thread unless a test installs a poster.
    void SetUp() override { FileWriter::SetCompletionPoster(nullptr); }
    void TearDown() override {
        Platform::SetWriteHookForTesting(nullptr);
        FileWriter::Flush();
        FileWriter::SetCompletionPoster(nullptr);
    }
};

const std::regex kAsideName(R"(prefs\.json\.damaged-\d{8}T\d{6}Z(-\d+)?)");

TEST_F(HostFiles, DamagedPreferencesAreMovedAsideBeforeANewFileIsWritten) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"truncated", "{\"user\": \"half"},
        {"not an object", "[\"user\",\"anon\"]"},
        {"empty", ""},
        {"nul byte", std::string("{\"user\":\"a\0b\"}", 14)},
        {"deeper than the bound", std::string(200, '[') + std::string(200, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(false);
        TempDir dir;
        WriteRaw(dir.File("prefs.json"), c.text);
        {
            DesktopHost host(dir.Path());
            EXPECT_FALSE(host.HasPreference("user"));
            EXPECT_FALSE(host.HasPreference("user"));  // read once, logged once
            EXPECT_EQ(CountLines(log, "moved it aside"), 1u);
            EXPECT_TRUE(log.AnyLineContains("damaged", LogLevel::Warning));
            const auto aside = Names(dir.Path(), "prefs.json.damaged-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(std::regex_match(aside[0], kAsideName)) << aside[0];
            EXPECT_EQ(ReadText(dir.File(aside[0])), c.text);
            host.SetPreference("user", "fresh");
            host.SavePreferences();
        }
        EXPECT_EQ(ReadText(dir.File("prefs.json")), "{\"user\":\"fresh\"}");
        EXPECT_EQ(Names(dir.Path(), "prefs.json.damaged-").size(), 1u);
    }
}

TEST_F(HostFiles, ASecondDamageKeepsTheFirstCopy) {
    LogCapture log(false);
    TempDir dir;
    WriteRaw(dir.File("prefs.json"), "first damage");
    {
        DesktopHost host(dir.Path());
        host.SetPreference("user", "fresh");
        host.SavePreferences();
    }
    WriteRaw(dir.File("prefs.json"), "second damage");
    EXPECT_FALSE(DesktopHost(dir.Path()).HasPreference("user"));
    const auto aside = Names(dir.Path(), "prefs.json.damaged-");
    ASSERT_EQ(aside.size(), 2u);
    std::set<std::string> contents;
    for (const auto& name : aside) contents.insert(ReadText(dir.File(name)));
    EXPECT_EQ(contents, (std::set<std::string>{"first damage", "second damage"}));
}

// The copy is named with the SDK clock's UTC time, also after January 2038 (a 32-bit
// time_t, as on armeabi-v7a, wraps 2038-01-19T03:14:08Z to 1901).
TEST_F(HostFiles, ADamagedFileIsNamedWithItsTimeAlsoAfter2038) {
    const struct {
        std::int64_t unixSeconds;
        const char* aside;
    } cases[] = {
        {2147483647, "prefs.json.damaged-20380119T031407Z"},
        {2147483648, "prefs.json.damaged-20380119T031408Z"},
        {2214131696, "prefs.json.damaged-20400229T123456Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aside);
        LogCapture log(false);
        ORB::Test::ManualTime time{Platform::Clock::TimePoint(std::chrono::seconds(c.unixSeconds))};
        TempDir dir;
        WriteRaw(dir.File("prefs.json"), "damaged");
        EXPECT_FALSE(DesktopHost(dir.Path()).HasPreference("user"));
        EXPECT_EQ(Names(dir.Path(), "prefs.json.damaged-"), std::vector<std::string>{c.aside});
    }
}

// Runs body as another user when this process is root (root reads mode-000 files),
// in a fresh copy of this program; in-process otherwise. The child's verdict is its
// exit status.
constexpr uid_t kNobody = 65534;

TEST(HostFilesChild, DISABLED_UnreadablePreferencesChild) {
    const char* dir = std::getenv("ORB_HOSTFILES_CHILD_DIR");
    if (dir == nullptr) GTEST_SKIP();
    ASSERT_EQ(::setgid(kNobody), 0);
    ASSERT_EQ(::setuid(kNobody), 0);
    LogCapture log(false);
    {
        DesktopHost host(dir);
        EXPECT_EQ(host.GetPreference("user", "none"), "none");
        host.SetPreference("user", "this run");
        host.SavePreferences();
        EXPECT_EQ(host.GetPreference("user"), "this run");
    }  // the host's destructor saves dirty entries: not over this file
    FileWriter::Flush();
    EXPECT_TRUE(log.AnyLineContains("cannot read", LogLevel::Error));
    EXPECT_FALSE(log.AnyLineContains("cannot save"));  // no write was tried
}

TEST_F(HostFiles, AModeZeroPreferencesFileIsNeverReplacedNotEvenOnExit) {
    TempDir dir;
    const std::string path = dir.File("prefs.json");
    const std::string playerData = "{\"user\":\"the player's account\"}";
    WriteRaw(path, playerData);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (::geteuid() == 0) {
        // The folder and the file belong to the user the child becomes, so nothing but
        // the host's own rule keeps the file from being replaced.
        ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        const ORB::Test::SelfExec self({"--gtest_also_run_disabled_tests",
                                        "--gtest_filter=HostFilesChild.DISABLED_UnreadablePreferencesChild"},
                                       {{"ORB_HOSTFILES_CHILD_DIR", dir.Path()}});
        const pid_t child = self.Spawn(/*quiet=*/true);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    } else {
        LogCapture log(false);
        {
            DesktopHost host(dir.Path());
            EXPECT_EQ(host.GetPreference("user", "none"), "none");
            host.SetPreference("user", "this run");
            host.SavePreferences();
        }
        FileWriter::Flush();
        EXPECT_TRUE(log.AnyLineContains("cannot read", LogLevel::Error));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0u);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadText(path), playerData);
    EXPECT_EQ(Names(dir.Path(), ""), std::vector<std::string>{"prefs.json"});
}

TEST_F(HostFiles, ADamagedDeviceIdIsMovedAsideAndReplaced) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"spaces", "not an id\n"},
        {"too long", std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(false);
        TempDir dir;
        WriteRaw(dir.File("device_id"), c.text);
        std::string id;
        {
            DesktopHost host(dir.Path());
            id = host.DeviceUniqueIdentifier();
            EXPECT_EQ(host.DeviceUniqueIdentifier(), id);
        }
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(CountLines(log, "moved it aside"), 1u);
        const auto aside = Names(dir.Path(), "device_id.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadText(dir.File(aside[0])), c.text);
        EXPECT_EQ(DesktopHost(dir.Path()).DeviceUniqueIdentifier(), id);
        EXPECT_EQ(ReadText(dir.File("device_id")), id + "\n");
    }
}

TEST_F(HostFiles, AnUnreadableDeviceIdIsKeptForTheRunAndNeverWritten) {
    LogCapture log(false);
    TempDir dir;
    // Reading a folder fails for every user, root included.
    std::filesystem::create_directory(dir.File("device_id"));
    DesktopHost host(dir.Path());
    const std::string id = host.DeviceUniqueIdentifier();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(host.DeviceUniqueIdentifier(), id);
    FileWriter::Flush();
    EXPECT_EQ(CountLines(log, "kept for this run only"), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("device_id")));
    EXPECT_EQ(Names(dir.Path(), ""), std::vector<std::string>{"device_id"});
}

// Saving the preferences and storing a new device id hand their fsync'd writes to the
// writer thread: the calling thread never runs an atomic replace itself.
TEST_F(HostFiles, SavesRunOnTheWriterThread) {
    LogCapture log(false);
    TempDir dir;
    auto mutex = std::make_shared<std::mutex>();
    auto threads = std::make_shared<std::set<std::thread::id>>();
    Platform::SetWriteHookForTesting([mutex, threads](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage != Platform::WriteStage::BeforeRename) return;
        std::lock_guard<std::mutex> lock(*mutex);
        threads->insert(std::this_thread::get_id());
    });
    DesktopHost host(dir.Path());
    host.SetPreference("user", "anon-1");
    host.SavePreferences();
    const std::string id = host.DeviceUniqueIdentifier();
    FileWriter::Flush();
    {
        std::lock_guard<std::mutex> lock(*mutex);
        ASSERT_EQ(threads->size(), 1u);  // both writes, one writer thread
        EXPECT_EQ(threads->count(std::this_thread::get_id()), 0u);
    }
    EXPECT_EQ(ReadText(dir.File("prefs.json")), "{\"user\":\"anon-1\"}");
    EXPECT_EQ(ReadText(dir.File("device_id")), id + "\n");
}

// A save that fails reaches the host's completion: it is logged, and the entries stay
// unsaved so the next save writes them.
TEST_F(HostFiles, AFailedSaveIsLoggedAndTheNextSaveRetries) {
    LogCapture log(false);
    TempDir dir;
    const std::string folder = dir.File("data");
    DesktopHost host(folder);
    host.SetPreference("user", "anon-1");
    // The folder turns into a file: the write cannot create its temporary file.
    std::filesystem::remove_all(folder);
    WriteRaw(folder, "in the way");
    host.SavePreferences();
    FileWriter::Flush();
    EXPECT_TRUE(log.AnyLineContains("cannot save the preferences", LogLevel::Error));
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    host.SavePreferences();
    FileWriter::Flush();
    EXPECT_EQ(ReadText(folder + "/prefs.json"), "{\"user\":\"anon-1\"}");
}

}  // namespace
