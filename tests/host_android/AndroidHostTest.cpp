// The Android host on the JVM: its files in the folder the fake Context's getFilesDir()
// names, under the desktop host's file rules, and its lines through liblog.
#include <android/log.h>
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <orb/platform/Android.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/Billing.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>

#include "billing_jni/FakePlay.h"
#include "billing_jni/TestJvm.h"
#include "platform/billing/jni/JniSupport.h"
#include "support/TempDir.h"

namespace ORB::AndroidHostTest {
namespace {

using BillingJniTest::Jvm;
using Platform::Billing::Jni::LocalFrame;
using Platform::Billing::Jni::NewJavaString;
using Platform::Billing::Jni::ScopedEnv;
using Platform::Billing::Jni::TakeException;

// new android.app.Activity(new java.io.File(dir)), or new Activity() for an empty dir.
jobject NewActivity(const std::string& dir) {
    ScopedEnv env(Jvm());
    // The classes, the strings and the activity made below are JNI local references, which belong
    // to this frame and must not be used once it is popped.
    LocalFrame frame(env.get(), 8);
    jclass activity = env->FindClass("android/app/Activity");
    jobject made = nullptr;
    if (dir.empty()) {
        made = env->NewObject(activity, env->GetMethodID(activity, "<init>", "()V"));
    } else {
        jclass file = env->FindClass("java/io/File");
        jobject folder = env->NewObject(file, env->GetMethodID(file, "<init>", "(Ljava/lang/String;)V"),
                                        NewJavaString(env.get(), dir));
        made = env->NewObject(activity, env->GetMethodID(activity, "<init>", "(Ljava/io/File;)V"), folder);
    }
    std::string why;
    // A pending Java exception has to be taken before the next JNI call: few JNI functions may be
    // called while one is pending, and -Xcheck:jni would print a warning that fails the test in
    // TearDown.
    EXPECT_FALSE(TakeException(env.get(), &why)) << why;
    // Promoted to a global reference so that it outlives the frame. The caller owns it and must
    // release it with DeleteGlobalRef; a failed construction gives null.
    return made != nullptr ? env->NewGlobalRef(made) : nullptr;
}

// One captured log line. The strings are copies, because the pointers handed to a liblog logger
// are good only during the call.
struct Entry {
    int priority;
    std::string tag;
    std::string message;
};

// The logger callback is a plain function pointer with no user data, so what it captures has to be
// global. The mutex covers lines logged from other threads.
std::mutex gLogMutex;
std::vector<Entry> gLog;

void CaptureLog(const struct __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back({data->priority, data->tag != nullptr ? data->tag : "", message});
}

class AndroidHost : public ::testing::Test {
  protected:
    // Order matters: the JVM is started first and its output so far is thrown away, so whatever
    // TearDown finds was printed during this test.
    void SetUp() override {
        Jvm();
        BillingJniTest::TakeJvmOutput();
        BillingJniTest::FakePlay::Reset();
        activity = NewActivity(dir.Path());
        ASSERT_NE(activity, nullptr);
    }
    void TearDown() override {
        // Waits for queued writes while the temporary folder still exists: gtest runs TearDown
        // before it destroys the fixture and with it dir.
        Platform::FileWriter::Flush();
        ScopedEnv env(Jvm());
        env->DeleteGlobalRef(activity);
        // Read after the global reference is deleted, so a warning about that call counts too.
        EXPECT_EQ(BillingJniTest::WarningLines(BillingJniTest::TakeJvmOutput()), "");
    }

    // A function that returns a value can't use ASSERT, so a failure is only recorded here and the
    // tests check the pointer again before they use it.
    std::shared_ptr<Platform::Host> MakeHost(jobject context) {
        std::string error;
        std::shared_ptr<Platform::Host> host = Platform::Android::MakeAndroidHost(Jvm(), context, &error);
        EXPECT_NE(host, nullptr) << error;
        return host;
    }

