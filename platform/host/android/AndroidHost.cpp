/*
 * Sends log lines to logcat and asks the app's Java context for its files folder. The host passes
 * that folder to DesktopHost, whose preference and device id code then works there unchanged.
 * FilesDir runs before a host exists, so it reports failures through its error argument, which
 * must not be null.
 */
#include "platform/host/android/AndroidHost.h"

#include <android/log.h>

#include <utility>

#include <orb/platform/Android.h>

#include "platform/billing/jni/JniSupport.h"

namespace ORB::Platform::Android {
namespace {

using Billing::Jni::LocalFrame;
using Billing::Jni::ReadJavaString;
using Billing::Jni::TakeException;

// logcat keeps about 4 KB of one entry; longer lines go out in pieces of this many bytes.
constexpr std::size_t kMaxEntryBytes = 4000;

int Priority(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return ANDROID_LOG_INFO;
        case LogLevel::Warning:
            return ANDROID_LOG_WARN;
        case LogLevel::Error:
            return ANDROID_LOG_ERROR;
    }
    return ANDROID_LOG_INFO;
}

// The end of a piece: at most kMaxEntryBytes on, never inside a UTF-8 sequence.
std::size_t PieceEnd(const std::string& line, std::size_t from) {
    std::size_t end = from + kMaxEntryBytes;
    // A rest of exactly kMaxEntryBytes is still one piece. Otherwise line[end] starts the next
    // piece, so a three-byte character at offsets 3999 to 4001 moves end from 4000 back to 3999.
    if (end >= line.size()) return line.size();
    while (end > from && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    // In malformed text made only of continuation bytes, end falls back to from; cutting at the
    // full size keeps the loop in Log() advancing.
    return end > from ? end : from + kMaxEntryBytes;
}

}  // namespace

AndroidHost::AndroidHost(std::string filesDir) : DesktopHost(std::move(filesDir)) {}

void AndroidHost::Log(LogLevel level, const std::string& line) {
    const int priority = Priority(level);
    if (line.size() <= kMaxEntryBytes) {
        __android_log_write(priority, kLogTag, line.c_str());
        return;
    }
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = PieceEnd(line, at);
        __android_log_write(priority, kLogTag, line.substr(at, end - at).c_str());
        at = end;
    }
}

std::string AndroidHost::SystemCaFolder() {
    return kSystemCaFolder;
}

std::string FilesDir(JNIEnv* env, jobject context, std::string* error) {
    LocalFrame frame(env, 8);
    if (!frame.ok()) return TakeException(env, error), std::string();
    jclass contextClass = env->GetObjectClass(context);
    jmethodID getFilesDir = env->GetMethodID(contextClass, "getFilesDir", "()Ljava/io/File;");
    if (getFilesDir == nullptr) {
        TakeException(env, error);
        *error = "the context has no getFilesDir(): " + *error;
        return {};
    }
    jobject dir = env->CallObjectMethod(context, getFilesDir);
    std::string why;
    // The exception is taken first, even when dir is null, because JNI forbids most calls while
    // one is pending.
    if (TakeException(env, &why) || dir == nullptr) {
        *error = "Context.getFilesDir() failed: " + (why.empty() ? std::string("null") : why);
        return {};
    }
    jclass fileClass = env->FindClass("java/io/File");
    jmethodID absolutePath = fileClass != nullptr
                                 ? env->GetMethodID(fileClass, "getAbsolutePath", "()Ljava/lang/String;")
                                 : nullptr;
    auto path =
        absolutePath != nullptr ? static_cast<jstring>(env->CallObjectMethod(dir, absolutePath)) : nullptr;
    // One check covers a missing class, a missing method and a throwing call: each null skips the
    // calls after it.
    if (TakeException(env, &why) || path == nullptr) {
        *error = "File.getAbsolutePath() failed: " + why;
        return {};
    }
    std::string text = ReadJavaString(env, path);
    if (text.empty() || text[0] != '/') {
        *error = "Context.getFilesDir() is not an absolute path: \"" + text + "\"";
        return {};
    }
    return text;
}

}  // namespace ORB::Platform::Android
