#include "sdk/pay/gplay/GplayText.h"

#include <vector>

#include <openssl/evp.h>

namespace ORB::Gplay {

const char* const kRecordKeys[10] = {"product_id",     "order_id",  "reason",   "purchase_token",
                                     "purchase_state", "signature", "iap_data", "character_id",
                                     "account_id",     "server_id"};

namespace {

// Empty parts are kept, so positions stay fixed: "a||s" gives "a", "" and "s", and an empty text
// gives one empty part.
std::vector<std::string> SplitBar(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return parts;
}

std::string Base64(const std::string& bytes) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL, hence the + 1: 4 bytes need 8 characters and a buffer of 9. The resize below cuts the
    // NUL off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string EscapeSignature(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (unsigned char c : text) {
        // What stays as it is: letters, digits and ( ) * - . _ ~. So "a+b/c=" becomes
        // "a%2bb%2fc%3d". A space is not in these ranges; it is handled first, below.
        const bool escape = c < 0x20 || c > 0x7e || (c >= 0x21 && c <= 0x27) || c == 0x2b || c == 0x2c ||
                            c == 0x2f || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x5e) || c == 0x60 ||
                            (c >= 0x7b && c <= 0x7d);
        if (c == ' ') {
            out.push_back('+');
        } else if (escape) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

PayRecord MakeRecord(const Platform::Billing::Purchase& purchase) {
    const std::vector<std::string> ids = SplitBar(purchase.obfuscatedAccountId);
    // With fewer than three parts it is unclear which id is which, so all three stay empty. Parts
    // after the third are ignored.
    const bool split = ids.size() >= 3;
    PayRecord r;
    r.reserve(10);
    r.emplace_back("product_id", purchase.products.empty() ? std::string() : purchase.products.front());
    r.emplace_back("order_id", purchase.obfuscatedProfileId);
    r.emplace_back("reason", "");
    r.emplace_back("purchase_token", purchase.purchaseToken);
    r.emplace_back("purchase_state", std::to_string(static_cast<int>(purchase.purchaseState)));
    r.emplace_back("signature", EscapeSignature(purchase.signature));
    r.emplace_back("iap_data", purchase.originalJson);
    r.emplace_back("character_id", split ? ids[1] : std::string());
    r.emplace_back("account_id", split ? ids[0] : std::string());
    r.emplace_back("server_id", split ? ids[2] : std::string());
    return r;
}

std::string Get(const PayRecord& record, const std::string& key) {
    for (const auto& [k, v] : record)
        if (k == key) return v;
    return "";
}

void Set(PayRecord& record, const std::string& key, const std::string& value) {
    for (auto& [k, v] : record)
        if (k == key) {
            v = value;
            return;
        }
    record.emplace_back(key, value);
}

std::string RecordJson(const PayRecord& record) {
    Json j = Json::object();
    // A key the record lacks is still written, with an empty value, so the JSON has all ten keys.
    for (const char* key : kRecordKeys) j[key] = Get(record, key);
    return JsonUtil::Write(j);
}

std::string CreatePayloadText(const std::string& jsonParam) {
    if (jsonParam.empty()) return "";
    // The signature was escaped in MakeRecord; escaping it again would turn "%2b" into "%252b".
    const Json p = JsonUtil::Parse(jsonParam);
    // The store's purchase JSON goes in as signed (the service cuts it out between
    // "iap_data=" and the last "&signature="); the signature is escaped already.
    const std::string text = "client_order_id=" + EscapeSignature(SafeGetString(p, "order_id")) +
                             "&for_user=" + EscapeSignature(SafeGetString(p, "account_id")) +
                             "&server_id=" + EscapeSignature(SafeGetString(p, "server_id")) +
                             "&product_id=" + EscapeSignature(SafeGetString(p, "product_id")) +
                             "&env=&iap_data=" + SafeGetString(p, "iap_data") +
                             "&signature=" + SafeGetString(p, "signature");
    return Base64(text);
}

std::string ObfuscatedAccountId(const std::string& accountId, const std::string& characterId,
                                const std::string& serverId) {
    // MakeRecord reads the ids by position 0, 1 and 2, so both places must change together. A bar
    // inside an id would shift the ids after it.
    return accountId + "|" + characterId + "|" + serverId;
}

}  // namespace ORB::Gplay
