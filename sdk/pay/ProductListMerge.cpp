/*
 * Parses the service's answer into a list of ids plus an index, then uses that index to put the
 * store's prices on the matching elements. The index holds positions in "buy_list", so the array
 * must not be reordered or resized between the two steps. Priced elements are moved out of the
 * body, so one parsed list serves one merge.
 */
#include "sdk/pay/ProductListMerge.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ORB::PayProductList {

ParseResult ParseBuyList(const std::string& text, BuyList& out) {
    // Clears what an earlier parse left. After JsonError the index may be partly filled, so out is
    // usable only on Ok.
    out = BuyList();
    out.body = JsonUtil::Parse(text);
    if (!JsonUtil::IsPresent(out.body) || !out.body.is_object()) return ParseResult::JsonError;
    auto list = out.body.find("buy_list");
    if (list == out.body.end() || !list->is_array() || list->empty()) return ParseResult::JsonError;
    out.products.reserve(list->size());
    out.byProduct.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& element = (*list)[i];
        if (!element.is_object()) return ParseResult::JsonError;
        auto cp = element.find("cp_product");
        if (cp == element.end()) return ParseResult::JsonError;
        // A skipped element still uses up its position: for "a", "", "b" the products are a and b,
        // and b maps to 2.
        if (!cp->is_string() || cp->get_ref<const std::string&>().empty()) continue;
        const std::string& id = cp->get_ref<const std::string&>();
        if (!out.byProduct.emplace(id, i).second) return ParseResult::JsonError;
        out.products.push_back(id);
    }
    return out.products.empty() ? ParseResult::Empty : ParseResult::Ok;
}

std::vector<Json> Merge(BuyList& list, const std::string& storeData) {
    Json store = JsonUtil::Parse(storeData);
    if (!store.is_array()) throw JsonError("the store's product list is not a JSON array");
    Json& buyList = list.body["buy_list"];
    // Marks elements already moved into the result. It is tested before the price members are,
    // because a moved-out element no longer shows them.
    std::vector<bool> taken(buyList.size(), false);
    std::vector<Json> result;
    // Each result uses up one entry from either side, so 3 store entries against 5 elements give 3
    // at most.
    result.reserve(std::min(store.size(), buyList.size()));
    for (const Json& entry : store) {
        // All three texts are read before the lookup, so an unreadable one ends the merge even for
        // a product that would be left out.
        const std::string productId = JsonUtil::MemberTextOrThrow(entry, "product_id");
        const std::string price = JsonUtil::MemberTextOrThrow(entry, "formatted_price");
        const std::string country = JsonUtil::MemberTextOrThrow(entry, "price_country");
        auto it = list.byProduct.find(productId);
        if (it == list.byProduct.end()) continue;
        if (taken[it->second])
            throw JsonError(
                "An item with the same key has already been added. Key: formatted_price (product " +
                productId + " listed twice by the store)");
        Json& element = buyList[it->second];
        for (const char* key : {"formatted_price", "price_country"})
            if (element.contains(key))
                throw JsonError(std::string("An item with the same key has already been added. Key: ") + key);
        element["formatted_price"] = price;
        element["price_country"] = country;
        taken[it->second] = true;
        result.push_back(std::move(element));
    }
    return result;
}

}  // namespace ORB::PayProductList
