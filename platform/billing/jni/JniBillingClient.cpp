/*
 * Drives the library's Java BillingClient from C++ and brings its answers back to C++ listeners.
 * Each request registers a receiver, wraps the token in a Java callback object, builds the
 * parameters through the library's builders and makes the call; the answer arrives later through
 * the registry and is converted before the listener sees it. If a request fails before it reaches
 * the library, the same receiver is told, so the listener hears of it either way.
 * LaunchBillingFlow is the exception: it answers directly, and the purchases follow through the
 * listener given to the constructor. The mutex guards only the bookkeeping of connection attempts.
 */
#include "platform/billing/jni/JniBillingClient.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <orb/platform/Log.h>

#include "platform/billing/jni/JniBilling.h"
#include "platform/billing/jni/Utf16.h"

namespace ORB::Platform::Billing::Jni {
namespace {

constexpr const char* kInApp = "inapp";
// A jlong because the value goes to Java through a variadic call as a J parameter, where no
// conversion takes place and a narrower integer would be read wrongly.
constexpr jlong kDefaultUiThreadTimeoutMillis = 10000;
// How long LaunchBillingFlow waits for the UI thread; tests shorten it.
std::atomic<jlong> gUiThreadTimeoutMillis{kDefaultUiThreadTimeoutMillis};

// Gives local failures the same shape as the library's own answers, so a listener handles both in
// one way.
BillingResult Error(std::string message) {
    return BillingResult{static_cast<int>(ResponseCode::ERROR), std::move(message)};
}

// Checks the Java call just made: false with *error set when it threw or answered null.
bool Ok(JNIEnv* env, jobject value, const char* what, std::string* error) {
    // The exception is looked at before the value, since the result of a call that threw means
    // nothing.
    std::string why;
    if (TakeException(env, &why)) {
        *error = std::string(what) + ": " + why;
        return false;
    }
    if (value == nullptr) {
        *error = std::string(what) + " returned null";
        return false;
    }
    return true;
}

// For calls with no object to test, and for those where null has a meaning of its own. It has to
// run after each such call, because the next JNI call may not be made with an exception pending.
bool VoidOk(JNIEnv* env, const char* what, std::string* error) {
    std::string why;
    if (!TakeException(env, &why)) return true;
    *error = std::string(what) + ": " + why;
    return false;
}

const char* kNoEnv = "this thread could not be attached to the JavaVM";

// BillingClient.newBuilder(activity).setListener(...).enablePendingPurchases(...).build()
jobject BuildJavaClient(JNIEnv* env, const Bridge& b, jobject activity, jlong token, std::string* error) {
    // The token is already a jlong, as the constructor's (J)V signature needs. The same Java
    // object can report any kind of event; being passed to setListener makes it the purchases
    // listener.
    jobject callbacks = env->NewObject(b.callbacks, b.callbacksInit, token);
    if (!Ok(env, callbacks, "BillingCallbacks()", error)) return nullptr;
    jobject builder = env->CallStaticObjectMethod(b.billingClient, b.billingClientNewBuilder, activity);
    if (!Ok(env, builder, "BillingClient.newBuilder", error)) return nullptr;
    // Goes on with the returned builder and not the old reference, so the chain holds even if a
    // builder method returns a different object.
    builder = env->CallObjectMethod(builder, b.clientBuilderSetListener, callbacks);
    if (!Ok(env, builder, "BillingClient.Builder.setListener", error)) return nullptr;
    jobject pending = env->CallStaticObjectMethod(b.pendingParams, b.pendingParamsNewBuilder);
    if (!Ok(env, pending, "PendingPurchasesParams.newBuilder", error)) return nullptr;
    pending = env->CallObjectMethod(pending, b.pendingParamsEnableOneTimeProducts);
    if (!Ok(env, pending, "enableOneTimeProducts", error)) return nullptr;
    pending = env->CallObjectMethod(pending, b.pendingParamsBuild);
    if (!Ok(env, pending, "PendingPurchasesParams.Builder.build", error)) return nullptr;
    builder = env->CallObjectMethod(builder, b.clientBuilderEnablePendingPurchases, pending);
    if (!Ok(env, builder, "enablePendingPurchases", error)) return nullptr;
    jobject client = env->CallObjectMethod(builder, b.clientBuilderBuild);
    if (!Ok(env, client, "BillingClient.Builder.build", error)) return nullptr;
    return client;
}

}  // namespace

JniBillingClient::JniBillingClient(const Bridge* bridge, SharedRef activity,
                                   std::shared_ptr<PurchasesUpdatedListener> listener)
    : bridge_(bridge), activity_(std::move(activity)) {
    // The receivers capture this pointer and not the client itself. A callback may already be
    // running on another thread while the client is destroyed, and it must not touch the client's
    // members.
    const Bridge* b = bridge_;
    // Registered before the Java client is built, because the token goes into the listener that
    // the builder takes. It is not one-shot: purchase updates can arrive many times, until the
    // destructor removes it.
    purchasesToken_ = CallbackRegistry::Instance().Add(
        [b, listener](JNIEnv* env, const JavaEvent& event) {
            if (event.kind != EventKind::PurchasesUpdated || !listener) return;
            BillingResult result;
            std::vector<Purchase> purchases;
            std::string error;
            // The purchases are read only if the result could be read. If reading them fails
            // halfway, the library's result is replaced by an error and the partial list dropped,
            // so the listener never gets some of the purchases under a good result.
            if (ReadBillingResult(env, *b, event.billingResult, &result) &&
                !ReadPurchases(env, *b, event.payload, &purchases, &error)) {
                result = Error(error);
                purchases.clear();
            }
            listener->OnPurchasesUpdated(result, purchases);
        },
        nullptr, false);

    // Nothing is thrown from here on. A failure leaves client_ empty and the reason in
    // buildError_, and the other methods test client_ before they use it.
    ScopedEnv env(b->vm);
    if (!env) {
        buildError_ = kNoEnv;
        return;
    }
    // Eight references are made while building: the callbacks, three builder results, three for
    // the pending parameters and the client. The frame frees them on return, so the client needs
    // the global reference taken below.
    LocalFrame frame(env.get(), 16);
    jobject client = BuildJavaClient(env.get(), *b, activity_.get(), purchasesToken_, &buildError_);
    if (client == nullptr) return;
    client_ = MakeShared(b->vm, env.get(), client);
    if (!client_) buildError_ = "out of global references";
}

// The receivers go first, so that events caused by ending the connection find nobody. Queries and
// consumes still under way are not cancelled: their receivers hold no reference to the client and
// can answer after it is gone.
JniBillingClient::~JniBillingClient() {
    CallbackRegistry& registry = CallbackRegistry::Instance();
    registry.Remove(purchasesToken_);
    {
        // Held in its own block because EndConnection() below locks the same mutex, which is not
        // recursive; keeping it locked would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        for (jlong token : stateTokens_) registry.Remove(token);
    }
    if (client_) EndConnection();
}

// Passes on why the constructor failed, for the requests made later on a client that has no Java
// object.
BillingResult JniBillingClient::NotBuilt() const {
    return Error("billing client not built: " + buildError_);
}

// Returns at once; the outcome goes to the listener, possibly before this returns when the call
// fails here. Each call is an attempt with its own token and its own reported flag.
void JniBillingClient::StartConnection(std::shared_ptr<BillingClientStateListener> listener) {
    if (!client_) {
        if (listener) listener->OnBillingSetupFinished(NotBuilt());
        return;
    }
    const Bridge* b = bridge_;
    // Setup reports once per connection attempt, whatever the library does: a
    // disconnection before setup finished is that attempt's (failed) outcome.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    // exchange() returns the old value, so the first caller sees false and reports while later
    // ones see true and leave. If a failure here and a setup answer from another thread coincide,
    // just one gets through. The flag is set even when there is no listener.
    auto finish = [listener, reported](const BillingResult& result) {
        if (reported->exchange(true) || !listener) return;
        listener->OnBillingSetupFinished(result);
    };
    // Not one-shot, since the same Java object announces the setup and afterwards any loss of the
    // service, which may happen repeatedly.
    const jlong token = CallbackRegistry::Instance().Add(
        [b, listener, reported, finish](JNIEnv* env, const JavaEvent& event) {
            if (event.kind == EventKind::SetupFinished) {
                BillingResult result;
                ReadBillingResult(env, *b, event.billingResult, &result);
                finish(result);
            } else if (event.kind == EventKind::ServiceDisconnected) {
                // The flag decides what a disconnection means. Not yet reported: it ends the
                // attempt as a failed setup. Already reported: it is news about a connection whose
                // setup is over and goes to the other listener method.
                if (!reported->load()) {
                    finish(BillingResult{static_cast<int>(ResponseCode::SERVICE_DISCONNECTED),
                                         "billing service disconnected during setup"});
                } else if (listener) {
                    listener->OnBillingServiceDisconnected();
                }
            }
        },
        nullptr, false);
    {
        // The attempt is recorded before the Java call is made, so that an EndConnection() from
        // another thread can already find it and report it.
        std::lock_guard<std::mutex> lock(mutex_);
        stateTokens_.push_back(token);
        // Drops the attempts that have reported, so the list does not grow with each reconnect.
        // With two settled attempts and one open, the two go and the new one joins the open one.
        pendingSetups_.erase(std::remove_if(pendingSetups_.begin(), pendingSetups_.end(),
                                            [](const PendingSetup& p) { return p.reported->load(); }),
                             pendingSetups_.end());
        pendingSetups_.push_back(PendingSetup{reported, finish});
    }
    ScopedEnv env(b->vm);
    // Failures go through finish and not through the registry's Fail(), which serves one-shot
    // receivers only.
    if (!env) return finish(Error(kNoEnv));
    LocalFrame frame(env.get(), 4);
    std::string error;
    jobject callbacks = env->NewObject(b->callbacks, b->callbacksInit, token);
    if (!Ok(env.get(), callbacks, "BillingCallbacks()", &error)) return finish(Error(error));
    env->CallVoidMethod(client_.get(), b->startConnection, callbacks);
    // If startConnection threw after the library had already answered, the flag is set and this
    // second report is swallowed.
    if (!VoidOk(env.get(), "startConnection", &error)) finish(Error(error));
}

// Every failure counts as not ready: no Java client, a thread that cannot be attached, or an
// exception, which is logged.
bool JniBillingClient::IsReady() const {
    if (!client_) return false;
    ScopedEnv env(bridge_->vm);
    if (!env) return false;
    // The value has no meaning if the call threw, so it is used only after the exception check
    // below.
    const jboolean ready = env->CallBooleanMethod(client_.get(), bridge_->isReady);
    std::string error;
    if (!VoidOk(env.get(), "isReady", &error)) {
        Log::Warning("billing: " + error);
        return false;
    }
    return ready == JNI_TRUE;
}

// Can be called again: the Java call is repeated, but the list of open setups is empty by then, so
// no listener hears twice.
void JniBillingClient::EndConnection() {
    if (!client_) return;
    {
        // The block ends the JNI scope before any listener is called below.
        ScopedEnv env(bridge_->vm);
        if (env) {
            env->CallVoidMethod(client_.get(), bridge_->endConnection);
            std::string error;
            if (!VoidOk(env.get(), "endConnection", &error)) Log::Warning("billing: " + error);
        }
    }
    // The library says nothing more to an ended connection: a setup still under way
    // gets its one report here.
    std::vector<PendingSetup> pending;
    {
        // The list is taken out under the lock and worked off without it. A listener may well call
        // StartConnection() from its report, and that locks the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        pending.swap(pendingSetups_);
    }
    for (const PendingSetup& setup : pending) {
        // The list may still hold attempts that reported earlier; finish ignores those, so only
        // setups that are really open are told.
        setup.finish(BillingResult{static_cast<int>(ResponseCode::SERVICE_DISCONNECTED),
                                   "the connection was ended before setup finished"});
    }
}

template <typename Issue>
void JniBillingClient::IssueAsync(jlong token, const char* what, Issue issue) {
    // Common path of the three asynchronous requests. issue builds the parameters and makes the
    // call; it returns false with *error set if any step failed. The token must belong to a
    // one-shot receiver, since failures are reported through Fail().
    CallbackRegistry& registry = CallbackRegistry::Instance();
    if (!client_) {
        registry.Fail(token, NotBuilt());
        return;
    }
    ScopedEnv env(bridge_->vm);
    if (!env) {
        registry.Fail(token, Error(kNoEnv));
        return;
    }
    // Holds the references that issue makes as well, so issue needs no frame of its own unless it
    // loops.
    LocalFrame frame(env.get(), 16);
    std::string error;
    jobject callbacks = env->NewObject(bridge_->callbacks, bridge_->callbacksInit, token);
    if (!Ok(env.get(), callbacks, "BillingCallbacks()", &error) || !issue(env.get(), callbacks, &error)) {
        // Fail() reports only when the library has not answered already.
        registry.Fail(token, Error(error.empty() ? std::string(what) + " failed" : error));
    }
}

void JniBillingClient::QueryProductDetailsAsync(const std::vector<std::string>& productIds,
                                                ProductDetailsResponseListener listener) {
    // Lets the code below report without asking each time whether a listener was given.
    auto report = [listener](const ProductDetailsResult& result) {
        if (listener) listener(result);
    };
    if (productIds.empty()) {
        // The library refuses an empty product list; nothing asked is nothing found.
        report(ProductDetailsResult{BillingResult{static_cast<int>(ResponseCode::OK), ""}, {}});
        return;
    }
    const Bridge* b = bridge_;
    // One-shot, with two ways to end: the first handler converts the library's answer, the second
    // passes on a failure from before the call was made. The registry lets only one of them run.
    const jlong token = CallbackRegistry::Instance().Add(
        [b, report](JNIEnv* env, const JavaEvent& event) {
            ProductDetailsResult out;
            std::string error;
            // As with purchase updates, products read before a failure are thrown away, so an
            // error result comes with an empty list.
            if (ReadBillingResult(env, *b, event.billingResult, &out.result) &&
                !ReadProducts(env, *b, event.payload, &out.products, &error)) {
                out.result = Error(error);
                out.products.clear();
            }
            report(out);
        },
        [report](const BillingResult& result) {
            report(ProductDetailsResult{result, {}});
        },
        true);

    // Capturing by reference is fine here because IssueAsync runs the lambda before it returns.
    // The receivers above outlive this call and therefore capture by value.
    IssueAsync(token, "queryProductDetailsAsync", [&](JNIEnv* env, jobject callbacks, std::string* error) {
        jobject list = env->NewObject(b->arrayList, b->arrayListInit, static_cast<jint>(productIds.size()));
        if (!Ok(env, list, "ArrayList()", error)) return false;
        jstring type = NewJavaString(env, kInApp);
        if (!Ok(env, type, "String", error)) return false;
        for (const std::string& id : productIds) {
            // Each id makes five local references: the string, three builder results and the
            // product. Without a frame per id, 100 ids would pile up 500 of them; with it they are
            // freed on every pass. The product survives because the list holds it.
            LocalFrame item(env, 8);
            jstring jid = NewJavaString(env, id);
            if (!Ok(env, jid, "String", error)) return false;
            jobject builder = env->CallStaticObjectMethod(b->queryProduct, b->queryProductNewBuilder);
            if (!Ok(env, builder, "QueryProductDetailsParams.Product.newBuilder", error)) return false;
            builder = env->CallObjectMethod(builder, b->queryProductSetProductId, jid);
            if (!Ok(env, builder, "setProductId", error)) return false;
            builder = env->CallObjectMethod(builder, b->queryProductSetProductType, type);
            if (!Ok(env, builder, "setProductType", error)) return false;
            jobject product = env->CallObjectMethod(builder, b->queryProductBuild);
            if (!Ok(env, product, "QueryProductDetailsParams.Product.Builder.build", error)) return false;
            // ArrayList.add returns true whenever it returns, so only an exception is worth
            // checking.
            env->CallBooleanMethod(list, b->arrayListAdd, product);
            if (!VoidOk(env, "ArrayList.add", error)) return false;
        }
        jobject builder = env->CallStaticObjectMethod(b->productQuery, b->productQueryNewBuilder);
        if (!Ok(env, builder, "QueryProductDetailsParams.newBuilder", error)) return false;
        builder = env->CallObjectMethod(builder, b->productQuerySetProductList, list);
        if (!Ok(env, builder, "setProductList", error)) return false;
        jobject params = env->CallObjectMethod(builder, b->productQueryBuild);
        if (!Ok(env, params, "QueryProductDetailsParams.Builder.build", error)) return false;
        env->CallVoidMethod(client_.get(), b->queryProductDetailsAsync, params, callbacks);
        return VoidOk(env, "queryProductDetailsAsync", error);
    });
}

// Answers at once, unlike the other requests, and may block the caller while the UI thread runs
// the launch. The arguments are checked before the Java client, so a wrong id or product gives
// DEVELOPER_ERROR even when the client was never built.
BillingResult JniBillingClient::LaunchBillingFlow(const ProductDetails& product,
                                                  const std::string& obfuscatedAccountId,
                                                  const std::string& obfuscatedProfileId) {
    const auto developerError = [](std::string message) {
        return BillingResult{static_cast<int>(ResponseCode::DEVELOPER_ERROR), std::move(message)};
    };
    // The store counts Java characters (UTF-16 units); refuse here rather than let the
    // sheet fail later with a vaguer answer.
    const std::size_t accountLength = Utf16Length(obfuscatedAccountId);
    if (accountLength > kMaxObfuscatedIdLength) {
        return developerError("obfuscatedAccountId is " + std::to_string(accountLength) +
                              " characters long; at most 64 are accepted");
    }
    const std::size_t profileLength = Utf16Length(obfuscatedProfileId);
    if (profileLength > kMaxObfuscatedIdLength) {
        return developerError("obfuscatedProfileId is " + std::to_string(profileLength) +
                              " characters long; at most 64 are accepted");
    }
    // The cast gives null for a product without a handle as well as for one made by another
    // backend. The bridge comparison then makes sure that the Java object inside belongs to the
    // classes used here.
    const auto* handle = dynamic_cast<const JniProductHandle*>(product.handle.get());
    if (handle == nullptr || handle->bridge() != bridge_) {
        return developerError("product " + product.productId + " was not queried from this store");
    }
    if (!client_) return NotBuilt();
    const Bridge* b = bridge_;
    ScopedEnv env(b->vm);
    if (!env) return Error(kNoEnv);
    // With both ids given, twelve references are made below, up to and including the answer, which
    // leaves a few for reading the result.
    LocalFrame frame(env.get(), 16);
    std::string error;
    jobject item = env->CallStaticObjectMethod(b->flowProduct, b->flowProductNewBuilder);
    if (!Ok(env.get(), item, "BillingFlowParams.ProductDetailsParams.newBuilder", &error))
        return Error(error);
    item = env->CallObjectMethod(item, b->flowProductSetProductDetails, handle->details());
    if (!Ok(env.get(), item, "setProductDetails", &error)) return Error(error);
    item = env->CallObjectMethod(item, b->flowProductBuild);
    if (!Ok(env.get(), item, "BillingFlowParams.ProductDetailsParams.Builder.build", &error))
        return Error(error);
    // The library takes a list even for one product, so the single item is wrapped in an ArrayList
    // of capacity 1.
    jobject list = env->NewObject(b->arrayList, b->arrayListInit, 1);
    if (!Ok(env.get(), list, "ArrayList()", &error)) return Error(error);
    env->CallBooleanMethod(list, b->arrayListAdd, item);
    if (!VoidOk(env.get(), "ArrayList.add", &error)) return Error(error);
    jobject builder = env->CallStaticObjectMethod(b->flowParams, b->flowParamsNewBuilder);
    if (!Ok(env.get(), builder, "BillingFlowParams.newBuilder", &error)) return Error(error);
    builder = env->CallObjectMethod(builder, b->flowParamsSetProductDetailsParamsList, list);
    if (!Ok(env.get(), builder, "setProductDetailsParamsList", &error)) return Error(error);
    // An empty id means that none was given, so the setter is left out and no empty string is
    // passed on.
    if (!obfuscatedAccountId.empty()) {
        jstring id = NewJavaString(env.get(), obfuscatedAccountId);
        if (!Ok(env.get(), id, "String", &error)) return Error(error);
        builder = env->CallObjectMethod(builder, b->flowParamsSetObfuscatedAccountId, id);
        if (!Ok(env.get(), builder, "setObfuscatedAccountId", &error)) return Error(error);
    }
    if (!obfuscatedProfileId.empty()) {
        jstring id = NewJavaString(env.get(), obfuscatedProfileId);
        if (!Ok(env.get(), id, "String", &error)) return Error(error);
        builder = env->CallObjectMethod(builder, b->flowParamsSetObfuscatedProfileId, id);
        if (!Ok(env.get(), builder, "setObfuscatedProfileId", &error)) return Error(error);
    }
    jobject params = env->CallObjectMethod(builder, b->flowParamsBuild);
    if (!Ok(env.get(), params, "BillingFlowParams.Builder.build", &error)) return Error(error);
    // The library wants the sheet launched on the UI thread; the game calls from its own.
    jobject answer = env->CallStaticObjectMethod(b->flowLauncher, b->flowLauncherLaunch, activity_.get(),
                                                 client_.get(), params, gUiThreadTimeoutMillis.load());
    // Only an exception counts as an error at this point. A null answer is a case of its own,
    // handled next, which is why Ok() is not used.
    if (!VoidOk(env.get(), "launchBillingFlow", &error)) return Error(error);
    if (answer == nullptr)
        return Error("launchBillingFlow: the UI thread did not run it in time; nothing was shown");
    BillingResult result;
    // An OK here says that the sheet was launched and not that anything was bought; the outcome of
    // the purchase comes through OnPurchasesUpdated.
    ReadBillingResult(env.get(), *b, answer, &result);
    return result;
}

// Asks for "inapp" purchases only, the same type the product query uses. An error result always
// comes with an empty list, so a caller has to look at the result before it concludes that nothing
// is owned.
void JniBillingClient::QueryPurchasesAsync(PurchasesResponseListener listener) {
    auto report = [listener](const PurchasesResult& result) {
        if (listener) listener(result);
    };
    const Bridge* b = bridge_;
    const jlong token = CallbackRegistry::Instance().Add(
        [b, report](JNIEnv* env, const JavaEvent& event) {
            PurchasesResult out;
            std::string error;
            // A failure while reading the list replaces the library's result, because a good
            // result with purchases missing would look like a complete answer.
            if (ReadBillingResult(env, *b, event.billingResult, &out.result) &&
                !ReadPurchases(env, *b, event.payload, &out.purchases, &error)) {
                out.result = Error(error);
                out.purchases.clear();
            }
            report(out);
        },
        [report](const BillingResult& result) {
            report(PurchasesResult{result, {}});
        },
        true);

    IssueAsync(token, "queryPurchasesAsync", [&](JNIEnv* env, jobject callbacks, std::string* error) {
        jstring type = NewJavaString(env, kInApp);
        if (!Ok(env, type, "String", error)) return false;
        jobject builder = env->CallStaticObjectMethod(b->purchasesQuery, b->purchasesQueryNewBuilder);
        if (!Ok(env, builder, "QueryPurchasesParams.newBuilder", error)) return false;
        builder = env->CallObjectMethod(builder, b->purchasesQuerySetProductType, type);
        if (!Ok(env, builder, "setProductType", error)) return false;
        jobject params = env->CallObjectMethod(builder, b->purchasesQueryBuild);
        if (!Ok(env, params, "QueryPurchasesParams.Builder.build", error)) return false;
        env->CallVoidMethod(client_.get(), b->queryPurchasesAsync, params, callbacks);
        return VoidOk(env, "queryPurchasesAsync", error);
    });
}

// The listener gets a purchase token with every outcome, so a caller with several consumes under
// way can tell which one has ended.
void JniBillingClient::ConsumeAsync(const std::string& purchaseToken, ConsumeResponseListener listener) {
    auto report = [listener](const BillingResult& result, const std::string& token) {
        if (listener) listener(result, token);
    };
    const Bridge* b = bridge_;
    const jlong token = CallbackRegistry::Instance().Add(
        [b, report, purchaseToken](JNIEnv* env, const JavaEvent& event) {
            BillingResult result;
            ReadBillingResult(env, *b, event.billingResult, &result);
            // An answer without a token falls back to the one that was asked for. If "abc" was
            // consumed and the library passes an empty string, the listener still sees "abc".
            std::string answered = ReadJavaString(env, static_cast<jstring>(event.payload));
            report(result, answered.empty() ? purchaseToken : answered);
        },
        [report, purchaseToken](const BillingResult& result) { report(result, purchaseToken); }, true);

    IssueAsync(token, "consumeAsync", [&](JNIEnv* env, jobject callbacks, std::string* error) {
        // The token is sent exactly as the caller gave it; nothing here checks that it is not
        // empty or that it came from a known purchase.
        jstring jtoken = NewJavaString(env, purchaseToken);
        if (!Ok(env, jtoken, "String", error)) return false;
        jobject builder = env->CallStaticObjectMethod(b->consumeParams, b->consumeParamsNewBuilder);
        if (!Ok(env, builder, "ConsumeParams.newBuilder", error)) return false;
        builder = env->CallObjectMethod(builder, b->consumeParamsSetPurchaseToken, jtoken);
        if (!Ok(env, builder, "setPurchaseToken", error)) return false;
        jobject params = env->CallObjectMethod(builder, b->consumeParamsBuild);
        if (!Ok(env, params, "ConsumeParams.Builder.build", error)) return false;
        env->CallVoidMethod(client_.get(), b->consumeAsync, params, callbacks);
        return VoidOk(env, "consumeAsync", error);
    });
}

// Any value of 0 or less restores the default: 250 sets a quarter of a second, while 0 and -5 both
// give 10000. The variable is atomic because a launch on another thread may read it at the same
// time.
void SetUiThreadTimeoutForTesting(long milliseconds) {
    gUiThreadTimeoutMillis = milliseconds > 0 ? milliseconds : kDefaultUiThreadTimeoutMillis;
}

}  // namespace ORB::Platform::Billing::Jni
