// The sandbox store of a desktop game, configured by settings, and the products file.
#include <cstdlib>
#include <exception>

#include <orb/platform/Json.h>
#include <orb/platform/Log.h>
#include <orb/platform/SandboxStore.h>
#include <orb/platform/Settings.h>

#include <orb/platform/AtomicFile.h>

#include "platform/settings/SettingKeys.h"

namespace ORB::Platform::Billing {
namespace {

// The five listed currencies put their symbol in front, other codes follow the price: "4.99" with
// "USD" gives "$4.99", with "SEK" it gives "4.99 SEK". The price is kept as written, with no
// parsing or rounding.
std::string FormatPrice(const std::string& price, const std::string& currency) {
    static const struct {
        const char* code;
        const char* symbol;
    } kSymbols[] = {{"USD", "$"}, {"EUR", "€"}, {"GBP", "£"}, {"JPY", "¥"}, {"CNY", "¥"}};
    for (const auto& s : kSymbols) {
        if (currency == s.code) return s.symbol + price;
    }
    return currency.empty() ? price : price + " " + currency;
}

// An absent key and a null both read as empty, so callers treat optional members alike. Another
// type throws: a "price" written as the number 4.99 ends in the catch of ParseSandboxProducts(),
// which refuses the list with this message.
std::string Text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return "";
    if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

// Words match exactly, case included, and pendingFor matters to "pending" alone. Other text gives
// nullopt, on which MakeSandboxStoreFromSettings() refuses to build a store.
std::optional<SandboxOutcome> ParseOutcome(const std::string& text, std::chrono::milliseconds pendingFor) {
    if (text == "approve") return SandboxOutcome::Approve();
    if (text == "cancel") return SandboxOutcome::Cancel();
    if (text == "pending") return SandboxOutcome::Pending(pendingFor);
    if (text == "disconnect") return SandboxOutcome::Disconnect();
    if (text.rfind("fail:", 0) == 0) {
        // "fail:3" leaves "3" and gives code 3. "fail:" leaves nothing and "fail:3x" stops at the
        // x, so both end as nullopt. strtol clamps a number too big for long, and the range check
        // then refuses it.
        const std::string digits = text.substr(5);
        char* end = nullptr;
        const long code = std::strtol(digits.c_str(), &end, 10);
        if (!digits.empty() && end && *end == '\0' && code >= -1000 && code <= 1000) {
            return SandboxOutcome::Fail(static_cast<int>(code));
        }
    }
    return std::nullopt;
}

}  // namespace

// Takes a bare list, an object with "products", or a config whose first entry in "games" has
// "products". One bad entry refuses the whole list, while an empty list is a valid result. error
// may be null and is written on failure alone.
std::optional<std::vector<SandboxProduct>> ParseSandboxProducts(const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::vector<SandboxProduct>> {
        if (error) *error = why;
        return std::nullopt;
    };
    const Json root = JsonUtil::Parse(text);
    if (!JsonUtil::IsPresent(root)) return fail("not JSON");
    const Json* list = &root;
    if (root.is_object()) {
        const Json* holder = &root;
        // Once "games" is there it decides: a "products" beside it is not looked at, and games
        // after the first are ignored.
        if (auto games = root.find("games"); games != root.end()) {
            if (!games->is_array() || games->empty() || !games->front().is_object()) {
                return fail("\"games\" holds no game");
            }
            holder = &games->front();
        }
        auto products = holder->find("products");
        if (products == holder->end()) return fail("no \"products\"");
        list = &*products;
    }
    if (!list->is_array()) return fail("the products are not a list");
    std::vector<SandboxProduct> out;
    try {
        for (const Json& entry : *list) {
            if (!entry.is_object()) return fail("a product is not an object");
            const std::string provider = Text(entry, "provider");
            // Entries for another provider are passed over before their ids are checked, so they
            // may lack one. An entry without a provider counts as gplay.
            if (!provider.empty() && provider != "gplay") continue;
            SandboxProduct p;
            // cp_product wins over product_id: an entry with "gold_1" and "gold" is sold as
            // "gold_1".
            p.productId = Text(entry, "cp_product");
            if (p.productId.empty()) p.productId = Text(entry, "product_id");
            if (p.productId.empty()) return fail("a product without \"product_id\"");
            p.title = Text(entry, "title");
            p.currencyCode = Text(entry, "currency");
            if (p.currencyCode.empty()) p.currencyCode = "USD";
            p.formattedPrice = Text(entry, "formatted_price");
            if (p.formattedPrice.empty())
                p.formattedPrice = FormatPrice(Text(entry, "price"), p.currencyCode);
            out.push_back(std::move(p));
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return out;
}

// Checks the settings in turn; the first bad one is logged and gives a null store, so callers must
// expect null.
std::shared_ptr<SandboxStore> MakeSandboxStoreFromSettings(std::function<std::string()> testStoreUrl) {
    Settings& settings = Settings::Instance();
    SandboxStore::Options options;
    options.testStoreUrl = std::move(testStoreUrl);
    const std::string keyFile = settings.Get(SettingKeys::SandboxStoreKeyFile);
    if (!keyFile.empty()) {
        auto pem = ReadWholeFile(keyFile);
        if (!pem) {
            Log::Error("sandbox store: cannot read the key file " + keyFile);
            return nullptr;
        }
        options.signingKeyPem = *pem;
    }
    const std::string productsFile = settings.Get(SettingKeys::SandboxStoreProductsFile);
    if (!productsFile.empty()) {
        auto text = ReadWholeFile(productsFile);
        // This first text serves the case of an unreadable file; ParseSandboxProducts() replaces
        // it when the content is refused.
        std::string error = "cannot be read";
        auto products = text ? ParseSandboxProducts(*text, &error) : std::nullopt;
        if (!products) {
            Log::Error("sandbox store: the products file " + productsFile + " " +
                       (text ? "is not valid: " + error : error));
            return nullptr;
        }
        options.products = std::move(*products);
    }
    options.packageName = settings.Get(SettingKeys::SandboxStorePackageName);

    // Checked whatever the outcome is, so a bad number refuses the store even when the outcome is
    // "approve".
    const std::string seconds = settings.Get(SettingKeys::SandboxStorePendingSeconds);
    char* end = nullptr;
    const long pendingSeconds = std::strtol(seconds.c_str(), &end, 10);
    // The limit is 365 days, 86400 * 365 = 31536000 seconds. "30" passes; an empty text, "30s" and
    // "-1" do not.
    if (seconds.empty() || !end || *end != '\0' || pendingSeconds < 0 || pendingSeconds > 86400 * 365) {
        Log::Error("sandbox store: \"sandbox_store_pending_seconds\" is not a number of seconds: " + seconds);
        return nullptr;
    }
    const std::string outcomeText = settings.Get(SettingKeys::SandboxStoreOutcome);
    auto outcome = ParseOutcome(outcomeText, std::chrono::seconds(pendingSeconds));
    if (!outcome) {
        Log::Error("sandbox store: \"sandbox_store_outcome\" is not an outcome: " + outcomeText);
        return nullptr;
    }
    // The SandboxStore constructor loads the signing key and throws when the PEM text is not an
    // RSA private key; that becomes a logged null store too.
    try {
        // With a test store to ask, the store itself says what it could not learn there.
        if (!options.testStoreUrl && options.signingKeyPem.empty()) {
            Log::Warning(
                "sandbox store: no \"sandbox_store_key_file\"; purchases are signed with a key made "
                "for this run");
        }
        if (!options.testStoreUrl && options.products.empty()) {
            Log::Warning(
                "sandbox store: no products to sell: set \"sandbox_store_products_file\" (a product list "
                "or a services sandbox config)");
        }
        auto store = std::make_shared<SandboxStore>(std::move(options));
        store->SetDefaultOutcome(*outcome);
        return store;
    } catch (const std::exception& e) {
        Log::Error(std::string("sandbox store: ") + e.what());
        return nullptr;
    }
}

}  // namespace ORB::Platform::Billing
