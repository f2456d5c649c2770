/*
 * Converts the store's in-memory content to JSON text and back. Both directions share one set of
 * keys, so a field added to the encoder must be added to the decoder too. Decoding is all or
 * nothing: content is built in a local object and returned only after the last check passes, while
 * failures go through one helper that reports the reason.
 */
#include "platform/billing/sandbox/SandboxStoreFile.h"

#include <exception>

#include <orb/platform/Json.h>

namespace ORB::Platform::Billing::Internal {

std::string EncodeStoreFile(const StoreFileContent& content) {
    // Starts as an explicit array so that an empty store writes [] and not null, which the decoder
    // would refuse.
    Json purchases = Json::array();
    for (const StoredPurchase& s : content.purchases) {
        const Purchase& p = s.purchase;
        // Only the first product id is kept. A purchase with none is written with an empty id, and
        // the decoder then rejects the whole text.
        purchases.push_back({{"productId", p.products.empty() ? std::string() : p.products.front()},
                             {"purchaseToken", p.purchaseToken},
                             {"purchaseState", static_cast<int>(p.purchaseState)},
                             {"purchaseTime", s.purchaseTime},
                             {"completeAt", s.completeAt},
                             {"orderId", p.orderId},
                             {"obfuscatedAccountId", p.obfuscatedAccountId},
                             {"obfuscatedProfileId", p.obfuscatedProfileId},
                             {"acknowledged", p.acknowledged},
                             {"originalJson", p.originalJson},
                             {"signature", p.signature}});
    }
    Json preferences = Json::object();
    for (const auto& [key, value] : content.preferences) preferences[key] = value;
    return JsonUtil::Write(Json{{"purchases", purchases}, {"preferences", preferences}});
}

std::optional<StoreFileContent> DecodeStoreFile(const std::string& text, std::string* error) {
    // The caller may pass a null error; on success its string is left untouched.
    auto fail = [&](const std::string& why) -> std::optional<StoreFileContent> {
        if (error) *error = why;
        return std::nullopt;
    };
    const Json root = JsonUtil::Parse(text);
    if (!JsonUtil::IsPresent(root) || !root.is_object()) return fail("not a JSON object");
    StoreFileContent content;
    // at() throws on a missing key and get() on a value it cannot convert, so every field is
    // required and the catch below turns either into a failure.
    try {
        if (!root.at("purchases").is_array() || !root.at("preferences").is_object()) {
            return fail("no purchase list or preferences");
        }
        for (const Json& entry : root.at("purchases")) {
            StoredPurchase s;
            Purchase& p = s.purchase;
            p.products = {entry.at("productId").get<std::string>()};
            p.purchaseToken = entry.at("purchaseToken").get<std::string>();
            const int state = entry.at("purchaseState").get<int>();
            // Checked as a number before the cast, so a 3 ends in "purchase state 3" and never
            // becomes an enum value.
            if (state != static_cast<int>(PurchaseState::PURCHASED) &&
                state != static_cast<int>(PurchaseState::PENDING)) {
                return fail("purchase state " + std::to_string(state));
            }
            p.purchaseState = static_cast<PurchaseState>(state);
            s.purchaseTime = entry.at("purchaseTime").get<std::int64_t>();
            s.completeAt = entry.at("completeAt").get<std::int64_t>();
            p.orderId = entry.at("orderId").get<std::string>();
            p.obfuscatedAccountId = entry.at("obfuscatedAccountId").get<std::string>();
            p.obfuscatedProfileId = entry.at("obfuscatedProfileId").get<std::string>();
            p.acknowledged = entry.at("acknowledged").get<bool>();
            p.originalJson = entry.at("originalJson").get<std::string>();
            p.signature = entry.at("signature").get<std::string>();
            if (p.products.front().empty() || p.purchaseToken.empty())
                return fail("purchase without id or token");
            content.purchases.push_back(std::move(s));
        }
        for (const auto& [key, value] : root.at("preferences").items()) {
            // A preference that isn't text, such as 5, throws here and discards the purchases
            // already read.
            content.preferences[key] = value.get<std::string>();
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return content;
}

}  // namespace ORB::Platform::Billing::Internal
