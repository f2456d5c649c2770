#pragma once
// The sandbox store's file: owned purchases and the activity preferences, as JSON
//   {"purchases": [{"productId", "purchaseToken", "purchaseState" (1 purchased, 2 pending),
//                   "purchaseTime", "completeAt", "orderId", "obfuscatedAccountId",
//                   "obfuscatedProfileId", "acknowledged", "originalJson", "signature"}],
//    "preferences": {key: text}}
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/Billing.h>

namespace ORB::Platform::Billing::Internal {

struct StoredPurchase {
    Purchase purchase;              // products holds exactly one id
    std::int64_t purchaseTime = 0;  // milliseconds since 1970 on the SDK clock
    std::int64_t completeAt = 0;    // pending: when it completes by itself (ms); 0: never
};

struct StoreFileContent {
    std::vector<StoredPurchase> purchases;
    std::map<std::string, std::string> preferences;
};

std::string EncodeStoreFile(const StoreFileContent& content);
// nullopt when the text is not a file of this shape.
std::optional<StoreFileContent> DecodeStoreFile(const std::string& text, std::string* error);

}  // namespace ORB::Platform::Billing::Internal
