/*
 * Keeps the records in a linked list for file order, with two hash indexes from token and order id
 * to list positions. This works because a std::list iterator stays valid while other elements are
 * added or erased. Every change must keep the list and both indexes in step, and each index entry
 * in file order, since a lookup takes the front one.
 */
#include "sdk/pay/gplay/PayRecordList.h"

#include <iterator>
#include <utility>

#include "sdk/pay/gplay/GplayText.h"

namespace ORB::Gplay {

PayRecordList::PayRecordList(std::vector<PayRecord> records) {
    for (PayRecord& r : records) {
        records_.push_back(std::move(r));
        // Indexed after the move, from the stored element, as r no longer holds the texts.
        AddToIndex(std::prev(records_.end()));
    }
}

// The other list's positions point into its own nodes, so the indexes are built anew, not copied.
PayRecordList::PayRecordList(const PayRecordList& other) : records_(other.records_) {
    Reindex();
}

PayRecordList& PayRecordList::operator=(const PayRecordList& other) {
    if (this != &other) {
        records_ = other.records_;
        Reindex();
    }
    return *this;
}

// Appends to each entry, so it must be called in list order.
void PayRecordList::AddToIndex(Position at) {
    byToken_[Get(*at, "purchase_token")].push_back(at);
    byOrderId_[Get(*at, "order_id")].push_back(at);
}

void PayRecordList::Reindex() {
    byToken_.clear();
    byOrderId_.clear();
    for (auto r = records_.begin(); r != records_.end(); ++r) AddToIndex(r);
}

// Takes the position by value: callers pass one that lives inside an index entry erased here. The
// record goes last, because its keys are needed to find those entries.
void PayRecordList::Remove(Position at) {
    auto unindex = [at](Index& index, const std::string& key) {
        auto it = index.find(key);
        if (it == index.end()) return;
        std::vector<Position>& positions = it->second;
        for (auto p = positions.begin(); p != positions.end(); ++p)
            if (*p == at) {
                positions.erase(p);
                break;
            }
        if (positions.empty()) index.erase(it);
    };
    unindex(byToken_, Get(*at, "purchase_token"));
    unindex(byOrderId_, Get(*at, "order_id"));
    records_.erase(at);
}

// The pointer leads into the index and holds only until that entry changes.
const PayRecordList::Position* PayRecordList::First(const Index& index, const std::string& key) {
    auto it = index.find(key);
    if (it == index.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

const PayRecord* PayRecordList::FirstByToken(const std::string& token) const {
    const Position* at = First(byToken_, token);
    return at ? &**at : nullptr;
}

const PayRecord* PayRecordList::FirstByOrderId(const std::string& orderId) const {
    const Position* at = First(byOrderId_, orderId);
    return at ? &**at : nullptr;
}

void PayRecordList::Save(const PayRecord& record) {
    if (const Position* found = First(byToken_, Get(record, "purchase_token"))) {
        const Position at = *found;
        const std::string oldOrder = Get(*at, "order_id");
        for (const char* key : kRecordKeys) Set(*at, key, Get(record, key));
        // The store never gives a purchase another order; should it, the index is
        // rebuilt rather than patched.
        if (Get(*at, "order_id") != oldOrder) {
            // Example: orders 1, 2, 2, and the first record becomes 2. Appending its position
            // would put it behind the other two; walking the list puts it first. byToken_ stays
            // valid, as the token is unchanged.
            byOrderId_.clear();
            for (auto r = records_.begin(); r != records_.end(); ++r)
                byOrderId_[Get(*r, "order_id")].push_back(r);
        }
        return;
    }
    records_.push_back(record);
    AddToIndex(std::prev(records_.end()));
}

bool PayRecordList::RemoveFirstByOrderId(const std::string& orderId) {
    const Position* at = First(byOrderId_, orderId);
    if (!at) return false;
    Remove(*at);
    return true;
}

bool PayRecordList::RemoveByToken(const std::string& token) {
    const Position* at = First(byToken_, token);
    if (!at) return false;
    Remove(*at);
    return true;
}

std::string PayRecordList::Serialise() const {
    return SerializePayFile(std::vector<PayRecord>(records_.begin(), records_.end()));
}

}  // namespace ORB::Gplay
