// The activity's private SharedPreferences through the Java bridge.
#include "billing_jni/BillingJniFixture.h"
#include "platform/billing/jni/JniBilling.h"
#include "support/LogCapture.h"

namespace ORB::BillingJniTest {
namespace {

// Writes and reads text preferences through a Java-backed backend, with a fresh fake activity for
// each test. The name given to BackendFor() selects the preference file. Several tests write with
// one backend and read with another on the same activity, so the value must have reached the Java
// side.
class JniPreferencesTest : public BillingJniTest {
  protected:
    void SetUp() override {
        BillingJniTest::SetUp();
        activity_ = NewActivity();
    }
    void TearDown() override {
        // The activity is a global reference, which the JVM keeps until it is deleted explicitly.
        DeleteActivity(activity_);
        BillingJniTest::TearDown();
    }
    std::shared_ptr<Backend> BackendFor(const std::string& name) {
        std::string error;
        auto backend = Platform::Billing::Jni::MakeBackend(Jvm(), activity_, name, &error);
        EXPECT_NE(backend, nullptr) << error;
        return backend;
    }
    jobject activity_ = nullptr;
};

TEST_F(JniPreferencesTest, TextsSurviveAsWrittenInTheActivitysOwnFile) {
    const std::string order = "{\"gem_\xF0\x9F\x98\x80\":\"order-\xE5\x85\x83-1\"}";
    BackendFor("")->ActivityPreferences().SetString("ORB_PAY_ORDER", order);
    EXPECT_EQ(PreferenceFileNames(activity_), "GameActivity");  // Activity.getPreferences()' file
    // Another backend on the same activity reads what the first one applied.
    auto backend = BackendFor("");
    // Held by reference, so backend stays in a named variable while it is used.
    Preferences& again = backend->ActivityPreferences();
    EXPECT_EQ(again.GetString("ORB_PAY_ORDER"), order);
    again.SetString("ORB_PAY_ORDER", "");
    EXPECT_EQ(again.GetString("ORB_PAY_ORDER", "fallback"), "");
    // The fallback stands for an absent key only; until the removal, the stored text is returned.
    again.Remove("ORB_PAY_ORDER");
    EXPECT_EQ(again.GetString("ORB_PAY_ORDER", "fallback"), "fallback");
}

TEST_F(JniPreferencesTest, ANamedFileIsKeptApart) {
    BackendFor("orb_billing")->ActivityPreferences().SetString("k", "v");
    EXPECT_EQ(PreferenceFileNames(activity_), "orb_billing");
    EXPECT_EQ(BackendFor("")->ActivityPreferences().GetString("k", "none"), "none");
}

TEST_F(JniPreferencesTest, AValueOfAnotherTypeReadsAsTheFallback) {
    ORB::Test::LogCapture log(false);
    // Written to the activity's own file, where the backend below looks.
    // SharedPreferences.getString() throws on an integer, and the bridge must turn that into the
    // fallback.
    PutIntegerPreference(activity_, "GameActivity", "count", 3);
    EXPECT_EQ(BackendFor("")->ActivityPreferences().GetString("count", "fallback"), "fallback");
    EXPECT_TRUE(log.AnyLineContains("java.lang.ClassCastException"));
}

TEST_F(JniPreferencesTest, AFailedEditIsLoggedAndChangesNothing) {
    ORB::Test::LogCapture log(false);
    auto backend = BackendFor("");
    Preferences& preferences = backend->ActivityPreferences();
    preferences.SetString("k", "old");
    // The fault hits apply(), after the new text was handed to the editor, so an edit that is not
    // applied must leave "old" readable.
    FakePlay::ThrowNext("apply", "disk full");
    preferences.SetString("k", "new");
    EXPECT_EQ(preferences.GetString("k"), "old");
    EXPECT_TRUE(log.AnyLineContains("java.lang.IllegalStateException: disk full"));
}

}  // namespace
}  // namespace ORB::BillingJniTest
