// The Java billing backend: clients over the library's BillingClient and the
// activity's SharedPreferences.
#include <utility>

#include <orb/platform/BillingJni.h>
#include <orb/platform/Log.h>

#include "platform/billing/jni/Bridge.h"
#include "platform/billing/jni/JniBilling.h"
#include "platform/billing/jni/JniBillingClient.h"
#include "platform/billing/jni/JniSupport.h"

namespace ORB::Platform::Billing::Jni {
namespace {

constexpr jint kModePrivate = 0;  // Context.MODE_PRIVATE

// Reads and writes string values in one named SharedPreferences file. Each operation attaches the
// thread if needed and opens the file by name again, so no Java preferences object is kept between
// calls. Failures are logged and never thrown: a read gives the fallback, a change is dropped.
class JniPreferences : public Preferences {
  public:
    JniPreferences(const Bridge* bridge, SharedRef activity, std::string name)
        : bridge_(bridge), activity_(std::move(activity)), name_(std::move(name)) {}

    // Every step runs only if the one before gave a value, because most JNI calls are not allowed
    // while an exception is pending. All failures thus end in the single check on jfallback,
    // whichever step they came from.
    std::string GetString(const std::string& key, const std::string& fallback) override {
        ScopedEnv env(bridge_->vm);
        if (!env) return fallback;
        // Room for the five references made here: the file name, the preferences, the key, the
        // fallback and the value.
        LocalFrame frame(env.get(), 8);
        jobject preferences = Open(env.get());
        jstring jkey = preferences != nullptr ? NewJavaString(env.get(), key) : nullptr;
        jstring jfallback = jkey != nullptr ? NewJavaString(env.get(), fallback) : nullptr;
        if (jfallback == nullptr) return Failed(env.get(), "read of " + key), fallback;
        auto value = static_cast<jstring>(
            env->CallObjectMethod(preferences, bridge_->preferencesGetString, jkey, jfallback));
        // A value of another type under the key throws ClassCastException: read as absent.
        if (env->ExceptionCheck()) return Failed(env.get(), "read of " + key), fallback;
        return value == nullptr ? fallback : ReadJavaString(env.get(), value);
    }

    void SetString(const std::string& key, const std::string& value) override {
        Edit(key, [&](JNIEnv* env, jobject editor, jstring jkey) -> jobject {
            jstring jvalue = NewJavaString(env, value);
            if (jvalue == nullptr) return nullptr;
            return env->CallObjectMethod(editor, bridge_->editorPutString, jkey, jvalue);
        });
    }

    void Remove(const std::string& key) override {
        Edit(key, [&](JNIEnv* env, jobject editor, jstring jkey) -> jobject {
            return env->CallObjectMethod(editor, bridge_->editorRemove, jkey);
        });
    }

  private:
    // Returns a local reference that lives in the caller's LocalFrame. On failure it returns null
    // and leaves the exception pending, so that Failed() can still put its text in the log.
    jobject Open(JNIEnv* env) {
        jstring name = NewJavaString(env, name_);
        if (name == nullptr) return nullptr;
        jobject preferences =
            env->CallObjectMethod(activity_.get(), bridge_->contextGetSharedPreferences, name, kModePrivate);
        return env->ExceptionCheck() ? nullptr : preferences;
    }

    // Clears the pending exception, without which the next JNI call on this thread would be
    // illegal. The preset text covers a step that gave null without throwing.
    void Failed(JNIEnv* env, const std::string& what) {
        std::string why = "no answer";
        TakeException(env, &why);
        Log::Error("billing preferences " + name_ + ": " + what + " failed: " + why);
    }

    // apply(), not commit(): the proxy edits from the game's main thread, and commit()
    // writes the file there. The value is in memory (and read back) at once; Android
    // writes it on its own thread and waits for that write when the activity pauses,
    // which the purchase sheet makes it do.
    template <typename Change>
    void Edit(const std::string& key, Change change) {
        ScopedEnv env(bridge_->vm);
        if (!env) return;
        LocalFrame frame(env.get(), 8);
        jobject preferences = Open(env.get());
        jobject editor =
            preferences != nullptr ? env->CallObjectMethod(preferences, bridge_->preferencesEdit) : nullptr;
        // edit() may have thrown, and creating a string with an exception pending is not allowed,
        // hence the check before the key is made.
        jstring jkey = editor != nullptr && !env->ExceptionCheck() ? NewJavaString(env.get(), key) : nullptr;
        jobject changed = jkey != nullptr ? change(env.get(), editor, jkey) : nullptr;
        // putString and remove both return the editor, so null here means that some step failed.
        // Returning before apply() leaves the stored values as they were.
        if (changed == nullptr || env->ExceptionCheck()) return Failed(env.get(), "change of " + key);
        env->CallVoidMethod(editor, bridge_->editorApply);
        if (env->ExceptionCheck()) Failed(env.get(), "apply of " + key);
    }

