/*
 * Carries Java billing callbacks and objects over to C++ through JNI. LoadBridge resolves the Java
 * classes and methods once per process and registers the native callbacks; the readers then use
 * those ids to copy billing results, purchases and products into plain C++ structs. A callback
 * finds its C++ receiver by a number: Add hands out a token, Java passes it back with each native
 * call, and Dispatch looks up the receiver and runs it. The bridge and the table of receivers are
 * process-wide, each behind a mutex of its own, and receivers run with the table unlocked.
 */
#include "platform/billing/jni/Bridge.h"

#include <map>
#include <memory>
#include <mutex>

#include <orb/platform/Log.h>

namespace ORB::Platform::Billing::Jni {
namespace {

// Pieces of JNI signatures, joined by literal concatenation: "(JL" ORB_API "BillingResult;)V"
// becomes "(JLcom/android/billingclient/api/BillingResult;)V", a long and an object, returning
// void. ORB_API is a bare package prefix that needs an L before it and a class name and semicolon
// after it; the other two are complete types.
#define ORB_API "com/android/billingclient/api/"
#define ORB_STR "Ljava/lang/String;"
#define ORB_LIST "Ljava/util/List;"

// --- natives called by com.orb.sdk.billing.BillingCallbacks ---------------------------

void Deliver(JNIEnv* env, jlong token, EventKind kind, jobject result, jobject payload) {
    // result and payload are local references of the Java call in progress, so a handler that
    // needs them after it returns has to make global references.
    CallbackRegistry::Instance().Dispatch(env, token, JavaEvent{kind, result, payload});
}

void JNICALL NativeSetupFinished(JNIEnv* env, jclass, jlong token, jobject result) {
    Deliver(env, token, EventKind::SetupFinished, result, nullptr);
}
void JNICALL NativeServiceDisconnected(JNIEnv* env, jclass, jlong token) {
    Deliver(env, token, EventKind::ServiceDisconnected, nullptr, nullptr);
}
void JNICALL NativePurchasesUpdated(JNIEnv* env, jclass, jlong token, jobject result, jobject purchases) {
    Deliver(env, token, EventKind::PurchasesUpdated, result, purchases);
}
void JNICALL NativeProductDetails(JNIEnv* env, jclass, jlong token, jobject result, jobject queryResult) {
    Deliver(env, token, EventKind::ProductDetails, result, queryResult);
}
void JNICALL NativePurchasesResponse(JNIEnv* env, jclass, jlong token, jobject result, jobject purchases) {
    Deliver(env, token, EventKind::PurchasesResponse, result, purchases);
}
// Two different tokens meet here: token is the registry key, purchaseToken the Java string passed
// on as the payload.
void JNICALL NativeConsumeResponse(JNIEnv* env, jclass, jlong token, jobject result, jstring purchaseToken) {
    Deliver(env, token, EventKind::ConsumeResponse, result, purchaseToken);
}

// Each name and signature must match a static native method of the Java class exactly, or
// RegisterNatives refuses the table. The VM can't check the function pointers against the
// signatures, so a changed parameter list has to be changed in both places here as well as in
// Java.
JNINativeMethod kNatives[] = {
    {const_cast<char*>("nativeSetupFinished"), const_cast<char*>("(JL" ORB_API "BillingResult;)V"),
     reinterpret_cast<void*>(&NativeSetupFinished)},
    {const_cast<char*>("nativeServiceDisconnected"), const_cast<char*>("(J)V"),
     reinterpret_cast<void*>(&NativeServiceDisconnected)},
    {const_cast<char*>("nativePurchasesUpdated"),
     const_cast<char*>("(JL" ORB_API "BillingResult;" ORB_LIST ")V"),
     reinterpret_cast<void*>(&NativePurchasesUpdated)},
    {const_cast<char*>("nativeProductDetails"),
     const_cast<char*>("(JL" ORB_API "BillingResult;L" ORB_API "QueryProductDetailsResult;)V"),
     reinterpret_cast<void*>(&NativeProductDetails)},
    {const_cast<char*>("nativePurchasesResponse"),
     const_cast<char*>("(JL" ORB_API "BillingResult;" ORB_LIST ")V"),
     reinterpret_cast<void*>(&NativePurchasesResponse)},
    {const_cast<char*>("nativeConsumeResponse"),
     const_cast<char*>("(JL" ORB_API "BillingResult;" ORB_STR ")V"),
     reinterpret_cast<void*>(&NativeConsumeResponse)},
};

// Resolves every class and method into bridge; false with *error on the first gap.
bool Resolve(JNIEnv* env, jobject activity, Bridge* bridge, std::string* error) {
    // The class loop below deletes its two references per round, so the number of live local
    // references does not grow with the list of classes.
    LocalFrame frame(env, 16);
    if (!frame.ok()) return TakeException(env, error), false;
    jclass activityClass = env->GetObjectClass(activity);
    // Application classes are looked up through the activity's loader because FindClass, on a
    // thread attached from native code, searches the system loader, which does not know them.
    // FindClass is enough for ClassLoader itself, a platform class.
    jmethodID getClassLoader = env->GetMethodID(activityClass, "getClassLoader", "()Ljava/lang/ClassLoader;");
    if (getClassLoader == nullptr) {
        TakeException(env, error);
        *error = "the activity has no getClassLoader(): " + *error;
        return false;
    }
    jobject loader = env->CallObjectMethod(activity, getClassLoader);
    jclass loaderClass = nullptr;
    jmethodID loadClass = nullptr;
    // Each lookup runs only if the one before it succeeded, since JNI forbids such calls while an
    // exception is pending. Any failure leaves loadClass null, so the single check below covers
    // the whole chain.
    if (!env->ExceptionCheck()) loaderClass = env->FindClass("java/lang/ClassLoader");
    if (loaderClass != nullptr) {
        loadClass = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    }
    if (TakeException(env, error) || loader == nullptr || loadClass == nullptr) {
        *error = "the activity's class loader is not available: " + *error;
        return false;
    }
    for (JavaClass* entry : bridge->classes) {
        // If the string can't be made, the call is skipped and found stays null, which ends in the
        // same error as a class that is missing.
        jstring name = NewJavaString(env, entry->name());
        jobject found = name != nullptr ? env->CallObjectMethod(loader, loadClass, name) : nullptr;
        std::string why;
        if (TakeException(env, &why) || found == nullptr) {
            *error = std::string("class ") + entry->name() + " not found: " + why;
            return false;
        }
        // The global reference outlives this call and also keeps the class loaded, without which
        // the method ids taken from it would become invalid.
        entry->Set(static_cast<jclass>(env->NewGlobalRef(found)));
        env->DeleteLocalRef(found);
        env->DeleteLocalRef(name);
    }
    // Runs after the class loop because owner() has to give a class that is already resolved.
    for (JavaMethod* entry : bridge->methods) {
        const jclass owner = entry->owner();
        jmethodID id = entry->isStatic() ? env->GetStaticMethodID(owner, entry->name(), entry->signature())
                                         : env->GetMethodID(owner, entry->name(), entry->signature());
        std::string why;
        if (TakeException(env, &why) || id == nullptr) {
            *error = std::string("method ") + entry->name() + entry->signature() + " not found: " + why;
            return false;
        }
        entry->Set(id);
    }
    // Comes last, so the natives are bound only once every class and method has been found.
    if (env->RegisterNatives(bridge->callbacks, kNatives, sizeof(kNatives) / sizeof(kNatives[0])) != JNI_OK) {
        TakeException(env, error);
        *error = "natives of com.orb.sdk.billing.BillingCallbacks not registered: " + *error;
        return false;
    }
    return true;
}

// Undoes a Resolve that stopped halfway: entries it did not reach are still null and are skipped.
// Method ids are not references and need no release.
void ReleaseClasses(JNIEnv* env, Bridge* bridge) {
    for (JavaClass* entry : bridge->classes) {
        if (*entry != nullptr) env->DeleteGlobalRef(*entry);
        entry->Set(nullptr);
    }
}

// Guards gBridge and is held through the whole of Resolve, so two threads that load at the same
// time end up with one bridge.
std::mutex gLoadMutex;
Bridge* gBridge = nullptr;  // lives as long as the process: the JavaVM cannot be unloaded

}  // namespace

// Returns the shared bridge, or nullptr with *error set. The activity is used just until a load
// succeeds; later calls ignore it. A failed load is not remembered, so the next call tries again
// from the start.
const Bridge* LoadBridge(JavaVM* vm, JNIEnv* env, jobject activity, std::string* error) {
    std::lock_guard<std::mutex> lock(gLoadMutex);
    if (gBridge != nullptr) {
        // Class references and method ids are valid only in the VM that issued them.
        if (gBridge->vm != vm) {
            *error = "the billing bridge is bound to another JavaVM";
            return nullptr;
        }
        return gBridge;
    }
    auto bridge = std::make_unique<Bridge>();
    bridge->vm = vm;
    if (!Resolve(env, activity, bridge.get(), error)) {
        // Must run while the bridge still exists, since its list of classes is the way to the
        // global references.
        ReleaseClasses(env, bridge.get());
        return nullptr;
    }
    gBridge = bridge.release();
    return gBridge;
}

// --- registry ----------------------------------------------------------------------------

namespace {

// Held by shared_ptr so that a handler already running survives the removal of its entry.
struct Registration {
    CallbackRegistry::JavaHandler onJava;
    CallbackRegistry::FailureHandler onFailure;
    bool oneShot;
};

// Tokens count up from 1 and are not reused, even after Reset(), so 0 is never issued and a late
// callback with an old token can't reach a newer receiver.
struct RegistryState {
    std::mutex mutex;
    jlong next = 1;
    std::map<jlong, std::shared_ptr<Registration>> entries;
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

}  // namespace

CallbackRegistry& CallbackRegistry::Instance() {
    static CallbackRegistry registry;
    return registry;
}

// The returned token has to reach the Java side, which sends it back with the event. A one-shot
// entry goes away with its first event; others stay until Fail(), Remove() or Reset().
jlong CallbackRegistry::Add(JavaHandler onJava, FailureHandler onFailure, bool oneShot) {
    auto entry =
        std::make_shared<Registration>(Registration{std::move(onJava), std::move(onFailure), oneShot});
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const jlong token = state.next++;
    state.entries.emplace(token, std::move(entry));
    return token;
}

// Events with an unknown token are dropped silently, which is the normal end of a callback that
// arrives after Remove() or after its one-shot entry was used.
void CallbackRegistry::Dispatch(JNIEnv* env, jlong token, const JavaEvent& event) {
    std::shared_ptr<Registration> entry;
    {
        RegistryState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.entries.find(token);
        if (it == state.entries.end()) return;
        entry = it->second;
        // Erased before the handler runs, under the same lock as the lookup. If an answer and a
        // Fail() race for one-shot token 7, whichever locks first takes the entry and the other
        // finds nothing, so the receiver hears one outcome.
        if (entry->oneShot) state.entries.erase(it);
    }
    // Nothing may unwind into the Java frames below, and no exception is left pending.
    try {
        entry->onJava(env, event);
    } catch (const std::exception& e) {
        Log::Error(std::string("billing listener threw: ") + e.what());
    } catch (...) {
        Log::Error("billing listener threw");
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// Ends a registration from the C++ side, one-shot or not. False means the token was already used
// up or removed; true means this call took the entry, even if it has no failure handler to tell.
bool CallbackRegistry::Fail(jlong token, const BillingResult& result) {
    std::shared_ptr<Registration> entry;
    {
        RegistryState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.entries.find(token);
        if (it == state.entries.end()) return false;
        entry = it->second;
        state.entries.erase(it);
    }
    if (entry->onFailure) entry->onFailure(result);
    return true;
}

// Does not wait: a Dispatch() that has already copied the entry still runs its handler, possibly
// after this returns. An unknown token is ignored.
void CallbackRegistry::Remove(jlong token) {
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.entries.erase(token);
}

std::size_t CallbackRegistry::Size() {
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.entries.size();
}

// Drops all receivers without calling either of their handlers.
void CallbackRegistry::Reset() {
    std::map<jlong, std::shared_ptr<Registration>> dropped;
    RegistryState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        dropped.swap(state.entries);
    }
    // Receivers are destroyed outside the lock: their destructors may reach the registry.
}

// --- readers -------------------------------------------------------------------------------

namespace {

// An exception gives an empty string and stays pending, so callers must check for one after each
// call to tell failure from empty text. The reference is deleted here to keep loops within their
// local frame.
std::string StringCall(JNIEnv* env, jobject target, jmethodID method) {
    auto value = static_cast<jstring>(env->CallObjectMethod(target, method));
    if (env->ExceptionCheck()) return {};
    std::string text = ReadJavaString(env, value);
    if (value != nullptr) env->DeleteLocalRef(value);
    return text;
}

// Reads one Purchase; stops at the first call that throws (the exception stays
// pending for the caller to take).
bool ReadPurchase(JNIEnv* env, const Bridge& b, jobject item, Purchase* out) {
    // On false, *out may be partly filled and must be discarded, as ReadPurchases does.
    jobject products = env->CallObjectMethod(item, b.purchaseProducts);
    if (env->ExceptionCheck()) return false;
    if (products != nullptr) {
        const jint count = env->CallIntMethod(products, b.listSize);
        if (env->ExceptionCheck()) return false;
        for (jint i = 0; i < count; ++i) {
            auto id = static_cast<jstring>(env->CallObjectMethod(products, b.listGet, i));
            if (env->ExceptionCheck()) return false;
            out->products.push_back(ReadJavaString(env, id));
            if (id != nullptr) env->DeleteLocalRef(id);
        }
    }
    // Pairs each getter with the field it fills, so all four strings pass through the same
    // exception check.
    const struct {
        jmethodID method;
        std::string Purchase::*field;
    } texts[] = {
        {b.purchaseToken, &Purchase::purchaseToken},
        {b.purchaseSignature, &Purchase::signature},
        {b.purchaseOriginalJson, &Purchase::originalJson},
        {b.purchaseOrderId, &Purchase::orderId},
    };
    for (const auto& text : texts) {
        out->*text.field = StringCall(env, item, text.method);
        if (env->ExceptionCheck()) return false;
    }
    const jint state = env->CallIntMethod(item, b.purchaseState);
    if (env->ExceptionCheck()) return false;
    // Mapped value by value rather than cast, so a number other than 1 or 2, say 7, becomes
    // UNSPECIFIED_STATE.
    out->purchaseState = state == 1   ? PurchaseState::PURCHASED
                         : state == 2 ? PurchaseState::PENDING
                                      : PurchaseState::UNSPECIFIED_STATE;
    out->acknowledged = env->CallBooleanMethod(item, b.purchaseAcknowledged) == JNI_TRUE;
    if (env->ExceptionCheck()) return false;
    jobject ids = env->CallObjectMethod(item, b.purchaseAccountIdentifiers);
    if (env->ExceptionCheck()) return false;
    // Account identifiers are optional; without them both ids keep their default.
    if (ids != nullptr) {
        out->obfuscatedAccountId = StringCall(env, ids, b.accountIdentifiersAccountId);
        if (env->ExceptionCheck()) return false;
        out->obfuscatedProfileId = StringCall(env, ids, b.accountIdentifiersProfileId);
    }
    return !env->ExceptionCheck();
}

}  // namespace

// Fills *out on every path. The return value tells whether the result could be read, not whether
// billing succeeded: a readable USER_CANCELED gives true, while false comes with an ERROR made up
// here.
bool ReadBillingResult(JNIEnv* env, const Bridge& b, jobject result, BillingResult* out) {
    if (result == nullptr) {
        *out = BillingResult{static_cast<int>(ResponseCode::ERROR), "the billing library answered no result"};
        return false;
    }
    const jint code = env->CallIntMethod(result, b.billingResultCode);
    std::string why;
    if (TakeException(env, &why)) {
        *out = BillingResult{static_cast<int>(ResponseCode::ERROR), why};
        return false;
    }
    std::string message = StringCall(env, result, b.billingResultMessage);
    if (TakeException(env, &why)) {
        *out = BillingResult{static_cast<int>(ResponseCode::ERROR), why};
        return false;
    }
    *out = BillingResult{code, std::move(message)};
    return true;
}

bool ReadPurchases(JNIEnv* env, const Bridge& b, jobject list, std::vector<Purchase>* out,
                   std::string* error) {
    if (list == nullptr) return true;  // the library passes null for "no purchases"
    const jint count = env->CallIntMethod(list, b.listSize);
    if (TakeException(env, error)) return false;
    // Purchases are appended as they are read. If the second of three throws, the first stays in
    // *out and the call returns false.
    for (jint i = 0; i < count; ++i) {
        // A frame per item releases the references ReadPurchase leaves behind, so a long list
        // can't use up the local reference table.
        LocalFrame frame(env, 16);
        if (!frame.ok()) return TakeException(env, error), false;
        jobject item = env->CallObjectMethod(list, b.listGet, i);
        if (TakeException(env, error)) return false;
        if (item == nullptr) continue;
        Purchase purchase;
        if (!ReadPurchase(env, b, item, &purchase)) return TakeException(env, error), false;
        out->push_back(std::move(purchase));
    }
    return true;
}

bool ReadProducts(JNIEnv* env, const Bridge& b, jobject queryResult, std::vector<ProductDetails>* out,
                  std::string* error) {
    if (queryResult == nullptr) return true;
    // This frame holds the list itself; each product gets an inner frame of its own in the loop.
    LocalFrame outer(env, 4);
    if (!outer.ok()) return TakeException(env, error), false;
    jobject list = env->CallObjectMethod(queryResult, b.productQueryResultList);
    if (TakeException(env, error)) return false;
    if (list == nullptr) return true;
    const jint count = env->CallIntMethod(list, b.listSize);
    if (TakeException(env, error)) return false;
    for (jint i = 0; i < count; ++i) {
        LocalFrame frame(env, 16);
        if (!frame.ok()) return TakeException(env, error), false;
        jobject item = env->CallObjectMethod(list, b.listGet, i);
        if (TakeException(env, error)) return false;
        if (item == nullptr) continue;
        ProductDetails product;
        product.productId = StringCall(env, item, b.productDetailsProductId);
        if (TakeException(env, error)) return false;
        product.title = StringCall(env, item, b.productDetailsTitle);
        if (TakeException(env, error)) return false;
        jobject offer = env->CallObjectMethod(item, b.productDetailsOneTimeOffer);
        if (TakeException(env, error)) return false;
        // A product without a one-time offer has no price to read here, so it is left out of *out
        // and is not an error.
        if (offer == nullptr) continue;
        product.formattedPrice = StringCall(env, offer, b.oneTimeOfferFormattedPrice);
        if (TakeException(env, error)) return false;
        product.priceCurrencyCode = StringCall(env, offer, b.oneTimeOfferCurrencyCode);
        if (TakeException(env, error)) return false;
        // item is a local reference that ends with this round's frame, so the handle needs a
        // shared reference that lasts longer.
        SharedRef details = MakeShared(b.vm, env, item);
        if (details == nullptr) {
            // The reference can fail without a Java exception, in which case *error would
            // otherwise stay without a reason.
            if (!TakeException(env, error)) *error = "out of global references";
            return false;
        }
        // The handle is given the address of the bridge, so b must outlive it; the one from
        // LoadBridge does, as it is not freed once loaded.
        product.handle = std::make_shared<JniProductHandle>(&b, std::move(details));
        out->push_back(std::move(product));
    }
    return true;
}

}  // namespace ORB::Platform::Billing::Jni
