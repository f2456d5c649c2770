#pragma once
// Small JNI helpers of the billing bridge: a JNIEnv for the calling thread, local
// frames, shared global references, exception capture and UTF-16 strings.
#include <jni.h>

#include <memory>
#include <string>

namespace ORB::Platform::Billing::Jni {

// The calling thread's JNIEnv. A thread that is not attached yet is attached for the
// lifetime of this object and detached again afterwards; a thread that was attached
// already (a Java thread, or one inside an outer ScopedEnv) is left as it was.
class ScopedEnv {
  public:
    explicit ScopedEnv(JavaVM* vm);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    JNIEnv* get() const { return env_; }
    JNIEnv* operator->() const { return env_; }
    explicit operator bool() const { return env_ != nullptr; }

  private:
    JavaVM* vm_;
    JNIEnv* env_ = nullptr;
    bool attached_ = false;
};

// Every local reference made while this lives is freed when it goes out of scope.
class LocalFrame {
  public:
    LocalFrame(JNIEnv* env, jint capacity);
    ~LocalFrame();
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    bool ok() const { return ok_; }

  private:
    JNIEnv* env_;
    bool ok_;
};

// A global reference shared by C++ owners; the last owner deletes it from whatever
// thread it is on.
using SharedRef = std::shared_ptr<_jobject>;
SharedRef MakeShared(JavaVM* vm, JNIEnv* env, jobject local);

// When a Java exception is pending: clears it and returns true with its text
// (Throwable.toString(), "java.lang.IllegalStateException: why").
bool TakeException(JNIEnv* env, std::string* text);

// UTF-8 -> java.lang.String through UTF-16. nullptr (with an exception pending) on failure.
jstring NewJavaString(JNIEnv* env, const std::string& utf8);
// java.lang.String -> UTF-8 through UTF-16; a null reference reads as "".
std::string ReadJavaString(JNIEnv* env, jstring text);

}  // namespace ORB::Platform::Billing::Jni
