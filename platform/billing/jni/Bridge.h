/*
 * Declares, as data, the Java classes and methods that the C++ side calls, plus the token table
 * through which Java calls back. Constructing a Bridge only fills two vectors with pointers to its
 * own members; LoadBridge() then walks these and stores the resolved references and ids, after
 * which callers pass the members straight to JNI functions. In the other direction a receiver is
 * added to CallbackRegistry, its token travels inside a Java callback object, and the event that
 * comes back with that token is handed to the receiver. The readers at the end turn the Java
 * objects of such an event into the plain C++ structs of the public API.
 */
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

// One class the bridge uses, by its binary name (as ClassLoader.loadClass wants it);
// LoadBridge() resolves it to a global reference. It registers itself with its bridge,
// so each class is written once, where it is declared.
class JavaClass {
  public:
    // Stores its own address in the list, so the object must stay where it was constructed. The
    // name is kept as a pointer and not copied, which suits the string literals used below.
    JavaClass(std::vector<JavaClass*>& all, const char* name) : name_(name) { all.push_back(this); }
    // A copy would not be in the list, so resolving the bridge would never fill it in; with
    // copying deleted, a helper that takes a class by value fails to compile.
    JavaClass(const JavaClass&) = delete;
    JavaClass& operator=(const JavaClass&) = delete;

    // Lets a member stand where JNI expects a jclass, as in NewObject(b.callbacks,
    // b.callbacksInit, token). It yields null until Set() has run.
    operator jclass() const { return ref_; }
    const char* name() const { return name_; }
    // Keeps the reference exactly as given, without making a global one from it or releasing an
    // earlier one. A local reference stored here would dangle once the native call that owns it
    // returns.
    void Set(jclass ref) { ref_ = ref; }

  private:
    const char* name_;
    jclass ref_ = nullptr;
};

// One method of such a class, by name and JNI signature; registers itself the same way.
class JavaMethod {
  public:
    // The owner is held by reference, so in Bridge a class has to be declared above its methods
    // and live as long as they do. The signature must match the Java declaration exactly, return
    // type included, since JNI looks methods up by both.
    JavaMethod(std::vector<JavaMethod*>& all, const JavaClass& owner, const char* name, const char* signature,
               bool isStatic = false)
        : owner_(owner), name_(name), signature_(signature), static_(isStatic) {
        all.push_back(this);
    }
    JavaMethod(const JavaMethod&) = delete;
    JavaMethod& operator=(const JavaMethod&) = delete;

    // Converts implicitly for the named jmethodID parameter of the Call...Method functions. The
    // caller still picks the function that fits the return type: CallObjectMethod for an L
    // signature, CallBooleanMethod for Z, CallVoidMethod for V.
    operator jmethodID() const { return id_; }
    const JavaClass& owner() const { return owner_; }
    const char* name() const { return name_; }
    const char* signature() const { return signature_; }
    // JNI has separate lookups for static and instance methods, and each fails for a method of the
    // other sort, so this flag has to agree with the Java declaration.
    bool isStatic() const { return static_; }
    void Set(jmethodID id) { id_ = id; }

  private:
    const JavaClass& owner_;
    const char* name_;
    const char* signature_;
    bool static_;
    jmethodID id_ = nullptr;
};

// These are pieces for literal concatenation. ORB_API is only a package prefix, so "L" ORB_API
// "BillingResult;" becomes "Lcom/android/billingclient/api/BillingResult;", and the L and the
// semicolon have to be written at each use. ORB_STR and ORB_LIST are complete type descriptors and
// take neither.
#define ORB_API "com/android/billingclient/api/"
#define ORB_STR "Ljava/lang/String;"
#define ORB_LIST "Ljava/util/List;"

// The library's classes and methods the bridge calls, resolved once through the
// activity's class loader while a thread that can see the app's classes is inside the
// bridge: a thread attached later only finds system classes with FindClass.
struct Bridge {
    // Names the last constructor argument of JavaMethod, so that a static method stands out in the
    // table below.
    static constexpr bool kStatic = true;