    const Bridge* bridge_;
    SharedRef activity_;
    std::string name_;
};

// Hands out clients and preferences that share one global reference to the activity, which is
// released when the last of them is gone.
class JniBackend : public Backend {
  public:
    // The activity is copied and not moved because two members need it.
    JniBackend(const Bridge* bridge, SharedRef activity, std::string preferencesName)
        : bridge_(bridge), activity_(activity), preferences_(bridge, activity, std::move(preferencesName)) {}

    std::shared_ptr<BillingClient> NewClient(std::shared_ptr<PurchasesUpdatedListener> listener) override {
        // A client comes back even if its Java object could not be built; it then answers each
        // request with the build error.
        return std::make_shared<JniBillingClient>(bridge_, activity_, std::move(listener));
    }
    Preferences& ActivityPreferences() override { return preferences_; }

  private:
    const Bridge* bridge_;
    SharedRef activity_;
    JniPreferences preferences_;
};

}  // namespace

// The order matters: the bridge has to be loaded before the activity can be checked, and the check
// has to pass before an Activity method is called on the object. Each failure gives nullptr with a
// reason in *error.
std::shared_ptr<Backend> MakeBackend(JavaVM* vm, jobject activity, const std::string& preferencesName,
                                     std::string* error) {
    if (vm == nullptr || activity == nullptr) {
        *error = "no JavaVM or no activity";
        return nullptr;
    }
    ScopedEnv env(vm);
    if (!env) {
        *error = "this thread could not be attached to the JavaVM";
        return nullptr;
    }
    const Bridge* bridge = LoadBridge(vm, env.get(), activity, error);
    if (bridge == nullptr) return nullptr;
    LocalFrame frame(env.get(), 4);
    // Calling a method id on an object of another class is undefined behaviour in JNI, so the type
    // is tested first and a wrong object becomes an ordinary error.
    if (!env->IsInstanceOf(activity, bridge->activity)) {
        *error = "the object passed as activity is not an android.app.Activity";
        return nullptr;
    }
    std::string name = preferencesName;
    if (name.empty()) {
        // The file Activity.getPreferences(MODE_PRIVATE) uses.
        auto local = static_cast<jstring>(env->CallObjectMethod(activity, bridge->activityLocalClassName));
        if (TakeException(env.get(), error) || local == nullptr) {
            *error = "getLocalClassName failed: " + *error;
            return nullptr;
        }
        name = ReadJavaString(env.get(), local);
    }
    // The reference passed in may be a local one that ends with the caller's native frame. The
    // backend outlives this call, so it needs a global reference of its own.
    SharedRef activityRef = MakeShared(vm, env.get(), activity);
    if (!activityRef) {
        *error = "out of global references";
        return nullptr;
    }
    return std::make_shared<JniBackend>(bridge, std::move(activityRef), std::move(name));
}

void ResetBridgeForTesting() {
    CallbackRegistry::Instance().Reset();
    SetUiThreadTimeoutForTesting(0);
}

std::size_t PendingReceiversForTesting() {
    return CallbackRegistry::Instance().Size();
}

}  // namespace ORB::Platform::Billing::Jni

namespace ORB::Platform::Billing {

// The void pointers let callers use this without jni.h. They are cast back unchecked, so the
// arguments must really be a JavaVM* and a jobject; null for either gives a logged error and
// nullptr.
std::shared_ptr<Backend> MakeJniBillingBackend(void* javaVm, void* activity,
                                               const std::string& preferencesName) {
    std::string error;
    auto backend = Jni::MakeBackend(static_cast<JavaVM*>(javaVm), static_cast<jobject>(activity),
                                    preferencesName, &error);
    if (!backend) Log::Error("Google Play billing bridge not available: " + error);
    return backend;
}

}  // namespace ORB::Platform::Billing
