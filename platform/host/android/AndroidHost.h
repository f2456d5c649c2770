#pragma once
// The Android host: the desktop host's files (atomic writes, damaged files moved aside,
// a device id made once) in the app's files folder, log lines through liblog, and the
// system CA folder for HTTPS.
#include <jni.h>

#include <string>

#include <orb/platform/Host.h>

namespace ORB::Platform::Android {

class AndroidHost : public DesktopHost {
  public:
    // filesDir: Context.getFilesDir() as an absolute path.
    explicit AndroidHost(std::string filesDir);

    // __android_log_write with the SDK's tag; a line longer than logcat keeps is split.
    void Log(LogLevel level, const std::string& line) override;
    std::string SystemCaFolder() override;
};

// Context.getFilesDir().getAbsolutePath(); "" with *error set when it throws or is null.
std::string FilesDir(JNIEnv* env, jobject context, std::string* error);

}  // namespace ORB::Platform::Android