    Bridge() = default;
    // The two vectors hold addresses of this object's own members. A copied vector would still
    // point into the source object, so a bridge can be neither copied nor moved.
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Callers build their ScopedEnv from this, because a JNIEnv belongs to a single thread while
    // the JavaVM is shared by them all.
    JavaVM* vm = nullptr;
    // Every class and method below, in the order they are declared (filled by their
    // constructors; LoadBridge() walks them).
    std::vector<JavaClass*> classes;
    // Both vectors have to stay above the classes and methods. Members are initialized in
    // declaration order, and each constructor below pushes into one of them, which must already
    // exist by then.
    std::vector<JavaMethod*> methods;

    // Class names take dots, with a $ before a nested class, while the signatures take slashes.
    // The same type is therefore spelled in two ways in this table.
    JavaClass billingClient{classes, "com.android.billingclient.api.BillingClient"};
    // The signature takes an android.content.Context, and the activity is passed for it, since
    // Activity is a subclass. The result is the nested Builder, which has its own entry because
    // its methods must be looked up on that class.
    JavaMethod billingClientNewBuilder{methods, billingClient, "newBuilder",
                                       "(Landroid/content/Context;)L" ORB_API "BillingClient$Builder;",
                                       kStatic};
    JavaMethod startConnection{methods, billingClient, "startConnection",
                               "(L" ORB_API "BillingClientStateListener;)V"};
    JavaMethod endConnection{methods, billingClient, "endConnection", "()V"};
    JavaMethod isReady{methods, billingClient, "isReady", "()Z"};
    JavaMethod queryProductDetailsAsync{methods, billingClient, "queryProductDetailsAsync",
                                        "(L" ORB_API "QueryProductDetailsParams;L" ORB_API
                                        "ProductDetailsResponseListener;)V"};
    // Called from Java (PurchaseFlowLauncher, on the UI thread); resolved here so that a
    // library without it fails at load, not at the first purchase.
    JavaMethod launchBillingFlow{methods, billingClient, "launchBillingFlow",
                                 "(Landroid/app/Activity;L" ORB_API "BillingFlowParams;)L" ORB_API
                                 "BillingResult;"};
    JavaMethod queryPurchasesAsync{methods, billingClient, "queryPurchasesAsync",
                                   "(L" ORB_API "QueryPurchasesParams;L" ORB_API
                                   "PurchasesResponseListener;)V"};
    JavaMethod consumeAsync{methods, billingClient, "consumeAsync",
                            "(L" ORB_API "ConsumeParams;L" ORB_API "ConsumeResponseListener;)V"};

    JavaClass clientBuilder{classes, "com.android.billingclient.api.BillingClient$Builder"};
    // The builder methods return a builder. Callers carry on with the returned object and treat
    // null as a failure, so the return type in these signatures matters as much as the arguments.
    JavaMethod clientBuilderSetListener{methods, clientBuilder, "setListener",
                                        "(L" ORB_API "PurchasesUpdatedListener;)L" ORB_API
                                        "BillingClient$Builder;"};
    JavaMethod clientBuilderEnablePendingPurchases{methods, clientBuilder, "enablePendingPurchases",
                                                   "(L" ORB_API "PendingPurchasesParams;)L" ORB_API
                                                   "BillingClient$Builder;"};
    JavaMethod clientBuilderBuild{methods, clientBuilder, "build", "()L" ORB_API "BillingClient;"};

    // The pending purchase settings are an object with a builder of its own, which has to be built
    // before enablePendingPurchases can take it.
    JavaClass pendingParams{classes, "com.android.billingclient.api.PendingPurchasesParams"};
    JavaMethod pendingParamsNewBuilder{methods, pendingParams, "newBuilder",
                                       "()L" ORB_API "PendingPurchasesParams$Builder;", kStatic};
    JavaClass pendingParamsBuilder{classes, "com.android.billingclient.api.PendingPurchasesParams$Builder"};
    JavaMethod pendingParamsEnableOneTimeProducts{methods, pendingParamsBuilder, "enableOneTimeProducts",
                                                  "()L" ORB_API "PendingPurchasesParams$Builder;"};
    JavaMethod pendingParamsBuild{methods, pendingParamsBuilder, "build",
                                  "()L" ORB_API "PendingPurchasesParams;"};

