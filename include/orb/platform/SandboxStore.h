#pragma once
/// @file
/// The sandbox store: a store backend in C++ that behaves like Google Play Billing, for
/// the desktop, the demo console and the tests. It sells the products it was given (or,
/// with testStoreUrl, those a services sandbox hands out), signs every purchase's
/// original JSON (SHA1withRSA, Base64) with the store key the services sandbox
/// verifies, keeps owned purchases in a file under the host's data path, and answers
/// every call from a thread of its own, as the real library does.
///
/// What a launched purchase does is decided by the purchase sheet when one is set (the
/// demo console shows it to the player), otherwise by the next scripted outcome, else by
/// the default outcome (approve).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/Billing.h>

namespace ORB::Platform::Billing {

/// One product of the store's catalogue.
struct SandboxProduct {
    std::string productId;       ///< the store product id ("kq.gem.60")
    std::string title;           ///< "60 Gems"
    std::string formattedPrice;  ///< "$0.99"
    std::string currencyCode;    ///< "USD"
};

/// What happens to one launched purchase.
struct SandboxOutcome {
    /// How the purchase ends.
    enum class Kind {
        Approve,     ///< purchased
        Cancel,      ///< the player closed the sheet: USER_CANCELED
        Fail,        ///< the store answers responseCode
        Pending,     ///< PENDING now; PURCHASED after pendingFor, or at CompletePending()
        Disconnect,  ///< the flow answers SERVICE_DISCONNECTED and every client loses its connection
    };
    /// The kind.
    Kind kind = Kind::Approve;
    int responseCode = static_cast<int>(ResponseCode::ERROR);  ///< Fail only
    /// Pending only: time on the SDK clock until the purchase completes; zero waits for
    /// CompletePending().
    std::chrono::milliseconds pendingFor{0};

    /// A purchase.
    static SandboxOutcome Approve() { return {}; }
    /// A cancel.
    static SandboxOutcome Cancel() { return {Kind::Cancel}; }
    /// A failure with the store's code.
    static SandboxOutcome Fail(int code) { return {Kind::Fail, code}; }
    /// Pending, completing after completeAfter (zero: at CompletePending()).
    static SandboxOutcome Pending(std::chrono::milliseconds completeAfter = std::chrono::milliseconds(0)) {
        return {Kind::Pending, static_cast<int>(ResponseCode::ERROR), completeAfter};
    }
    /// A lost store connection.
    static SandboxOutcome Disconnect() { return {Kind::Disconnect}; }
};

/// What the purchase sheet shows.
struct SandboxPurchaseSheet {
    /// The store product id.
    std::string productId;
    /// The product's title.
    std::string title;
    /// The price as shown.
    std::string formattedPrice;
    std::string maskedAccount;  ///< the account part of the obfuscated account id, masked ("12***89")
};

/// How a sandbox store is set up.
struct SandboxStoreOptions {
    /// The products it sells.
    std::vector<SandboxProduct> products;
    /// PEM private key (PKCS#8 or traditional RSA) the purchases are signed with.
    /// Empty: a key pair is generated for this store at its first use (see
    /// SandboxStore::PublicKeyPem()).
    std::string signingKeyPem;
    /// Folder of the purchase file; empty: the host's PersistentDataPath().
    std::string dataDir;
    /// "packageName" of its purchases.
    std::string packageName = "com.orb.demo";
    /// Where the store learns what the options leave out (no products, no signing key):
    /// the URL of a services sandbox's test store ("<pay service>/test_store?client_id=..."),
    /// asked by the first StartConnection(), which reports its setup once the answer is in.
    /// The answer's products and key are taken; a request that gets no answer is made
    /// again at the next connection. A store that ends up with no products, or with a key
    /// the services sandbox does not know, logs one warning that says why. The URL is read
    /// on the caller's thread at that moment (the main thread: it sends an HTTP request).
    /// Empty: nothing is asked.
    std::function<std::string()> testStoreUrl;
};

/// The desktop store: sells from its product list, signs purchases with the key the
/// services sandbox verifies, keeps owned purchases in a file, and answers on its own
/// thread like Google Play. Configured by the settings "sandbox_store_*".
class SandboxStore : public Backend {
  public:
    /// SandboxStoreOptions.
    using Options = SandboxStoreOptions;

    /// The file in dataDir that holds the owned purchases and the activity preferences.
    static constexpr const char* kFileName = "sandbox_store.json";

