#pragma once
/// @file
/// The purchase request a game fills in before SDKPayV3::BuyItem.
#include <string>

#include <orb/core/StringMap.h>
#include <orb/platform/Json.h>

namespace ORB {

/// The purchase request the game fills in for SDKPayV3::BuyItem: ten texts, every one
/// sent as a form field (empty is allowed).
class BuyItemInfo {
  public:
    std::string ClientID;  ///< game id + ":" + game version
    /// The player's account id.
    std::string AccountID;
    /// The game server the purchase is for.
    std::string ServerID;
    std::string Provider;   ///< store provider name ("gplay"); selects the store proxy
    std::string PayToken;   ///< passed through to the pay service; empty: verification without it
    std::string ProductID;  ///< the pay service's product id
    std::string Quantity;   ///< decimal text
    std::string CPProduct;  ///< the store's product id (SKU)
    /// The character the purchase is for.
    std::string CharacterID;
    std::string ExtensionInfo;  ///< sent as "ext_info"

    /// The ten fields under their own names, in declaration order. This is the
    /// stored order record.
    static StringMap DictFromBuyItemInfo(const BuyItemInfo& Info);
    /// Strict: a missing key throws std::out_of_range naming it.
    static BuyItemInfo DictToBuyItemInfo(const StringMap& Data);
    /// Lenient (a parsed JSON object): a missing key, a map that is not an object, or
    /// no map at all (nullptr) gives "". A key holding JSON null throws JsonError.
    static BuyItemInfo DictToBuyItemInfo(const Json* Data);
    /// DictToBuyItemInfo of a parsed JSON object.
    static BuyItemInfo DictToBuyItemInfo(const Json& Data) { return DictToBuyItemInfo(&Data); }

    /// Equal when every member is equal.
    bool operator==(const BuyItemInfo& o) const;
    /// The negation of operator==.
    bool operator!=(const BuyItemInfo& o) const { return !(*this == o); }
};

}  // namespace ORB
