#pragma once
// The billing library's classes and method ids, resolved once, and the registry that
// routes the SDK's Java callback objects back to their C++ receivers.
#include <jni.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <orb/platform/Billing.h>

#include "platform/billing/jni/JniSupport.h"

namespace ORB::Platform::Billing::Jni {

// Global class references and method ids. Resolved through the activity's class
// loader while a thread that can see the app's classes is inside the bridge: a thread
// attached later only finds system classes with FindClass.
struct Bridge {
    JavaVM* vm = nullptr;

    jclass billingClient = nullptr;  // com.android.billingclient.api.BillingClient
    jmethodID billingClientNewBuilder = nullptr;
    jmethodID startConnection = nullptr;
    jmethodID endConnection = nullptr;
    jmethodID isReady = nullptr;
    jmethodID queryProductDetailsAsync = nullptr;
    jmethodID launchBillingFlow = nullptr;
    jmethodID queryPurchasesAsync = nullptr;
    jmethodID consumeAsync = nullptr;

    jclass clientBuilder = nullptr;
    jmethodID clientBuilderSetListener = nullptr;
    jmethodID clientBuilderEnablePendingPurchases = nullptr;
    jmethodID clientBuilderBuild = nullptr;

    jclass pendingParams = nullptr;
    jmethodID pendingParamsNewBuilder = nullptr;
    jclass pendingParamsBuilder = nullptr;
    jmethodID pendingParamsEnableOneTimeProducts = nullptr;
    jmethodID pendingParamsBuild = nullptr;

    jclass productQuery = nullptr;  // QueryProductDetailsParams
    jmethodID productQueryNewBuilder = nullptr;
    jclass productQueryBuilder = nullptr;
    jmethodID productQuerySetProductList = nullptr;
    jmethodID productQueryBuild = nullptr;
    jclass queryProduct = nullptr;  // QueryProductDetailsParams.Product
    jmethodID queryProductNewBuilder = nullptr;
    jclass queryProductBuilder = nullptr;
    jmethodID queryProductSetProductId = nullptr;
    jmethodID queryProductSetProductType = nullptr;
    jmethodID queryProductBuild = nullptr;

    jclass productQueryResult = nullptr;  // QueryProductDetailsResult
    jmethodID productQueryResultList = nullptr;

    jclass productDetails = nullptr;
    jmethodID productDetailsProductId = nullptr;
    jmethodID productDetailsTitle = nullptr;
    jmethodID productDetailsOneTimeOffer = nullptr;
    jclass oneTimeOffer = nullptr;
    jmethodID oneTimeOfferFormattedPrice = nullptr;
    jmethodID oneTimeOfferCurrencyCode = nullptr;

    jclass flowParams = nullptr;  // BillingFlowParams
    jmethodID flowParamsNewBuilder = nullptr;
    jclass flowParamsBuilder = nullptr;
    jmethodID flowParamsSetProductDetailsParamsList = nullptr;
    jmethodID flowParamsSetObfuscatedAccountId = nullptr;
    jmethodID flowParamsSetObfuscatedProfileId = nullptr;
    jmethodID flowParamsBuild = nullptr;
    jclass flowProduct = nullptr;  // BillingFlowParams.ProductDetailsParams
    jmethodID flowProductNewBuilder = nullptr;
    jclass flowProductBuilder = nullptr;
    jmethodID flowProductSetProductDetails = nullptr;
    jmethodID flowProductBuild = nullptr;

    jclass purchasesQuery = nullptr;  // QueryPurchasesParams
    jmethodID purchasesQueryNewBuilder = nullptr;
    jclass purchasesQueryBuilder = nullptr;
    jmethodID purchasesQuerySetProductType = nullptr;
    jmethodID purchasesQueryBuild = nullptr;

    jclass consumeParams = nullptr;
    jmethodID consumeParamsNewBuilder = nullptr;
    jclass consumeParamsBuilder = nullptr;
    jmethodID consumeParamsSetPurchaseToken = nullptr;
    jmethodID consumeParamsBuild = nullptr;

    jclass billingResult = nullptr;
    jmethodID billingResultCode = nullptr;
    jmethodID billingResultMessage = nullptr;

