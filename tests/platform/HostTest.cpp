// The desktop host: preferences on disk (written atomically), the persisted device
// id, the data folder, the log sink; the process-wide host and ORB::Log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>
#include <orb/platform/Log.h>
#include <orb/platform/Settings.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using ORB::Platform::DesktopHost;
using ORB::Platform::LogLevel;
using ORB::Test::LogCapture;
using ORB::Test::TempDir;

// A failed read becomes a fixed placeholder text, so a comparison fails with something visible to
// print and an absent result is never dereferenced. In the kill test the placeholder equals
// neither expected content, so a vanished file counts as a failure there.
std::string ReadText(const std::string& path) {
    auto content = ORB::Platform::ReadWholeFile(path);
    return content ? *content : std::string("<missing>");
}

TEST(DesktopHostPrefs, SavedValuesReachTheNextHostOnTheSameFolder) {
    TempDir dir;
    // Holds what JSON text has to escape or carry through intact: a quote, a backslash, a newline,
    // a two-byte and a four-byte UTF-8 character.
    const std::string tricky = "quote\" back\\slash\nline \xC3\xA9 \xF0\x9F\x98\x80";
    {
        DesktopHost first(dir.Path());
        EXPECT_FALSE(first.HasPreference("user"));
        EXPECT_EQ(first.GetPreference("user", "none"), "none");
        first.SetPreference("user", "anon-1");
        first.SetPreference("tricky", tricky);
        first.SetPreference("gone", "x");
        first.DeletePreference("gone");
        EXPECT_EQ(first.GetPreference("user"), "anon-1");

        // Built while the first host still holds unsaved changes. It makes no save of its own, so
        // it cannot disturb what the first host writes next.
        DesktopHost beforeSave(dir.Path());
        EXPECT_FALSE(beforeSave.HasPreference("user"));  // durable only after SavePreferences()
        first.SavePreferences();
    }
    // The first host is destroyed by now, so whatever this one returns must have come from disk.
    DesktopHost second(dir.Path());
    EXPECT_EQ(second.GetPreference("user"), "anon-1");
    EXPECT_EQ(second.GetPreference("tricky"), tricky);
    EXPECT_FALSE(second.HasPreference("gone"));
    // The file is a JSON object of texts.
    const ORB::Json onDisk = ORB::JsonUtil::Parse(ReadText(dir.File("prefs.json")));
    // Has to be an ASSERT: calling value() on something that is not an object throws in nlohmann's
    // library.
    ASSERT_TRUE(onDisk.is_object());
    EXPECT_EQ(onDisk.value("user", ""), "anon-1");

    // A deletion needs a save as well; the temporary host below reads the folder afresh and would
    // still find the key otherwise.
    second.DeletePreference("user");
    second.SavePreferences();
    EXPECT_FALSE(DesktopHost(dir.Path()).HasPreference("user"));
}

TEST(DesktopHostPrefs, ADamagedFileStartsEmptyWarnsAndIsRepairedBySaving) {
    // Installed before the host under test exists, so a warning raised while that host loads its
    // file lands in the capture.
    LogCapture log(false);
    TempDir dir;
    { std::ofstream(dir.File("prefs.json")) << "{\"user\": \"half"; }
    // The temporary stream was destroyed at the end of its statement, so the half-written text is
    // already in the file when the host reads it.
    DesktopHost host(dir.Path());
    EXPECT_FALSE(host.HasPreference("user"));
    EXPECT_TRUE(log.AnyLineContains("damaged", LogLevel::Warning));
    host.SetPreference("user", "fresh");
    host.SavePreferences();
    EXPECT_EQ(DesktopHost(dir.Path()).GetPreference("user"), "fresh");
}

// Counterpart of the damaged file: there the content was read and found unusable, so saving may
// replace it. Here the content is unknown, so the host keeps working in memory and leaves the path
// alone.
TEST(DesktopHostPrefs, AFileThatCannotBeReadIsNeverReplaced) {
    LogCapture log(false);
    TempDir dir;
    // Reading a folder fails for every user, root included.
    std::filesystem::create_directory(dir.File("prefs.json"));
    DesktopHost host(dir.Path());
    host.SetPreference("user", "in-memory");
    host.SavePreferences();
    EXPECT_EQ(host.GetPreference("user"), "in-memory");
    EXPECT_TRUE(log.AnyLineContains("cannot read", LogLevel::Error));
    // The folder check below cannot prove this by itself: renaming a file onto a folder fails
    // anyway, so the folder would survive an attempted save too.
    EXPECT_FALSE(log.AnyLineContains("cannot save"));  // no write was tried
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("prefs.json")));
}

