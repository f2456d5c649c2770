#pragma once
/// @file
/// The Google Play backend of the billing façade: drives Google Play Billing Library 8
/// through JNI. Part of the separate library orb::billing_jni (Android builds link it;
/// a desktop game never does), with the SDK's Java callback class in orb-billing.jar.
///
/// This header stays free of jni.h so that code of any platform can name the factory;
/// the two handles are passed as void*:
///   javaVm    the process's JavaVM* (from JNI_OnLoad, or the engine's bridge)
///   activity  a jobject for the game's android.app.Activity, valid on the calling
///             thread (a local reference of this thread or a global reference); the
///             backend keeps a global reference of its own.
/// Call it on a thread that can see the app's classes (the UI thread or a Java thread
/// inside a native call): the library's classes are resolved once, there, through the
/// activity's class loader; the backend may be used from any thread afterwards.
#include <memory>
#include <string>

#include <orb/platform/Billing.h>

namespace ORB::Platform::Billing {

/// nullptr (with the reason logged) when the billing library or orb-billing.jar is
/// missing from the app, or its classes were renamed by R8 (see orb-billing-rules.pro).
/// preferencesName names the SharedPreferences file of ActivityPreferences(); empty
/// means the activity's own (the file Activity.getPreferences() uses).
std::shared_ptr<Backend> MakeJniBillingBackend(void* javaVm, void* activity,
                                               const std::string& preferencesName = "");

}  // namespace ORB::Platform::Billing
