#pragma once
/// @file
/// The SDK inside an Android app: the Android host (files in the app's private files
/// folder, lines in Android's log, HTTPS trusting the system's CA certificates) and the
/// Google Play billing backend, installed together by the game. Part of the library
/// orb::android, which links orb::billing_jni; jni.h stays out of this header, so the
/// two handles are passed as void*:
///   javaVm    the process's JavaVM* (from JNI_OnLoad)
///   activity  a jobject for the game's android.app.Activity, valid on the calling
///             thread (a local reference of this thread or a global reference)
#include <memory>
#include <string>

#include <orb/platform/Host.h>

namespace ORB::Platform::Android {

/// Every SDK line in logcat carries this tag.
constexpr const char* kLogTag = "ORB";
/// Where Android keeps the system's CA certificates.
constexpr const char* kSystemCaFolder = "/system/etc/security/cacerts";

/// The Android host over the Context's getFilesDir(); nullptr with *error set when the
/// folder cannot be asked for. Its files follow the desktop host's rules (written
/// atomically on the writer thread, a damaged file moved aside): "prefs.json" and
/// "device_id" (made once, 32 random hex digits: no hardware identifier) beside the SDK's
/// own files.
std::shared_ptr<Host> MakeAndroidHost(void* javaVm, void* context, std::string* error);

/// Call once, before Engine::Startup(), inside a native method the activity calls (a
/// thread that can see the app's classes). Installs the Android host (SetHost) and the
/// Google Play billing backend (Billing::SetBackend). False, with the reason logged, when
/// either could not be made; what could be made is installed.
bool Install(void* javaVm, void* activity);

}  // namespace ORB::Platform::Android