    // The folder's visible file names, sorted because readdir promises no order. Names that start
    // with a dot are left out, "." and ".." among them; a folder that can't be opened gives an
    // empty list.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir.Path().c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ORB::Test::TempDir dir;
    jobject activity = nullptr;
};

TEST_F(AndroidHost, KeepsItsFilesInTheContextsFilesFolder) {
    std::shared_ptr<Platform::Host> host = MakeHost(activity);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->PersistentDataPath(), dir.Path());
    host->SetPreference("login_last_key_user", "player-7");
    host->SavePreferences();
    // SavePreferences may leave its write in the FileWriter's queue, so the file is read only
    // after a flush.
    Platform::FileWriter::Flush();
    std::optional<std::string> written = Platform::ReadWholeFile(dir.Path() + "/prefs.json");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, R"({"login_last_key_user":"player-7"})");
    EXPECT_EQ(Names(), std::vector<std::string>{"prefs.json"}) << "a temporary file was left";

    // The next run of the app reads what this one wrote.
    std::shared_ptr<Platform::Host> next = MakeHost(activity);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetPreference("login_last_key_user"), "player-7");
}

TEST_F(AndroidHost, MovesADamagedFileAsideBeforeReplacingIt) {
    // The JSON stops after the colon, as if a write had been cut short, so it can't be parsed.
    ASSERT_TRUE(Platform::WriteFileAtomically(dir.Path() + "/prefs.json", "{\"login_last_key_user\":"));
    std::shared_ptr<Platform::Host> host = MakeHost(activity);
    ASSERT_TRUE(host);
    // A damaged file doesn't keep the host from being made; its preferences count as unset, and
    // the caller's default comes back.
    EXPECT_EQ(host->GetPreference("login_last_key_user", "none"), "none");
    host->SetPreference("login_last_key_user", "player-8");
    host->SavePreferences();
    Platform::FileWriter::Flush();

    EXPECT_EQ(Platform::ReadWholeFile(dir.Path() + "/prefs.json").value_or(""),
              R"({"login_last_key_user":"player-8"})");
    std::string aside;
    // The end of the name varies, so only its start is compared: rfind with position 0 can match
    // nowhere but at the beginning.
    for (const std::string& name : Names())
        if (name.rfind("prefs.json.damaged-", 0) == 0) aside = name;
    ASSERT_FALSE(aside.empty()) << "the damaged file was not kept";
    // The moved file keeps the damaged bytes exactly, so nothing the player had is lost by the
    // replacement.
    EXPECT_EQ(Platform::ReadWholeFile(dir.Path() + "/" + aside).value_or(""), "{\"login_last_key_user\":");
}

TEST_F(AndroidHost, MakesTheDeviceIdOnceAndKeepsItInTheFolder) {
    std::shared_ptr<Platform::Host> host = MakeHost(activity);
    ASSERT_TRUE(host);
    const std::string id = host->DeviceUniqueIdentifier();
    // 32 lowercase hex digits, that is 128 bits.
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(host->DeviceUniqueIdentifier(), id);
    Platform::FileWriter::Flush();
    // The file holds 33 bytes, the id and a line feed. The next host must return the id without
    // the line feed, or the comparison below fails.
    EXPECT_EQ(Platform::ReadWholeFile(dir.Path() + "/device_id").value_or(""), id + "\n");

    std::shared_ptr<Platform::Host> next = MakeHost(activity);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->DeviceUniqueIdentifier(), id);

    // Another app's folder (another install) gets its own.
    ORB::Test::TempDir other;
    jobject otherActivity = NewActivity(other.Path());
    std::shared_ptr<Platform::Host> elsewhere = MakeHost(otherActivity);
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere->DeviceUniqueIdentifier(), id);
    // other is removed at the end of this scope, before TearDown's flush, so its pending writes
    // have to be finished here.
    Platform::FileWriter::Flush();
    ScopedEnv(Jvm())->DeleteGlobalRef(otherActivity);
}

