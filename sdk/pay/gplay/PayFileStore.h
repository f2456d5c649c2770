#pragma once
// The completed-payment file "ORB_GPLAY_PATH" under the host's persistent data path:
// every purchase the store reported completed, kept until the pay service verified it.
// Read from disk once per process (per data folder) and kept in memory: this process is
// the file's only writer. Every change is written through atomically on the device-file
// writer thread, which also serialises a copy of the list: callers that need the change
// on the disk continue from onDurable, never from the return. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/FileWriter.h>

#include "sdk/pay/gplay/PayFileFormat.h"

namespace ORB::Gplay {

class PayFileStore {
  public:
    // Called on the main thread once the change reached the disk (written true) or could
    // not be written; never from inside the call that made the change.
    using Durable = std::function<void(bool written)>;

    static PayFileStore& Shared();

    // GetCompletePaymentPath(): data path + "/ORB_GPLAY_PATH".
    static std::string Path();

    // The records in file order (an empty list when there is no file).
    const std::vector<PayRecord>& Records();
    // A copy of the record with this purchase token.
    std::optional<PayRecord> FindByToken(const std::string& token);
    std::optional<PayRecord> FindByOrderId(const std::string& orderId);

    // SaveCompletePayment: appends the record, or updates the ten keys of the record with
    // the same "purchase_token" (its verification pace stays). False when the change
    // could not be queued for the disk (an unreadable file is kept); it is in memory all
    // the same. A write that fails later is logged and reported to onDurable.
    bool Save(const PayRecord& record, Durable onDurable = nullptr);
    // Replaces the record with the same "purchase_token" as a whole (pace keys included).
    bool Replace(const PayRecord& record, Durable onDurable = nullptr);
    // Removes the first record with this "order_id"; false when there is none.
    bool RemoveFirstByOrderId(const std::string& orderId, Durable onDurable = nullptr);
    bool RemoveByToken(const std::string& token, Durable onDurable = nullptr);

    // Tests: let queued writes land, then forget the loaded list so the next use reads
    // the file again.
    void ResetForTesting();

  private:
    void Load();
    bool Queue(Platform::FileWriter::Produce produce, Durable onDurable);
    bool WriteAll(Durable onDurable);

    bool loaded_ = false;
    bool blocked_ = false;  // an unreadable file that could not be moved aside: never written
    std::string loadedPath_;
    std::vector<PayRecord> records_;
};

}  // namespace ORB::Gplay
