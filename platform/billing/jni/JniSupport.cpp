/*
 * Gives native code a usable JNIEnv on whichever thread it runs, and builds local frames, shared
 * global references, exception capture and string conversion around it. The deleter made by
 * MakeShared opens its own ScopedEnv, because the last owner may let go on a thread Java has never
 * seen. That deleter keeps the JavaVM pointer, so the VM must outlive each SharedRef. Strings
 * cross in both directions through the UTF-16 converters.
 */
#include "platform/billing/jni/JniSupport.h"

#include <vector>

#include "platform/billing/jni/Utf16.h"

namespace ORB::Platform::Billing::Jni {

ScopedEnv::ScopedEnv(JavaVM* vm) : vm_(vm) {
    if (vm_ == nullptr) return;
    void* env = nullptr;
    const jint state = vm_->GetEnv(&env, JNI_VERSION_1_6);
    if (state == JNI_OK) {
        env_ = static_cast<JNIEnv*>(env);
        return;
    }
    // Attaching only cures a detached thread; after any other failure env_ stays null, which
    // callers detect through operator bool.
    if (state != JNI_EDETACHED) return;
    char name[] = "orb-billing";
    JavaVMAttachArgs args{JNI_VERSION_1_6, name, nullptr};
    JNIEnv* attachedEnv = nullptr;
#if defined(__ANDROID__)
    // Android's jni.h declares this parameter as JNIEnv**, the desktop JDK's as void**.
    const jint rc = vm_->AttachCurrentThread(&attachedEnv, &args);
#else
    const jint rc = vm_->AttachCurrentThread(reinterpret_cast<void**>(&attachedEnv), &args);
#endif
    if (rc == JNI_OK) {
        env_ = attachedEnv;
        attached_ = true;
    }
}

ScopedEnv::~ScopedEnv() {
    // An inner ScopedEnv finds the thread attached and leaves attached_ false, so the outer one's
    // env stays valid.
    if (attached_) vm_->DetachCurrentThread();
}

LocalFrame::LocalFrame(JNIEnv* env, jint capacity)
    : env_(env), ok_(env->PushLocalFrame(capacity) == JNI_OK) {}

LocalFrame::~LocalFrame() {
    // Popping after a failed push would discard a frame belonging to the caller.
    if (ok_) env_->PopLocalFrame(nullptr);
}

SharedRef MakeShared(JavaVM* vm, JNIEnv* env, jobject local) {
    if (local == nullptr) return nullptr;
    jobject global = env->NewGlobalRef(local);
    if (global == nullptr) return nullptr;
    return SharedRef(global, [vm](jobject ref) {
        ScopedEnv scoped(vm);
        if (scoped) scoped->DeleteGlobalRef(ref);
    });
}

bool TakeException(JNIEnv* env, std::string* text) {
    if (!env->ExceptionCheck()) return false;
    jthrowable thrown = env->ExceptionOccurred();
    // The exception must be cleared before the lookups below, since most JNI functions may not be
    // called while one is pending.
    env->ExceptionClear();
    std::string message = "Java exception";
    if (thrown != nullptr) {
        jclass throwable = env->FindClass("java/lang/Throwable");
        jmethodID toString =
            throwable != nullptr ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
        if (toString != nullptr) {
            auto described = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
            } else if (described != nullptr) {
                message = ReadJavaString(env, described);
                env->DeleteLocalRef(described);
            }
        } else {
            // A failed FindClass or GetMethodID raises an exception of its own, which would
            // otherwise outlive this call; the generic message is kept.
            env->ExceptionClear();
        }
        if (throwable != nullptr) env->DeleteLocalRef(throwable);
        env->DeleteLocalRef(thrown);
    }
    if (text != nullptr) *text = message;
    return true;
}

jstring NewJavaString(JNIEnv* env, const std::string& utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is a UTF-16 unit");
    // The length is passed explicitly, so a NUL character inside the text does not cut it short.
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

std::string ReadJavaString(JNIEnv* env, jstring text) {
    if (text == nullptr) return {};
    const jsize length = env->GetStringLength(text);
    if (length <= 0) return {};
    std::vector<jchar> units(static_cast<std::size_t>(length));
    // GetStringRegion copies without pinning, so no release call can be forgotten.
    env->GetStringRegion(text, 0, length, units.data());
    if (env->ExceptionCheck()) return {};
    return Utf16ToUtf8(reinterpret_cast<const char16_t*>(units.data()), units.size());
}

}  // namespace ORB::Platform::Billing::Jni