TEST_F(AndroidHost, LogsThroughLiblogWithTheSdksTagAndLevels) {
    std::shared_ptr<Platform::Host> host = MakeHost(activity);
    ASSERT_TRUE(host);
    {
        // The lock ends with this block. CaptureLog takes the same non-recursive mutex, so holding
        // it across host->Log would deadlock. Clearing matters when the test runs more than once
        // in a process.
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLog.clear();
    }
    // The logger is process-wide. It is set after the host is made, so lines from making it don't
    // enter the count.
    __android_log_set_logger(&CaptureLog);
    const struct {
        Platform::LogLevel level;
        int priority;
        const char* line;
    } cases[] = {
        {Platform::LogLevel::Info, ANDROID_LOG_INFO, "原生获取商品列表 kq.gem.60"},
        {Platform::LogLevel::Warning, ANDROID_LOG_WARN, "[gplay]:verification answered 500"},
        {Platform::LogLevel::Error, ANDROID_LOG_ERROR, "QueryPurchase error!"},
    };
    for (const auto& c : cases) host->Log(c.level, c.line);
    // logcat keeps about 4 KB of an entry: a longer line comes in pieces, none of them
    // cutting a character in two.
    std::string longLine = "a";
    // 6001 bytes in all. After the one-byte "a", each "é" ends at an odd offset, so a cut at an
    // even one such as 4000 would split a character.
    for (int i = 0; i < 3000; ++i) longLine += "é";
    host->Log(Platform::LogLevel::Info, longLine);
    // Put back before the first ASSERT, which would leave the function on failure with CaptureLog
    // still installed.
    __android_log_set_logger(&__android_log_stderr_logger);

    std::lock_guard<std::mutex> lock(gLogMutex);
    // Three short lines and two pieces of the long one. Checked first, because the indexing below
    // relies on it.
    ASSERT_EQ(gLog.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(gLog[i].priority, cases[i].priority);
        EXPECT_EQ(gLog[i].tag, "ORB");
        EXPECT_EQ(gLog[i].message, cases[i].line);
    }
    EXPECT_EQ(gLog[3].message.size(), 3999u);  // "a" and 1999 two-byte characters
    // The second piece is the remaining 2002 bytes. Joined they equal the input, so no byte is
    // dropped and no continuation mark is added.
    EXPECT_EQ(gLog[3].message + gLog[4].message, longLine);
    EXPECT_EQ(gLog[4].priority, ANDROID_LOG_INFO);
}

TEST_F(AndroidHost, AContextWithoutAFilesFolderGivesNoHost) {
    const struct {
        const char* name;
        bool throws;
        const char* expected;  // in the error text
    } cases[] = {
        {"null folder", false, "Context.getFilesDir() failed: null"},
        {"throws", true, "java.lang.IllegalStateException: storage not mounted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The throwing case uses the fixture's activity, which does have a folder, so only the
        // exception can make it fail. The other case needs an activity built without a folder.
        jobject context = c.throws ? activity : NewActivity("");
        if (c.throws) BillingJniTest::FakePlay::ThrowNext("getFilesDir", "storage not mounted");
        std::string error;
        EXPECT_EQ(Platform::Android::MakeAndroidHost(Jvm(), context, &error), nullptr);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // Only the activity made in this loop is released here; the fixture's own is released by
        // TearDown and must not be deleted twice.
        if (!c.throws) ScopedEnv(Jvm())->DeleteGlobalRef(context);
    }
}

TEST_F(AndroidHost, InstallPutsTheHostAndTheBillingBackendInPlaceTogether) {
    // The installed host is process-wide, so it is cleared first; otherwise one left by an earlier
    // test could make the check after Install pass.
    Platform::SetHost(nullptr);
    EXPECT_FALSE(Platform::HostInstalled());
    ASSERT_TRUE(Platform::Android::Install(Jvm(), activity));
    EXPECT_TRUE(Platform::HostInstalled());
    EXPECT_EQ(Platform::GetHost().PersistentDataPath(), dir.Path());
    EXPECT_EQ(Platform::GetHost().SystemCaFolder(), "/system/etc/security/cacerts");
    EXPECT_NE(Platform::Billing::CurrentBackend(), nullptr);
    // Both are taken out again, so that no later test meets a host or backend tied to this test's
    // activity and folder.
    Platform::SetHost(nullptr);
    Platform::Billing::SetBackend(nullptr);
}

}  // namespace
}  // namespace ORB::AndroidHostTest
