#pragma once
/// @file
/// The app store as the SDK's store proxies see it: a typed façade over a billing
/// library shaped like Google Play Billing (version 8). Two backends implement it: the
/// Java bridge on Android (target orb::billing_jni) and the sandbox store on the
/// desktop, in the demo and in tests. Nothing here knows JNI.
///
/// Threads: every call may be made from any thread. Listeners and callbacks may be
/// called on any thread, including one of the backend's own and including the calling
/// thread before the call returns; a receiver that touches SDK state posts to
/// ThreadManager::RunInMainThread. Every asynchronous call reports exactly once.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ORB::Platform::Billing {

/// The billing library's response codes, with the library's numbers.
enum class ResponseCode : int {
    FEATURE_NOT_SUPPORTED = -2,
    SERVICE_DISCONNECTED = -1,
    OK = 0,
    USER_CANCELED = 1,
    SERVICE_UNAVAILABLE = 2,
    BILLING_UNAVAILABLE = 3,
    ITEM_UNAVAILABLE = 4,
    DEVELOPER_ERROR = 5,
    ERROR = 6,
    ITEM_ALREADY_OWNED = 7,
    ITEM_NOT_OWNED = 8,
    NETWORK_ERROR = 12,
};

/// The member name ("USER_CANCELED"), or the number as text for a code this list lacks.
std::string ResponseCodeName(int code);

/// A store answer: its response code and the store's debug message.
struct BillingResult {
    /// An int, not the enum: a newer library may answer a code this list does not know.
    int responseCode = static_cast<int>(ResponseCode::ERROR);
    /// The store's text for the code.
    std::string debugMessage;

    /// True for ResponseCode::OK.
    bool Ok() const { return responseCode == static_cast<int>(ResponseCode::OK); }
    /// True for code.
    bool Is(ResponseCode code) const { return responseCode == static_cast<int>(code); }
};

/// Purchase.PurchaseState of the library.
enum class PurchaseState : int { UNSPECIFIED_STATE = 0, PURCHASED = 1, PENDING = 2 };

/// What a backend needs to launch the purchase flow for one product (on Android a
/// global reference to the library's ProductDetails object). Opaque to the proxies.
class ProductHandle {
  public:
    virtual ~ProductHandle() = default;
};

/// One product of type "inapp" with its one-time purchase offer.
struct ProductDetails {
    /// The store product id.
    std::string productId;
    /// The product's title.
    std::string title;
    std::string formattedPrice;     ///< "$0.99"
    std::string priceCurrencyCode;  ///< "USD"
    /// The store's own object for the purchase flow.
    std::shared_ptr<const ProductHandle> handle;
};

/// One store purchase.
struct Purchase {
    /// The store product ids bought.
    std::vector<std::string> products;
    /// The purchase's token (a secret: never logged).
    std::string purchaseToken;
    /// Purchased or pending.
    PurchaseState purchaseState = PurchaseState::UNSPECIFIED_STATE;
    std::string signature;     ///< Base64 SHA1withRSA over originalJson
    std::string originalJson;  ///< the exact text the signature covers
    std::string orderId;       ///< the store's order id ("GPA.…"); empty while pending
    /// The account, character and server ids joined by "|".
    std::string obfuscatedAccountId;
    /// The server order id.
    std::string obfuscatedProfileId;
    /// True once acknowledged with the store.
    bool acknowledged = false;
};

/// Longest obfuscated account or profile id the store accepts.
constexpr std::size_t kMaxObfuscatedIdLength = 64;

/// Hears the outcome of BillingClient::StartConnection(), on a store thread.
class BillingClientStateListener {
  public:
    virtual ~BillingClientStateListener() = default;
    /// Once per StartConnection(): the connection is ready (OK) or could not be made.
    virtual void OnBillingSetupFinished(const BillingResult& result) = 0;
    /// A ready connection was lost; the client stays unusable until StartConnection().
    virtual void OnBillingServiceDisconnected() = 0;
};