    jclass purchase = nullptr;
    jmethodID purchaseProducts = nullptr;
    jmethodID purchaseToken = nullptr;
    jmethodID purchaseState = nullptr;
    jmethodID purchaseSignature = nullptr;
    jmethodID purchaseOriginalJson = nullptr;
    jmethodID purchaseOrderId = nullptr;
    jmethodID purchaseAcknowledged = nullptr;
    jmethodID purchaseAccountIdentifiers = nullptr;
    jclass accountIdentifiers = nullptr;
    jmethodID accountIdentifiersAccountId = nullptr;
    jmethodID accountIdentifiersProfileId = nullptr;

    jclass list = nullptr;  // java.util.List
    jmethodID listSize = nullptr;
    jmethodID listGet = nullptr;
    jclass arrayList = nullptr;
    jmethodID arrayListInit = nullptr;
    jmethodID arrayListAdd = nullptr;

    jclass context = nullptr;  // android.content.Context
    jmethodID contextGetSharedPreferences = nullptr;
    jclass activity = nullptr;  // android.app.Activity
    jmethodID activityLocalClassName = nullptr;
    jclass preferences = nullptr;  // android.content.SharedPreferences
    jmethodID preferencesGetString = nullptr;
    jmethodID preferencesEdit = nullptr;
    jclass editor = nullptr;  // SharedPreferences.Editor
    jmethodID editorPutString = nullptr;
    jmethodID editorRemove = nullptr;
    jmethodID editorApply = nullptr;

    jclass callbacks = nullptr;  // com.orb.sdk.billing.BillingCallbacks
    jmethodID callbacksInit = nullptr;
    jclass flowLauncher = nullptr;  // com.orb.sdk.billing.PurchaseFlowLauncher
    jmethodID flowLauncherLaunch = nullptr;
};

// Resolves the bridge on first use and registers the callback natives; later calls
// return the same bridge. nullptr with *error set when something is missing (another
// library version, classes stripped by R8, the SDK's jar not packaged).
const Bridge* LoadBridge(JavaVM* vm, JNIEnv* env, jobject activity, std::string* error);

enum class EventKind {
    SetupFinished,
    ServiceDisconnected,
    PurchasesUpdated,
    ProductDetails,
    PurchasesResponse,
    ConsumeResponse
};

struct JavaEvent {
    EventKind kind;
    jobject billingResult;  // BillingResult, or null for ServiceDisconnected
    jobject payload;        // the listener's second argument, may be null
};

// Tokens carried by BillingCallbacks objects. A one-shot receiver reports exactly once:
// by its Java callback or by Fail() when the Java call never got that far, whichever
// comes first; a late or repeated call finds nothing. A token unknown to the registry
// (receiver gone, registry reset) is dropped.
class CallbackRegistry {
  public:
    using JavaHandler = std::function<void(JNIEnv*, const JavaEvent&)>;
    using FailureHandler = std::function<void(const BillingResult&)>;

    static CallbackRegistry& Instance();

    jlong Add(JavaHandler onJava, FailureHandler onFailure, bool oneShot);
    void Dispatch(JNIEnv* env, jlong token, const JavaEvent& event);
    // Reports result to a one-shot receiver that has not reported yet.
    bool Fail(jlong token, const BillingResult& result);
    void Remove(jlong token);
    std::size_t Size();
    // Forgets every receiver (test isolation).
    void Reset();
};

// Readers of the library's result objects. Each returns false with *error set when a
// Java call threw; the exception is cleared.
bool ReadBillingResult(JNIEnv* env, const Bridge& bridge, jobject result, BillingResult* out);
bool ReadPurchases(JNIEnv* env, const Bridge& bridge, jobject list, std::vector<Purchase>* out,
                   std::string* error);
// Products without a one-time purchase offer are left out: they cannot be bought as "inapp".
bool ReadProducts(JNIEnv* env, const Bridge& bridge, jobject queryResult, std::vector<ProductDetails>* out,
                  std::string* error);

// What LaunchBillingFlow needs of a product read by ReadProducts.
class JniProductHandle : public ProductHandle {
  public:
    JniProductHandle(const Bridge* bridge, SharedRef details)
        : bridge_(bridge), details_(std::move(details)) {}
    const Bridge* bridge() const { return bridge_; }
    jobject details() const { return details_.get(); }

  private:
    const Bridge* bridge_;
    SharedRef details_;  // the library's ProductDetails
};

}  // namespace ORB::Platform::Billing::Jni
