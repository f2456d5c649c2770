/*
 * Keeps the records in a linked list, which holds their order, and a hash map from id to list
 * position. Both must change together. The map can store iterators because a list's stay valid
 * while other elements come and go, and when the list is moved.
 */
#include "sdk/pay/OrderRecords.h"

#include <iterator>

namespace ORB::Internal {

OrderRecords::OrderRecords(const Json& object) {
    if (!object.is_object()) return;
    for (auto it = object.begin(); it != object.end(); ++it) Put(it.key(), it.value());
}

// Copied iterators would still point into the other object's list, so the index is rebuilt.
OrderRecords::OrderRecords(const OrderRecords& other) : records_(other.records_) {
    Reindex();
}

OrderRecords& OrderRecords::operator=(const OrderRecords& other) {
    if (this != &other) {
        records_ = other.records_;
        Reindex();
    }
    return *this;
}

void OrderRecords::Reindex() {
    byId_.clear();
    byId_.reserve(records_.size());
    for (auto it = records_.begin(); it != records_.end(); ++it) byId_[it->first] = it;
}

const Json* OrderRecords::Find(const std::string& id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second->second;
}

void OrderRecords::Put(const std::string& id, Json record) {
    auto it = byId_.find(id);
    if (it != byId_.end()) {
        it->second->second = std::move(record);
        return;
    }
    records_.emplace_back(id, std::move(record));
    byId_.emplace(id, std::prev(records_.end()));
}

// With records a, b, PutLast("a") leaves b, a, while Put("a") would keep a, b.
void OrderRecords::PutLast(const std::string& id, Json record) {
    Erase(id);
    Put(id, std::move(record));
}

bool OrderRecords::Erase(const std::string& id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    // The list node goes first, since its position is read from the map entry erased next.
    records_.erase(it->second);
    byId_.erase(it);
    return true;
}

Json OrderRecords::ToJson() const {
    Json object = Json::object();
    // Appended directly: ids are unique, and the object's own insert scans its members.
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(records_.size());
    for (const Member& m : records_) members.push_back({m.first, m.second});
    return object;
}

// Each record sits one level inside the list, so it gets one level less: a limit of 10 leaves 9. A
// limit of 0 stays 0, as the unsigned subtraction would otherwise wrap to a huge depth.
std::string OrderRecords::Serialise() const {
    // Each member as the whole object's writer puts it: key, colon, value, one level in.
    const std::size_t depth = JsonUtil::MaxDepth();
    std::string out = "{";
    bool first = true;
    for (const Member& m : records_) {
        if (!first) out += ',';
        first = false;
        out += JsonUtil::Write(Json(m.first));
        out += ':';
        out += JsonUtil::Write(m.second, depth > 0 ? depth - 1 : 0);
    }
    out += '}';
    return out;
}

}  // namespace ORB::Internal