    JavaClass productQuery{classes, "com.android.billingclient.api.QueryProductDetailsParams"};
    JavaMethod productQueryNewBuilder{methods, productQuery, "newBuilder",
                                      "()L" ORB_API "QueryProductDetailsParams$Builder;", kStatic};
    JavaClass productQueryBuilder{classes, "com.android.billingclient.api.QueryProductDetailsParams$Builder"};
    JavaMethod productQuerySetProductList{methods, productQueryBuilder, "setProductList",
                                          "(" ORB_LIST ")L" ORB_API "QueryProductDetailsParams$Builder;"};
    JavaMethod productQueryBuild{methods, productQueryBuilder, "build",
                                 "()L" ORB_API "QueryProductDetailsParams;"};
    // Nested two levels deep: each product id needs its own Product, made by Product$Builder, and
    // the list of these goes into the outer query builder through setProductList.
    JavaClass queryProduct{classes, "com.android.billingclient.api.QueryProductDetailsParams$Product"};
    JavaMethod queryProductNewBuilder{methods, queryProduct, "newBuilder",
                                      "()L" ORB_API "QueryProductDetailsParams$Product$Builder;", kStatic};
    JavaClass queryProductBuilder{classes,
                                  "com.android.billingclient.api.QueryProductDetailsParams$Product$Builder"};
    JavaMethod queryProductSetProductId{methods, queryProductBuilder, "setProductId",
                                        "(" ORB_STR ")L" ORB_API
                                        "QueryProductDetailsParams$Product$Builder;"};
    JavaMethod queryProductSetProductType{methods, queryProductBuilder, "setProductType",
                                          "(" ORB_STR ")L" ORB_API
                                          "QueryProductDetailsParams$Product$Builder;"};
    JavaMethod queryProductBuild{methods, queryProductBuilder, "build",
                                 "()L" ORB_API "QueryProductDetailsParams$Product;"};

    // The products arrive wrapped in this result object and not as a bare java.util.List, so
    // ReadProducts has to fetch the list from it first. Purchases differ: ReadPurchases is handed
    // a list directly.
    JavaClass productQueryResult{classes, "com.android.billingclient.api.QueryProductDetailsResult"};
    JavaMethod productQueryResultList{methods, productQueryResult, "getProductDetailsList", "()" ORB_LIST};

    JavaClass productDetails{classes, "com.android.billingclient.api.ProductDetails"};
    JavaMethod productDetailsProductId{methods, productDetails, "getProductId", "()" ORB_STR};
    JavaMethod productDetailsTitle{methods, productDetails, "getTitle", "()" ORB_STR};
    JavaMethod productDetailsOneTimeOffer{methods, productDetails, "getOneTimePurchaseOfferDetails",
                                          "()L" ORB_API "ProductDetails$OneTimePurchaseOfferDetails;"};
    JavaClass oneTimeOffer{classes,
                           "com.android.billingclient.api.ProductDetails$OneTimePurchaseOfferDetails"};
    JavaMethod oneTimeOfferFormattedPrice{methods, oneTimeOffer, "getFormattedPrice", "()" ORB_STR};
    JavaMethod oneTimeOfferCurrencyCode{methods, oneTimeOffer, "getPriceCurrencyCode", "()" ORB_STR};