// A process killed while it rewrites a file leaves the old or the new content, never a
// torn file. The child rewrites a large file in a loop (the way the preferences, the
// order list and the payment file are saved); the parent kills it at random points
// and checks what is on disk each time.
TEST(AtomicFile, KillDuringRewriteNeverLeavesATornFile) {
    TempDir dir;
    const std::string path = dir.File("prefs.json");
    // The two contents differ in both length and letter, so a cut-off file or a mixture of the two
    // equals neither. Their size stretches each rewrite, which gives the kill a fair chance to
    // land inside one.
    const std::string a = "{\"blob\":\"" + std::string(3 * 1024 * 1024, 'a') + "\"}";
    const std::string b = "{\"blob\":\"" + std::string(2 * 1024 * 1024, 'b') + "\"}";
    ASSERT_TRUE(ORB::Platform::WriteFileAtomically(path, a));
    // The fixed seed repeats the same delays on each run, although scheduling still shifts where
    // the kill lands.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        // The pipe tells the parent when the child is really rewriting; without it an early kill
        // could hit a child that has not written anything yet.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The child leaves its loop by being killed, so it runs no destructors and the temporary
        // folder is left for the parent to clean up.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Round 0 writes b and round 1 writes a, and then the byte is sent, so both contents
            // have gone through a rewrite before the parent starts its delay.
            for (unsigned i = 0;; ++i) {
                ORB::Platform::WriteFileAtomically(path, (i % 2) ? a : b);
                if (i == 1) (void)!::write(ready[1], "r", 1);  // the loop is under way
            }
        }
        ::close(ready[1]);
        char c;
        // The parent has closed its own write end, so if the child dies early this read returns 0
        // and the assertion fails instead of waiting for ever.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        // Some random moment within the following rewrites.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting here makes sure the child is gone before the file is read, and it also reaps the
        // process.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string onDisk = ReadText(path);
        // EXPECT_TRUE with the size in the message keeps megabytes of text out of a failure
        // report, which EXPECT_EQ would print.
        EXPECT_TRUE(onDisk == a || onDisk == b) << "round " << round << ": " << onDisk.size() << " bytes";
    }
}

TEST(AtomicFile, WritesReplaceAndLeaveNoTemporaryBehind) {
    TempDir dir;
    const std::string path = dir.File("orders.json");
    ASSERT_TRUE(ORB::Platform::WriteFileAtomically(path, "one"));
    ASSERT_TRUE(ORB::Platform::WriteFileAtomically(path, "two"));
    EXPECT_EQ(ReadText(path), "two");
    // Comparing the complete folder listing catches a leftover temporary file whatever its name
    // is.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"orders.json"});

    std::string error;
    // Missing parent folders are not created by the write; it fails and fills in the error text.
    EXPECT_FALSE(ORB::Platform::WriteFileAtomically(dir.File("no/such/folder/x"), "x", &error));
    EXPECT_FALSE(error.empty());

    // The second call reports false and leaves the first content in place, so competing creators
    // can tell who won.
    EXPECT_TRUE(ORB::Platform::CreateFileExclusively(dir.File("once"), "first"));
    EXPECT_FALSE(ORB::Platform::CreateFileExclusively(dir.File("once"), "second"));
    EXPECT_EQ(ReadText(dir.File("once")), "first");
}

TEST(DesktopHostDeviceId, StableAcrossHostsAndDistinctPerFolder) {
    TempDir dir;
    TempDir other;
    std::string id;
    {
        DesktopHost first(dir.Path());
        id = first.DeviceUniqueIdentifier();
        EXPECT_EQ(first.DeviceUniqueIdentifier(), id);
    }
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(DesktopHost(dir.Path()).DeviceUniqueIdentifier(), id);
    EXPECT_NE(DesktopHost(other.Path()).DeviceUniqueIdentifier(), id);
}