    /// The sheet's answer; callable from any thread, once (later calls are ignored). An
    /// answer that is dropped without being called cancels the purchase.
    using SheetAnswer = std::function<void(const SandboxOutcome& choice)>;
    /// Called on the store's thread when a purchase flow is launched; must return soon
    /// and answer later (or at once).
    using PurchaseSheet = std::function<void(const SandboxPurchaseSheet& sheet, SheetAnswer answer)>;

    /// Reads the purchase file. Throws std::invalid_argument for a signing key that is
    /// not a PEM RSA private key.
    explicit SandboxStore(Options options = Options());
    ~SandboxStore() override;
    SandboxStore(const SandboxStore&) = delete;
    SandboxStore& operator=(const SandboxStore&) = delete;

    /// A new client whose purchase outcomes go to listener.
    std::shared_ptr<BillingClient> NewClient(std::shared_ptr<PurchasesUpdatedListener> listener) override;
    /// The store's preferences (kept in memory).
    Preferences& ActivityPreferences() override;

    // ---- the catalogue ----------------------------------------------------------------
    /// Replaces the catalogue.
    void SetProducts(std::vector<SandboxProduct> products);
    void AddProduct(SandboxProduct product);  ///< replaces a product with the same id

    // ---- scripting (any thread) --------------------------------------------------------
    /// The outcome of purchases no pushed outcome decides.
    void SetDefaultOutcome(SandboxOutcome outcome);
    /// Decides the next launched purchase (a queue: one outcome per purchase, in order).
    void PushOutcome(SandboxOutcome outcome);
    /// The next StartConnection() of any client reports this code (OK again afterwards).
    void FailNextSetup(int responseCode, std::string debugMessage);
    /// An empty function goes back to the scripted outcomes.
    void SetPurchaseSheet(PurchaseSheet sheet);
    /// Every pending purchase becomes purchased; connected clients hear of it.
    void CompletePending();
    /// Every connected client loses its connection and hears OnBillingServiceDisconnected.
    void DisconnectService();

    // ---- inspection --------------------------------------------------------------------
    /// What the store owns (purchased or pending, not consumed).
    std::vector<Purchase> OwnedPurchases() const;
    /// The key the services sandbox verifies with (PEM); "" when it could not be made.
    std::string PublicKeyPem() const;
    /// The purchase file.
    std::string FilePath() const;
    /// False when the purchase file exists but could not be read: the store then sells
    /// nothing and answers owned-purchase queries with ERROR rather than replace it.
    bool FileUsable() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<Preferences> preferences_;
};

/// Products from JSON text: an array of products, an object with "products", or a
/// services sandbox configuration (the first game's "products"). Each product has
/// "product_id" (or "cp_product", the store id, which wins), "title", and either
/// "formatted_price" or "price" with "currency" ("0.99" and "USD" show as "$0.99").
/// Products of another "provider" than "gplay" are left out. nullopt (and error set)
/// when the text is not such JSON.
std::optional<std::vector<SandboxProduct>> ParseSandboxProducts(const std::string& text,
                                                                std::string* error = nullptr);

/// The sandbox store a desktop game uses, configured by these settings:
///   "sandbox_store_key_file"       PEM private key file to sign with; empty: the key of the
///                                  test store at testStoreUrl, else a key pair generated
///                                  for the process (the services sandbox then needs
///                                  PublicKeyPem() to verify)
///   "sandbox_store_products_file"  products JSON file (ParseSandboxProducts); empty: the
///                                  test store's products, else none
///   "sandbox_store_package_name"   "packageName" of the purchases; "com.orb.demo"
///   "sandbox_store_outcome"        default outcome: "approve" (default), "cancel",
///                                  "pending", "disconnect" or "fail:<response code>"
///   "sandbox_store_pending_seconds" how long a "pending" purchase waits; 10
/// The purchase file lies in the host's data path. Engine::Startup() makes this store with
/// testStoreUrl pointing at the discovered pay service, so that a game whose discovery
/// points at orb-services sells that sandbox's products with the key it verifies.
/// nullptr (with an error logged) when a file that a setting names cannot be read or a
/// value is not valid.
std::shared_ptr<SandboxStore> MakeSandboxStoreFromSettings(std::function<std::string()> testStoreUrl = {});

}  // namespace ORB::Platform::Billing