    JavaClass flowParams{classes, "com.android.billingclient.api.BillingFlowParams"};
    JavaMethod flowParamsNewBuilder{methods, flowParams, "newBuilder",
                                    "()L" ORB_API "BillingFlowParams$Builder;", kStatic};
    JavaClass flowParamsBuilder{classes, "com.android.billingclient.api.BillingFlowParams$Builder"};
    JavaMethod flowParamsSetProductDetailsParamsList{methods, flowParamsBuilder,
                                                     "setProductDetailsParamsList",
                                                     "(" ORB_LIST ")L" ORB_API "BillingFlowParams$Builder;"};
    // The two id setters are called only for ids that are not empty, so a flow may be built with
    // both, one or neither of them.
    JavaMethod flowParamsSetObfuscatedAccountId{methods, flowParamsBuilder, "setObfuscatedAccountId",
                                                "(" ORB_STR ")L" ORB_API "BillingFlowParams$Builder;"};
    JavaMethod flowParamsSetObfuscatedProfileId{methods, flowParamsBuilder, "setObfuscatedProfileId",
                                                "(" ORB_STR ")L" ORB_API "BillingFlowParams$Builder;"};
    JavaMethod flowParamsBuild{methods, flowParamsBuilder, "build", "()L" ORB_API "BillingFlowParams;"};
    // Wraps one ProductDetails for the purchase flow. It is another type than the Product used for
    // queries, although both are collected in an ArrayList before they go to their outer builder.
    JavaClass flowProduct{classes, "com.android.billingclient.api.BillingFlowParams$ProductDetailsParams"};
    JavaMethod flowProductNewBuilder{methods, flowProduct, "newBuilder",
                                     "()L" ORB_API "BillingFlowParams$ProductDetailsParams$Builder;",
                                     kStatic};
    JavaClass flowProductBuilder{
        classes, "com.android.billingclient.api.BillingFlowParams$ProductDetailsParams$Builder"};
    JavaMethod flowProductSetProductDetails{methods, flowProductBuilder, "setProductDetails",
                                            "(L" ORB_API "ProductDetails;)L" ORB_API
                                            "BillingFlowParams$ProductDetailsParams$Builder;"};
    JavaMethod flowProductBuild{methods, flowProductBuilder, "build",
                                "()L" ORB_API "BillingFlowParams$ProductDetailsParams;"};

    JavaClass purchasesQuery{classes, "com.android.billingclient.api.QueryPurchasesParams"};
    JavaMethod purchasesQueryNewBuilder{methods, purchasesQuery, "newBuilder",
                                        "()L" ORB_API "QueryPurchasesParams$Builder;", kStatic};
    JavaClass purchasesQueryBuilder{classes, "com.android.billingclient.api.QueryPurchasesParams$Builder"};
    JavaMethod purchasesQuerySetProductType{methods, purchasesQueryBuilder, "setProductType",
                                            "(" ORB_STR ")L" ORB_API "QueryPurchasesParams$Builder;"};
    JavaMethod purchasesQueryBuild{methods, purchasesQueryBuilder, "build",
                                   "()L" ORB_API "QueryPurchasesParams;"};

    JavaClass consumeParams{classes, "com.android.billingclient.api.ConsumeParams"};
    JavaMethod consumeParamsNewBuilder{methods, consumeParams, "newBuilder",
                                       "()L" ORB_API "ConsumeParams$Builder;", kStatic};
    JavaClass consumeParamsBuilder{classes, "com.android.billingclient.api.ConsumeParams$Builder"};
    JavaMethod consumeParamsSetPurchaseToken{methods, consumeParamsBuilder, "setPurchaseToken",
                                             "(" ORB_STR ")L" ORB_API "ConsumeParams$Builder;"};
    JavaMethod consumeParamsBuild{methods, consumeParamsBuilder, "build", "()L" ORB_API "ConsumeParams;"};

    // Every answer of the library carries one of these. The code is a plain int (signature I) and
    // the message a string; ReadBillingResult makes a BillingResult struct of them.
    JavaClass billingResult{classes, "com.android.billingclient.api.BillingResult"};
    JavaMethod billingResultCode{methods, billingResult, "getResponseCode", "()I"};
    JavaMethod billingResultMessage{methods, billingResult, "getDebugMessage", "()" ORB_STR};

