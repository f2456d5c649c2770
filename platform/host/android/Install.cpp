// The game's one call on Android: the Android host and the Google Play billing backend.
#include <orb/platform/Android.h>
#include <orb/platform/Billing.h>
#include <orb/platform/BillingJni.h>
#include <orb/platform/Log.h>

#include "platform/billing/jni/JniSupport.h"
#include "platform/host/android/AndroidHost.h"

namespace ORB::Platform::Android {

// Returns null with *error set on failure. The host is only built here, not made current; its
// folder is fixed now, while creating it waits for first use.
std::shared_ptr<Host> MakeAndroidHost(void* javaVm, void* context, std::string* error) {
    if (javaVm == nullptr || context == nullptr) {
        *error = "no JavaVM or no context";
        return nullptr;
    }
    Billing::Jni::ScopedEnv env(static_cast<JavaVM*>(javaVm));
    if (!env) {
        *error = "this thread could not be attached to the JavaVM";
        return nullptr;
    }
    const std::string dir = FilesDir(env.get(), static_cast<jobject>(context), error);
    // FilesDir has already put the reason in *error.
    if (dir.empty()) return nullptr;
    return std::make_shared<AndroidHost>(dir);
}

// The two halves are independent: a failed host does not stop billing from being set up, so false
// can still leave one of them installed.
bool Install(void* javaVm, void* activity) {
    std::string error;
    std::shared_ptr<Host> host = MakeAndroidHost(javaVm, activity, &error);
    // Noted before the move below, which leaves host empty.
    const bool hostMade = host != nullptr;
    if (hostMade) {
        // Installed before the billing backend is made, so lines logged through ORB::Log during
        // that step already reach logcat.
        SetHost(std::move(host));
    } else {
        Log::Error("Android host not installed: " + error);
    }
    // MakeJniBillingBackend logs its own reason.
    std::shared_ptr<Billing::Backend> backend = Billing::MakeJniBillingBackend(javaVm, activity);
    const bool backendMade = backend != nullptr;
    if (backendMade) Billing::SetBackend(std::move(backend));
    return hostMade && backendMade;
}

}  // namespace ORB::Platform::Android
