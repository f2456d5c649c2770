#pragma once
// The completed payments in file order, each reachable in one step by its purchase token
// and by its order id, so that a change costs the same however many records there are.
// The main thread's store and the writer thread's copy of it are each one of these, the
// copy changed by the same calls.
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/pay/gplay/PayFileFormat.h"

namespace ORB::Gplay {

class PayRecordList {
  public:
    PayRecordList() = default;
    explicit PayRecordList(std::vector<PayRecord> records);
    PayRecordList(const PayRecordList& other);
    PayRecordList& operator=(const PayRecordList& other);
    PayRecordList(PayRecordList&&) = default;
    PayRecordList& operator=(PayRecordList&&) = default;

    const std::list<PayRecord>& Records() const { return records_; }
    // The first record with this purchase token, or order id; nullptr when none.
    const PayRecord* FirstByToken(const std::string& token) const;
    const PayRecord* FirstByOrderId(const std::string& orderId) const;

    // Appends the record, or updates the ten keys of the first one with its
    // "purchase_token".
    void Save(const PayRecord& record);
    // Remove the first record with this order id, or token; false when there is none.
    bool RemoveFirstByOrderId(const std::string& orderId);
    bool RemoveByToken(const std::string& token);

    // The file's bytes for the records.
    std::string Serialise() const;

  private:
    using Position = std::list<PayRecord>::iterator;
    // Positions in file order, so the first is the one a lookup means.
    using Index = std::unordered_map<std::string, std::vector<Position>>;

    static const Position* First(const Index& index, const std::string& key);
    void AddToIndex(Position at);
    void Reindex();
    void Remove(Position at);

    std::list<PayRecord> records_;
    Index byToken_;
    Index byOrderId_;
};

}  // namespace ORB::Gplay
