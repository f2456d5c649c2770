#pragma once
// The order list held as records in file order, each reachable by its order id in one
// step, so that a change costs the same however many orders there are. (The list as one
// ordered JSON object finds and erases a member by scanning all of them.)
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include <orb/platform/Json.h>

namespace ORB::Internal {

class OrderRecords {
  public:
    using Member = std::pair<std::string, Json>;

    OrderRecords() = default;
    // From the list's JSON object (members in file order; ids are unique in it).
    explicit OrderRecords(const Json& object);
    OrderRecords(const OrderRecords& other);
    OrderRecords& operator=(const OrderRecords& other);
    OrderRecords(OrderRecords&&) = default;
    OrderRecords& operator=(OrderRecords&&) = default;

    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }

    // nullptr when no record has this id.
    const Json* Find(const std::string& id) const;
    // Stores the record under id: in its place when the id is stored, else at the end.
    void Put(const std::string& id, Json record);
    // The record goes to the end (a new one when the id is not stored).
    void PutLast(const std::string& id, Json record);
    // False when no record has this id.
    bool Erase(const std::string& id);

    // The records in file order.
    const std::list<Member>& Members() const { return records_; }
    // The list's JSON object, members in file order.
    Json ToJson() const;
    // The bytes JsonUtil::Write gives for ToJson(), without building it.
    std::string Serialise() const;

  private:
    using Position = std::list<Member>::iterator;
    void Reindex();

    std::list<Member> records_;
    std::unordered_map<std::string, Position> byId_;
};

}  // namespace ORB::Internal