/// Hears purchase outcomes, on a store thread.
class PurchasesUpdatedListener {
  public:
    virtual ~PurchasesUpdatedListener() = default;
    /// The outcome of a launched purchase flow, and later changes of a purchase (a
    /// pending one that completed). purchases may be empty whatever the code.
    virtual void OnPurchasesUpdated(const BillingResult& result, const std::vector<Purchase>& purchases) = 0;
};

/// A connection to the store (Google Play's BillingClient). Every listener is called on
/// a store thread, once per call.
class BillingClient {
  public:
    /// The answer of QueryProductDetailsAsync.
    struct ProductDetailsResult {
        /// The store's answer.
        BillingResult result;
        std::vector<ProductDetails> products;  ///< found ones only; unknown or unfetched ids are absent
    };
    /// The answer of QueryPurchasesAsync.
    struct PurchasesResult {
        /// The store's answer.
        BillingResult result;
        /// The owned purchases.
        std::vector<Purchase> purchases;
    };
    /// Hears QueryProductDetailsAsync's answer once.
    using ProductDetailsResponseListener = std::function<void(const ProductDetailsResult&)>;
    /// Hears QueryPurchasesAsync's answer once.
    using PurchasesResponseListener = std::function<void(const PurchasesResult&)>;
    /// Hears ConsumeAsync's answer once.
    using ConsumeResponseListener =
        std::function<void(const BillingResult& result, const std::string& purchaseToken)>;

    virtual ~BillingClient() = default;

    /// Reports once to listener. A client may be connected again after it ended or
    /// lost its connection.
    virtual void StartConnection(std::shared_ptr<BillingClientStateListener> listener) = 0;
    /// True while connected.
    virtual bool IsReady() const = 0;
    /// Ends the connection.
    virtual void EndConnection() = 0;

    /// Products of type "inapp".
    virtual void QueryProductDetailsAsync(const std::vector<std::string>& productIds,
                                          ProductDetailsResponseListener listener) = 0;
    /// Shows the store's purchase sheet; the outcome arrives at the client's
    /// PurchasesUpdatedListener. The returned result tells only whether the sheet could
    /// be shown (ids longer than kMaxObfuscatedIdLength: DEVELOPER_ERROR, nothing shown).
    virtual BillingResult LaunchBillingFlow(const ProductDetails& product,
                                            const std::string& obfuscatedAccountId,
                                            const std::string& obfuscatedProfileId) = 0;
    /// Owned purchases of type "inapp" (purchased or pending, not consumed).
    virtual void QueryPurchasesAsync(PurchasesResponseListener listener) = 0;
    /// Consumes a purchase, so the product can be bought again.
    virtual void ConsumeAsync(const std::string& purchaseToken, ConsumeResponseListener listener) = 0;
};

/// The activity's private preferences (Context.MODE_PRIVATE): small texts that outlive
/// the process.
class Preferences {
  public:
    virtual ~Preferences() = default;
    /// The text under key, or fallback.
    virtual std::string GetString(const std::string& key, const std::string& fallback = "") = 0;
    /// Stores a text under key.
    virtual void SetString(const std::string& key, const std::string& value) = 0;
    /// Removes key.
    virtual void Remove(const std::string& key) = 0;
};

/// One store: makes clients and owns the activity's preferences.
class Backend {
  public:
    virtual ~Backend() = default;
    /// A new client whose purchase outcomes go to listener.
    virtual std::shared_ptr<BillingClient> NewClient(std::shared_ptr<PurchasesUpdatedListener> listener) = 0;
    /// The activity's preferences.
    virtual Preferences& ActivityPreferences() = 0;
};

/// The store the proxies use; nullptr until set (Engine::Startup() sets the sandbox
/// store on the desktop when none was set). Thread-safe.
std::shared_ptr<Backend> CurrentBackend();
/// Makes backend the store (call it before Engine::Startup() on Android).
void SetBackend(std::shared_ptr<Backend> backend);

}  // namespace ORB::Platform::Billing
