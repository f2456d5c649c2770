#pragma once
// The JNI-typed entry of the Java billing backend, for Android glue code and tests
// (not installed: it includes jni.h).
#include <jni.h>

#include <memory>
#include <string>

#include <orb/platform/Billing.h>

namespace ORB::Platform::Billing::Jni {

// As MakeJniBillingBackend(); nullptr with *error set instead of a log line.
std::shared_ptr<Backend> MakeBackend(JavaVM* vm, jobject activity, const std::string& preferencesName,
                                     std::string* error);

// Internal reset seam: forgets every pending Java callback receiver and restores the
// UI thread wait. The resolved classes stay, as the JavaVM does.
void ResetBridgeForTesting();
// How long LaunchBillingFlow waits for the UI thread to run the launch (0: the default, 10 s).
void SetUiThreadTimeoutForTesting(long milliseconds);
// Receivers still registered (one per pending call, two or more per live client).
std::size_t PendingReceiversForTesting();

}  // namespace ORB::Platform::Billing::Jni
