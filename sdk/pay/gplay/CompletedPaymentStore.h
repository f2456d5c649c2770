#pragma once
// The completed-payment file "ORB_GPLAY_PATH" under the host's persistent data path:
// every purchase the store reported completed, kept until the pay service verified it.
// Read from disk once per process (per data folder), off the main thread when start-up
// began it (StartLoading), and kept in memory: this process is the file's only writer.
// Every change is written through atomically on the device-file writer thread, which
// keeps a copy of the list of its own: the main thread hands it only the change, and it
// serialises there. Callers that need the change on the disk continue from onDurable,
// never from the return. Main thread only.
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/FileWriter.h>

#include "sdk/pay/FirstRead.h"
#include "sdk/pay/WriterCopy.h"
#include "sdk/pay/gplay/PayFileFormat.h"
#include "sdk/pay/gplay/PayRecordList.h"

namespace ORB::Gplay {

// Every lookup goes through an index by purchase token and by order id, and the changes
// made in one turn of the main thread reach the disk in one write, so that a loop over
// thousands of records costs each record once, never a rewrite of the file.
class CompletedPaymentStore {
  public:
    // Called on the main thread once the change reached the disk (written true) or could
    // not be written; never from inside the call that made the change.
    using Durable = std::function<void(bool written)>;

    static CompletedPaymentStore& Shared();

    // GetCompletePaymentPath(): data path + "/ORB_GPLAY_PATH".
    static std::string Path();

    // Starts reading the file on a thread of its own (start-up calls it), so that the
    // main thread never reads or parses it. Without it the first use reads it.
    void StartLoading();
    // Runs step on the main thread once the records are in memory: at once when they are
    // (or when no read was started: then the file is read here), else after the read, the
    // steps in the order they came. The calls below, made while a read is under way,
    // wait for it (and run the waiting steps first).
    void WhenLoaded(std::function<void()> step);

    // The records in file order (an empty list when there is no file).
    const std::list<PayRecord>& Records();
    // A copy of the (first) record with this purchase token, or order id.
    std::optional<PayRecord> FindByToken(const std::string& token);
    std::optional<PayRecord> FindByOrderId(const std::string& orderId);

    // SaveCompletePayment: appends the record, or updates the ten keys of the record with
    // the same "purchase_token". False when the change could not be queued for the disk
    // (an unreadable file is kept); it is in memory all the same. A write that fails
    // later is logged and reported to onDurable.
    bool Save(const PayRecord& record, Durable onDurable = nullptr);
    // Removes the first record with this "order_id"; false when there is none.
    bool RemoveFirstByOrderId(const std::string& orderId, Durable onDurable = nullptr);
    bool RemoveByToken(const std::string& token, Durable onDurable = nullptr);

    // Tests: let queued writes land, then forget the loaded list so the next use reads
    // the file again.
    void ResetForTesting();

  private:
    using Copy = Internal::WriterCopy<PayRecordList>;
    // What a read of the file gives: the records, or an unreadable file.
    struct ReadResult {
        bool blocked = false;  // unreadable and not moved aside: never written
        PayRecordList records;
        std::shared_ptr<Copy> copy;  // the writer thread's side of the same list
    };
    // Reads the file at path; an unreadable one is moved aside, or kept (blocked). Any
    // thread: touches only the file.
    static ReadResult Read(const std::string& path);
    static ReadResult ReadRecords(const std::string& path);  // Read() without the writer's copy
    void Load();
    // The records of path are in memory: the steps that waited for them run.
    void Install(const std::string& path, ReadResult read);
    bool Queue(Platform::FileWriter::Produce produce, Durable onDurable);
    // The change just made to records_, for the writer thread's copy.
    bool WriteAll(Copy::Change change, Durable onDurable);
    // Hands the changes of this turn to the writer thread, in one write.
    void WritePending();

    bool loaded_ = false;
    bool blocked_ = false;  // an unreadable file that could not be moved aside: never written
    std::string loadedPath_;
    PayRecordList records_;
    std::shared_ptr<Copy> copy_;  // the writer thread's side of the same list
    bool writeScheduled_ = false;
    std::vector<Durable> waiting_;               // the changes of this turn that wait for the disk
    Internal::FirstRead<ReadResult> firstRead_;  // the start-up read, and the steps waiting for it
};

}  // namespace ORB::Gplay
