/*
 * Drives the Java fake store and the fake Activity from C++ through JNI. Each FakePlay function
 * names a static Java method and its signature; most pass through CallA, CallInt or CallUnits,
 * which obtain the calling thread's JNIEnv, look the method up and turn a Java exception into a
 * test failure. The two classes are cached as global references, so any thread can use them.
 * JniBackendDriver builds on this: NewBackend() resets the fake and the bridge, makes an activity
 * and creates a backend with it.
 */
#include "billing_jni/FakePlay.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "billing_jni/TestJvm.h"
#include "platform/billing/jni/JniBilling.h"
#include "platform/billing/jni/JniSupport.h"

namespace ORB::BillingJniTest {
namespace {

using Platform::Billing::Jni::LocalFrame;
using Platform::Billing::Jni::NewJavaString;
using Platform::Billing::Jni::ReadJavaString;
using Platform::Billing::Jni::ScopedEnv;
using Platform::Billing::Jni::TakeException;

// Returns a global reference, because the local one from FindClass is valid only on this thread
// and only for the current native call. It is kept for the life of the process. A missing class
// records a failure and gives null.
jclass GlobalClass(const char* name) {
    ScopedEnv env(Jvm());
    jclass local = env->FindClass(name);
    if (local == nullptr) {
        std::string why;
        TakeException(env.get(), &why);
        ADD_FAILURE() << "class " << name << " not found: " << why;
        return nullptr;
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

jclass StoreClass() {
    // Looked up once, and a failed lookup is remembered as well: later calls get the same null.
    static jclass store = GlobalClass("com/android/billingclient/api/FakePlayStore");
    return store;
}

jclass ActivityClass() {
    static jclass activity = GlobalClass("android/app/Activity");
    return activity;
}

// Belongs after each Java call that may throw, since JNI allows hardly any function while an
// exception is pending. The failure is recorded without stopping the test.
void Check(JNIEnv* env, const char* what) {
    std::string why;
    if (TakeException(env, &why)) ADD_FAILURE() << what << ": " << why;
}

// The name and signature must match the Java method exactly; otherwise the lookup raises
// NoSuchMethodError, a failure is recorded and null comes back, which callers test for.
jmethodID Static(JNIEnv* env, const char* name, const char* signature) {
    jmethodID id = env->GetStaticMethodID(StoreClass(), name, signature);
    Check(env, name);
    return id;
}

// Returns a maker, not a value: the Java string is created later, inside CallA, where there is an
// environment and a frame to hold the reference. The text is copied into the lambda.
auto Str(const std::string& text) {
    return [text](JNIEnv* env) -> jvalue {
        jvalue v;
        v.l = NewJavaString(env, text);
        return v;
    };
}

// The same deferred form as Str, so that both fit into one argument list.
auto Int(int value) {
    return [value](JNIEnv*) -> jvalue {
        jvalue v;
        v.i = value;
        return v;
    };
}

// Calls a static void method with any number of arguments. The A variant reads them from a jvalue
// array, and because jvalue is a union, each maker must set the member its signature letter calls
// for: l for an object, i for I, z for Z.
void CallA(const char* name, const char* signature, std::vector<std::function<jvalue(JNIEnv*)>> args) {
    ScopedEnv env(Jvm());
    // Opened before the arguments are made, so the strings among them are released on return; the
    // longest list here has four.
    LocalFrame frame(env.get(), 8);
    jmethodID id = Static(env.get(), name, signature);
    if (id == nullptr) return;
    std::vector<jvalue> values;
    for (auto& arg : args) values.push_back(arg(env.get()));
    env->CallStaticVoidMethodA(StoreClass(), id, values.data());
    Check(env.get(), name);
}

// Answers -1 when the method cannot be found, after the lookup has recorded the failure.
int CallInt(const char* name) {
    ScopedEnv env(Jvm());
    jmethodID id = Static(env.get(), name, "()I");
    if (id == nullptr) return -1;
    const jint value = env->CallStaticIntMethod(StoreClass(), id);
    Check(env.get(), name);
    return value;
}

// Reads the raw UTF-16 units without converting to UTF-8, so a test can see exactly what Java
// received, even half of a surrogate pair.
std::u16string CallUnits(const char* name) {
    ScopedEnv env(Jvm());
    LocalFrame frame(env.get(), 8);
    jmethodID id = Static(env.get(), name, "()Ljava/lang/String;");
    if (id == nullptr) return {};
    auto text = static_cast<jstring>(env->CallStaticObjectMethod(StoreClass(), id));
    Check(env.get(), name);
    // Keeps a Java null apart from an empty string in the comparison.
    if (text == nullptr) return u"<null>";
    std::u16string units(static_cast<std::size_t>(env->GetStringLength(text)), u'\0');
    if (!units.empty()) {
        // GetStringRegion copies into our buffer, so there is nothing to release afterwards. The
        // cast relies on jchar and char16_t both being 16 bits wide.
        env->GetStringRegion(text, 0, static_cast<jsize>(units.size()), reinterpret_cast<jchar*>(&units[0]));
    }
    return units;
}

// Narrows each unit to one char, which is right for ASCII text such as the thread name
// "fake-ui-thread" and for nothing beyond it.
std::string ToAscii(const std::u16string& units) {
    return std::string(units.begin(), units.end());
}

}  // namespace

namespace FakePlay {

void Reset() {
    CallA("reset", "()V", {});
}
void AddProduct(const std::string& id, const std::string& title, const std::string& price,
                const std::string& currency) {
    CallA("addProduct", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
          {Str(id), Str(title), Str(price), Str(currency)});
}
void AddProductWithoutOffer(const std::string& id, const std::string& title) {
    CallA("addProductWithoutOffer", "(Ljava/lang/String;Ljava/lang/String;)V", {Str(id), Str(title)});
}
void SetNextOutcome(int outcome, int failCode) {
    CallA("setNextOutcome", "(II)V", {Int(outcome), Int(failCode)});
}
void FailNextSetup(int code, const std::string& message) {
    CallA("failNextSetup", "(ILjava/lang/String;)V", {Int(code), Str(message)});
}
void HoldNextSetup() {
    CallA("holdNextSetup", "()V", {});
}
void ThrowNext(const std::string& method, const std::string& message) {
    CallA("throwNext", "(Ljava/lang/String;Ljava/lang/String;)V", {Str(method), Str(message)});
}
void AnswerNullListNext(const std::string& listenerCall) {
    CallA("answerNullListNext", "(Ljava/lang/String;)V", {Str(listenerCall)});
}
void SetSynchronousCallbacks(bool synchronous) {
    // Builds its own argument because Int would set the i member, whereas a Z parameter is read
    // from z.
    CallA("setSynchronousCallbacks", "(Z)V", {[synchronous](JNIEnv*) {
              jvalue v;
              v.z = synchronous ? JNI_TRUE : JNI_FALSE;
              return v;
          }});
}
void CompletePending() {
    CallA("completePending", "()V", {});
}
void DisconnectService() {
    CallA("disconnectService", "()V", {});
}
void AwaitIdle() {
    CallA("awaitIdle", "()V", {});
}
int OwnedCount() {
    return CallInt("ownedCount");
}
void SetSigningKey(const std::string& pem) {
    CallA("setSigningKey", "(Ljava/lang/String;)V", {Str(pem)});
}
void UseStateFile(const std::string& path) {
    CallA("useStateFile", "(Ljava/lang/String;)V", {Str(path)});
}
void HaltAt(const std::string& step) {
    CallA("haltAt", "(Ljava/lang/String;)V", {Str(step)});
}
int LaunchCount() {
    return CallInt("launchCount");
}
int ConnectionCount() {
    return CallInt("connectionCount");
}
std::string LastCallbackThread() {
    return ToAscii(CallUnits("lastCallbackThread"));
}
std::string LastLaunchThread() {
    return ToAscii(CallUnits("lastLaunchThread"));
}
std::u16string LastAccountIdUnits() {
    return CallUnits("lastAccountId");
}
std::u16string LastProfileIdUnits() {
    return CallUnits("lastProfileId");
}

std::string ConsumedTokens() {
    ScopedEnv env(Jvm());
    LocalFrame frame(env.get(), 8);
    jmethodID id = Static(env.get(), "consumedTokens", "()[Ljava/lang/String;");
    if (id == nullptr) return {};
    auto array = static_cast<jobjectArray>(env->CallStaticObjectMethod(StoreClass(), id));
    Check(env.get(), "consumedTokens");
    std::string joined;
    // A null array, as left by a call that threw, gives an empty result. Tokens "a" and "b" give
    // "a,b".
    for (jsize i = 0; array != nullptr && i < env->GetArrayLength(array); ++i) {
        auto token = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        if (!joined.empty()) joined += ",";
        joined += ReadJavaString(env.get(), token);
        // Frees the element in each round, so the frame's eight slots suffice however many tokens
        // there are.
        env->DeleteLocalRef(token);
    }
    return joined;
}

}  // namespace FakePlay

// The local reference ends with the frame, so a global one is returned. The caller owns it and
// must pass it to DeleteActivity(). Null means that construction failed, which has been recorded.
jobject NewActivity() {
    ScopedEnv env(Jvm());
    LocalFrame frame(env.get(), 4);
    jmethodID init = env->GetMethodID(ActivityClass(), "<init>", "()V");
    jobject local = init != nullptr ? env->NewObject(ActivityClass(), init) : nullptr;
    Check(env.get(), "new Activity()");
    return local != nullptr ? env->NewGlobalRef(local) : nullptr;
}

void StallUiThread(long millis) {
    ScopedEnv env(Jvm());
    jmethodID stall = env->GetStaticMethodID(ActivityClass(), "stallUiThread", "(J)V");
    // A J parameter is read as 64 bits from the variable arguments, while long may have 32, hence
    // the cast.
    if (stall != nullptr) env->CallStaticVoidMethod(ActivityClass(), stall, static_cast<jlong>(millis));
    Check(env.get(), "stallUiThread");
}

void AwaitUiThread() {
    ScopedEnv env(Jvm());
    jmethodID await = env->GetStaticMethodID(ActivityClass(), "awaitUiThread", "()V");
    if (await != nullptr) env->CallStaticVoidMethod(ActivityClass(), await);
    Check(env.get(), "awaitUiThread");
}

// Accepts null, which NewActivity() can return. The reference must not be used afterwards.
void DeleteActivity(jobject activity) {
    ScopedEnv env(Jvm());
    if (activity != nullptr) env->DeleteGlobalRef(activity);
}

void PutIntegerPreference(jobject activity, const std::string& file, const std::string& key, int value) {
    ScopedEnv env(Jvm());
    // Holds the two strings created for the call and releases them on return.
    LocalFrame frame(env.get(), 4);
    jmethodID put =
        env->GetMethodID(ActivityClass(), "putInteger", "(Ljava/lang/String;Ljava/lang/String;I)V");
    env->CallVoidMethod(activity, put, NewJavaString(env.get(), file), NewJavaString(env.get(), key), value);
    Check(env.get(), "putInteger");
}

// Joins the names with commas in the order Java gives them, releasing each reference as it goes,
// as ConsumedTokens() does.
std::string PreferenceFileNames(jobject activity) {
    ScopedEnv env(Jvm());
    LocalFrame frame(env.get(), 8);
    jmethodID names = env->GetMethodID(ActivityClass(), "preferenceFileNames", "()[Ljava/lang/String;");
    auto array = static_cast<jobjectArray>(env->CallObjectMethod(activity, names));
    Check(env.get(), "preferenceFileNames");
    std::string joined;
    for (jsize i = 0; array != nullptr && i < env->GetArrayLength(array); ++i) {
        auto name = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        if (!joined.empty()) joined += ",";
        joined += ReadJavaString(env.get(), name);
        env->DeleteLocalRef(name);
    }
    return joined;
}

JniBackendDriver::JniBackendDriver() {
    Jvm();
}

JniBackendDriver::~JniBackendDriver() {
    // Releases the last activity; NewBackend() has already released the earlier ones.
    DeleteActivity(activity_);
}

// Starts afresh on each call. The fake and the bridge are reset before the new activity exists,
// and the old activity's reference is deleted before activity_ is overwritten, which would
// otherwise leak it. The driver thus holds one activity at a time.
std::shared_ptr<Platform::Billing::Backend> JniBackendDriver::NewBackend() {
    FakePlay::Reset();
    Platform::Billing::Jni::ResetBridgeForTesting();
    DeleteActivity(activity_);
    activity_ = NewActivity();
    std::string error;
    auto backend = Platform::Billing::Jni::MakeBackend(Jvm(), activity_, "", &error);
    // Records the bridge's own explanation but still returns the null, so the caller has to check
    // the result, as the fixture's SetUp does.
    EXPECT_NE(backend, nullptr) << error;
    return backend;
}

void JniBackendDriver::AddProduct(const std::string& productId, const std::string& title,
                                  const std::string& formattedPrice, const std::string& currencyCode) {
    FakePlay::AddProduct(productId, title, formattedPrice, currencyCode);
}

void JniBackendDriver::SetNextOutcome(Outcome outcome, int failCode) {
    // FakePlayStore's outcome numbers follow the driver's enumeration.
    FakePlay::SetNextOutcome(static_cast<int>(outcome), failCode);
}

void JniBackendDriver::FailNextSetup(int responseCode, const std::string& debugMessage) {
    FakePlay::FailNextSetup(responseCode, debugMessage);
}

void JniBackendDriver::CompletePending() {
    FakePlay::CompletePending();
}

void JniBackendDriver::DisconnectService() {
    FakePlay::DisconnectService();
}

}  // namespace ORB::BillingJniTest