    JavaClass purchase{classes, "com.android.billingclient.api.Purchase"};
    JavaMethod purchaseProducts{methods, purchase, "getProducts", "()" ORB_LIST};
    JavaMethod purchaseToken{methods, purchase, "getPurchaseToken", "()" ORB_STR};
    JavaMethod purchaseState{methods, purchase, "getPurchaseState", "()I"};
    JavaMethod purchaseSignature{methods, purchase, "getSignature", "()" ORB_STR};
    JavaMethod purchaseOriginalJson{methods, purchase, "getOriginalJson", "()" ORB_STR};
    JavaMethod purchaseOrderId{methods, purchase, "getOrderId", "()" ORB_STR};
    JavaMethod purchaseAcknowledged{methods, purchase, "isAcknowledged", "()Z"};
    JavaMethod purchaseAccountIdentifiers{methods, purchase, "getAccountIdentifiers",
                                          "()L" ORB_API "AccountIdentifiers;"};
    // The account and profile ids given at launch come back through this object, one step away
    // from the purchase, and not through getters of Purchase itself.
    JavaClass accountIdentifiers{classes, "com.android.billingclient.api.AccountIdentifiers"};
    JavaMethod accountIdentifiersAccountId{methods, accountIdentifiers, "getObfuscatedAccountId",
                                           "()" ORB_STR};
    JavaMethod accountIdentifiersProfileId{methods, accountIdentifiers, "getObfuscatedProfileId",
                                           "()" ORB_STR};

    // An interface, so ids looked up here work on whichever List implementation the library hands
    // out. ArrayList has a separate entry because building a list needs a concrete class with a
    // constructor.
    JavaClass list{classes, "java.util.List"};
    JavaMethod listSize{methods, list, "size", "()I"};
    JavaMethod listGet{methods, list, "get", "(I)Ljava/lang/Object;"};
    JavaClass arrayList{classes, "java.util.ArrayList"};
    // The int is the initial capacity, not a size: a list made with 3 is still empty and gets its
    // elements through add.
    JavaMethod arrayListInit{methods, arrayList, "<init>", "(I)V"};
    // add returns a boolean (Z), so it has to be called with CallBooleanMethod even though the
    // callers ignore the value and look only for an exception.
    JavaMethod arrayListAdd{methods, arrayList, "add", "(Ljava/lang/Object;)Z"};

    // Looked up on Context but called on the activity, which inherits the method; a method id of a
    // superclass is valid for objects of its subclasses.
    JavaClass context{classes, "android.content.Context"};
    JavaMethod contextGetSharedPreferences{methods, context, "getSharedPreferences",
                                           "(" ORB_STR "I)Landroid/content/SharedPreferences;"};
    // Serves two purposes in MakeBackend(): the class is what the passed object is checked
    // against, and the method supplies the default name of the preferences file.
    JavaClass activity{classes, "android.app.Activity"};
    JavaMethod activityLocalClassName{methods, activity, "getLocalClassName", "()" ORB_STR};
    JavaClass preferences{classes, "android.content.SharedPreferences"};
    // With the macros pasted in, this reads
    // (Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String; for the key, the fallback and the
    // result. Descriptors follow one another without a separator.
    JavaMethod preferencesGetString{methods, preferences, "getString", "(" ORB_STR ORB_STR ")" ORB_STR};
    JavaMethod preferencesEdit{methods, preferences, "edit", "()Landroid/content/SharedPreferences$Editor;"};
    JavaClass editor{classes, "android.content.SharedPreferences$Editor"};
    // putString and remove only stage a change in the editor; nothing reaches the preferences
    // until editorApply is called on it.
    JavaMethod editorPutString{methods, editor, "putString",
                               "(" ORB_STR ORB_STR ")Landroid/content/SharedPreferences$Editor;"};
    JavaMethod editorRemove{methods, editor, "remove",
                            "(" ORB_STR ")Landroid/content/SharedPreferences$Editor;"};
    JavaMethod editorApply{methods, editor, "apply", "()V"};

