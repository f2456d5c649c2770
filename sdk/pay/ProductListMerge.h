#pragma once
// The product list: the pay service's buy list joined with the store's prices by the
// store product id. Both steps are linear in the number of products.
#include <string>
#include <unordered_map>
#include <vector>

#include <orb/platform/Json.h>

namespace ORB::PayProductList {

struct BuyList {
    Json body;                                               // the parsed answer
    std::vector<std::string> products;                       // usable "cp_product" values, in order
    std::unordered_map<std::string, std::size_t> byProduct;  // "cp_product" -> index in "buy_list"
};

enum class ParseResult { Ok, JsonError, Empty };

// Reads the buy list answer. JsonError: not an object, "buy_list" missing, not an array
// or empty, an element that is no object or lacks "cp_product", a "cp_product" twice.
// Empty: no element with a non-empty text "cp_product".
ParseResult ParseBuyList(const std::string& text, BuyList& out);

// Adds "formatted_price" and "price_country" from the store's answer (JSON text of an
// array) to the buy-list elements it names, in the store's order; products only one side
// knows are left out. Throws (std::exception) when the answer is no array, an element
// already has a price member, or the store names a product twice. Consumes list.
std::vector<Json> Merge(BuyList& list, const std::string& storeData);

}  // namespace ORB::PayProductList
