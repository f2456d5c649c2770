#pragma once
// The purchase record the pay and Google Play tests buy with: the demo game's client
// id, one of the sandbox's products, and a signed-in player's ids.
#include <string>

#include <orb/pay/BuyItemInfo.h>

namespace ORB::Test {

inline BuyItemInfo PurchaseOf(const std::string& cpProduct, const std::string& payToken,
                              const std::string& accountId, const std::string& serverId,
                              const std::string& characterId) {
    BuyItemInfo info;
    info.ClientID = "kq:0.0.1";
    info.AccountID = accountId;
    info.ServerID = serverId;
    info.Provider = "gplay";
    info.PayToken = payToken;
    info.ProductID = cpProduct;
    info.Quantity = "1";
    info.CPProduct = cpProduct;
    info.CharacterID = characterId;
    info.ExtensionInfo = "ext-" + cpProduct;
    return info;
}

}  // namespace ORB::Test