    // The constructor takes a long (J), which is the registry token. Java holds a number and not a
    // C++ pointer, so a callback that arrives after its receiver was removed is a failed lookup
    // and not a dangling access.
    JavaClass callbacks{classes, "com.orb.sdk.billing.BillingCallbacks"};
    JavaMethod callbacksInit{methods, callbacks, "<init>", "(J)V"};
    // The J argument is the wait for the UI thread in milliseconds. A null BillingResult means
    // that the launch did not run within it, which LaunchBillingFlow keeps apart from a thrown
    // exception.
    JavaClass flowLauncher{classes, "com.orb.sdk.billing.PurchaseFlowLauncher"};
    JavaMethod flowLauncherLaunch{methods, flowLauncher, "launch",
                                  "(Landroid/app/Activity;L" ORB_API "BillingClient;L" ORB_API
                                  "BillingFlowParams;J)L" ORB_API "BillingResult;",
                                  kStatic};
};

#undef ORB_API
#undef ORB_STR
#undef ORB_LIST

// Resolves the bridge on first use and registers the callback natives; later calls
// return the same bridge. nullptr with *error set when something is missing (another
// library version, classes stripped by R8, the SDK's jar not packaged).
const Bridge* LoadBridge(JavaVM* vm, JNIEnv* env, jobject activity, std::string* error);

// Tells the receiver which listener method was called, since the same BillingCallbacks class is
// passed for each of the library's listeners. Receivers that share a token between kinds, such as
// the connection state receiver, branch on it.
enum class EventKind {
    SetupFinished,
    ServiceDisconnected,
    PurchasesUpdated,
    ProductDetails,
    PurchasesResponse,
    ConsumeResponse
};

// Carries the raw Java arguments of one callback. The type of payload depends on kind: a purchase
// list, a QueryProductDetailsResult or the consumed token's string. The receivers convert what
// they need before they return and keep neither reference.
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

    // One registry serves all clients, because the Java side returns with nothing but a token and
    // has no client to ask.
    static CallbackRegistry& Instance();

    // Add the receiver before making the Java callback object, whose constructor needs the token.
    // onFailure matters for one-shot receivers only; the long-lived ones of JniBillingClient pass
    // nullptr there and report their own failures.
    jlong Add(JavaHandler onJava, FailureHandler onFailure, bool oneShot);
    void Dispatch(JNIEnv* env, jlong token, const JavaEvent& event);
    // Reports result to a one-shot receiver that has not reported yet.
    bool Fail(jlong token, const BillingResult& result);
    // Meant for receivers that are not one-shot and would otherwise stay registered: the client's
    // destructor removes its purchase and connection state tokens this way.
    void Remove(jlong token);
    std::size_t Size();
    // Forgets every receiver (test isolation).
    void Reset();
};

// Readers of the library's result objects. Each returns false with *error set when a
// Java call threw; the exception is cleared.
bool ReadBillingResult(JNIEnv* env, const Bridge& bridge, jobject result, BillingResult* out);
// The output may be partly filled when this returns false, so callers clear it and put an error
// result in its place before they report.
bool ReadPurchases(JNIEnv* env, const Bridge& bridge, jobject list, std::vector<Purchase>* out,
                   std::string* error);
// Products without a one-time purchase offer are left out: they cannot be bought as "inapp".
bool ReadProducts(JNIEnv* env, const Bridge& bridge, jobject queryResult, std::vector<ProductDetails>* out,
                  std::string* error);

// What LaunchBillingFlow needs of a product read by ReadProducts.
class JniProductHandle : public ProductHandle {
  public:
    // Remembers the bridge next to the Java object so that LaunchBillingFlow can refuse a product
    // that came from somewhere else. The shared reference keeps the ProductDetails alive for as
    // long as a copy of the handle exists, well past the callback that delivered it.
    JniProductHandle(const Bridge* bridge, SharedRef details)
        : bridge_(bridge), details_(std::move(details)) {}
    const Bridge* bridge() const { return bridge_; }
    jobject details() const { return details_.get(); }

  private:
    // Not owned; compared by address with the client's own bridge pointer.
    const Bridge* bridge_;
    SharedRef details_;  // the library's ProductDetails
};

}  // namespace ORB::Platform::Billing::Jni