TEST(DesktopHostDeviceId, HostsRacingOnAFreshFolderAgree) {
    TempDir dir;
    constexpr int kHosts = 6;
    // Sized up front so that each thread assigns to its own element; no lock is needed, and the
    // joins below make the results visible here.
    std::vector<std::string> ids(kHosts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kHosts; ++i)
        threads.emplace_back([&, i] { ids[i] = DesktopHost(dir.Path()).DeviceUniqueIdentifier(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    // A later host must agree too, which shows that the id the racing hosts returned is the one
    // that was stored.
    EXPECT_EQ(DesktopHost(dir.Path()).DeviceUniqueIdentifier(), ids[0]);
}

// An empty file must not be taken for a valid id. The second host then shows that the replacement
// was stored and not just made up for one call.
TEST(DesktopHostDeviceId, AnEmptyIdFileIsReplaced) {
    TempDir dir;
    { std::ofstream(dir.File("device_id")) << ""; }
    const std::string id = DesktopHost(dir.Path()).DeviceUniqueIdentifier();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(DesktopHost(dir.Path()).DeviceUniqueIdentifier(), id);
}

TEST(DesktopHostPaths, DataFolderIsCreatedAndComesFromSettingsOrXdg) {
    TempDir dir;
    // Missing folders are created at both levels and the trailing slash is dropped, so a caller
    // can append a slash and a file name.
    EXPECT_EQ(DesktopHost(dir.Path() + "/a/b/").PersistentDataPath(), dir.Path() + "/a/b");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/a/b"));

    // Settings are shared by the whole process, so the entry is removed straight after use to keep
    // it out of the next part and of later tests.
    ORB::Settings::Instance().Set("data_dir", dir.Path() + "/from-settings");
    EXPECT_EQ(DesktopHost().PersistentDataPath(), dir.Path() + "/from-settings");
    ORB::Settings::Instance().Unset("data_dir");

    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer serves just as a flag that tells an unset variable from an empty one.
    const std::string saved = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", (dir.Path() + "/xdg").c_str(), 1);
    // One folder per program: this test program's file name.
    EXPECT_EQ(DesktopHost().PersistentDataPath(), dir.Path() + "/xdg/orb/orb_tests_platform");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/xdg/orb/orb_tests_platform"));
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(DesktopHostLog, WritesOneLineToStderrWithTheLevel) {
    TempDir dir;
    DesktopHost host(dir.Path());
    const struct {
        LogLevel level;
        const char* expected;
    } cases[] = {
        {LogLevel::Info, "[Info] hello\n"},
        {LogLevel::Warning, "[Warning] hello\n"},
        {LogLevel::Error, "[Error] hello\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        host.Log(c.level, "hello");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST(HostRegistry, LogGoesToTheInstalledHostAndTheOldHostReturns) {
    // Holding the shared pointer keeps the old host alive, so the comparison at the end cannot
    // match a new object at a reused address.
    std::shared_ptr<ORB::Platform::Host> before = ORB::Platform::CurrentHost();
    {
        LogCapture log(false);
        ORB::Log::Info("info line");
        ORB::Log::Warning("warning line");
        ORB::Log::Error("error line");
        ORB::Log::Write(LogLevel::Error, "written");
        const auto lines = log.Lines();
        // Guards the indexing below, and shows that Write adds a line just as the three named
        // calls do.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].level, LogLevel::Info);
        EXPECT_EQ(lines[1].level, LogLevel::Warning);
        EXPECT_EQ(lines[2].level, LogLevel::Error);
        EXPECT_TRUE(log.Contains("warning line", LogLevel::Warning));
        EXPECT_FALSE(log.Contains("warning line", LogLevel::Error));
        EXPECT_FALSE(log.Contains("warning"));  // a whole line
        EXPECT_TRUE(log.AnyLineContains("warning"));
        EXPECT_EQ(log.Lines(LogLevel::Error), (std::vector<std::string>{"error line", "written"}));
        // Preferences of the capturing host stay in its own temporary folder.
        ORB::Platform::GetHost().SetPreference("k", "v");
        ORB::Platform::GetHost().SavePreferences();
        ORB::Platform::FileWriter::Flush();  // saves land on the writer thread
        EXPECT_EQ(ORB::Platform::GetHost().PersistentDataPath(), log.DataPath());
        EXPECT_TRUE(std::filesystem::exists(log.DataPath() + "/prefs.json"));
    }
    EXPECT_EQ(ORB::Platform::CurrentHost(), before);
}

TEST(HostRegistry, SwappingHostsWhileOtherThreadsLogIsSafe) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 3; ++i)
        loggers.emplace_back([&] {
            while (!stop.load()) ORB::Log::Info("background");
        });
    for (int i = 0; i < 50; ++i) {
        // Each pass installs a capturing host and removes it again while other threads may be in
        // the middle of a log call. Background lines can land in the capture, so the test looks
        // for its own line and does not count lines.
        LogCapture log(false);
        ORB::Log::Info("foreground");
        EXPECT_TRUE(log.Contains("foreground"));
    }
    // The flag has to be set before the joins, since the logging loops end on nothing else.
    stop = true;
    for (auto& t : loggers) t.join();
}

}  // namespace
