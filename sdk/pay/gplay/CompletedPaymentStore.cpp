/*
 * Keeps the purchase records in a list on the main thread and writes them back to their file.
 * Lookups and changes go through Load, which matches the list to the current data folder. A change
 * is made to records_ and then posted as a function to copy_, the writer thread's list. The first
 * change of a turn schedules WritePending, which hands all the changes posted by then to the file
 * writer as one write. Install is where the result of a read takes over as the loaded state.
 */
#include "sdk/pay/gplay/CompletedPaymentStore.h"

#include <filesystem>

#include <orb/core/ThreadManager.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include "platform/ProcessWide.h"
#include "sdk/pay/FileAside.h"
#include "sdk/pay/PayFileWrite.h"
#include "sdk/pay/gplay/GplayText.h"

namespace ORB::Gplay {
namespace {

const char* const ORB_GPLAY_PATH = "ORB_GPLAY_PATH";

bool MoveAside(const std::string& path, const std::string& why) {
    return Internal::MoveAside(path, "[gplay]:completed-payment file", why);
}

}  // namespace

CompletedPaymentStore& CompletedPaymentStore::Shared() {
    static Platform::Internal::ProcessWide<CompletedPaymentStore> store(
        [] { return new CompletedPaymentStore(); }, [](CompletedPaymentStore& s) { s.firstRead_.Abandon(); });
    return store.Get();
}

std::string CompletedPaymentStore::Path() {
    return Platform::GetHost().PersistentDataPath() + "/" + ORB_GPLAY_PATH;
}

// The path is compared as well as loaded_, so a changed data folder leads to a new read. A
// start-up read of the same path is taken over here, so the file is not read twice.
void CompletedPaymentStore::Load() {
    const std::string path = Path();
    if (loaded_ && path == loadedPath_) return;
    if (firstRead_.UnderWay(path)) {
        Install(path, firstRead_.Take());
        return;
    }
    firstRead_.Abandon();  // another folder's: its steps wait for this one
    // The other folder's records go before this one's are read, so the read reuses their
    // memory instead of leaving it freed behind the new records.
    loaded_ = false;
    records_ = PayRecordList();
    Install(path, Read(path));
}

void CompletedPaymentStore::Install(const std::string& path, ReadResult read) {
    // Must come before the assignments below: WritePending works with loadedPath_, blocked_ and
    // copy_ as they stand, so any later the old folder's changes would go to the new folder's
    // file.
    if (writeScheduled_) WritePending();  // what the other folder's turn changed
    loaded_ = true;
    loadedPath_ = path;
    blocked_ = read.blocked;
    records_ = std::move(read.records);
    copy_ = std::move(read.copy);
    // Last, because a waiting step may call the store: Load then finds loaded_ and the path set
    // and returns at once.
    firstRead_.RunWaiting();
}

void CompletedPaymentStore::StartLoading() {
    const std::string path = Path();
    if ((loaded_ && path == loadedPath_) || firstRead_.UnderWay(path)) return;
    firstRead_.Start(path, &Read, [] {
        CompletedPaymentStore& store = Shared();
        // The path comes from the read itself, not from Path(), so the records are installed under
        // the folder they were read from even if the host's folder has changed since.
        const std::string read = store.firstRead_.Path();
        store.Install(read, store.firstRead_.Take());
    });
}

void CompletedPaymentStore::WhenLoaded(std::function<void()> step) {
    const std::string path = Path();
    if (firstRead_.UnderWay(path) && !(loaded_ && path == loadedPath_)) {
        firstRead_.Wait(std::move(step));
        return;
    }
    Load();
    step();
}

CompletedPaymentStore::ReadResult CompletedPaymentStore::Read(const std::string& path) {
    ReadResult r = ReadRecords(path);
    r.copy = std::make_shared<Copy>(r.records);  // the writer's copy starts from what was read
    return r;
}

CompletedPaymentStore::ReadResult CompletedPaymentStore::ReadRecords(const std::string& path) {
    ReadResult r;
    // Larger than any file the reader takes: damaged, and not worth reading in.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A size that cannot be had, as for a missing file, decides nothing here: ReadFile below tells
    // missing from failed.
    if (!ec && size > kMaxPayFileBytes) {
        const std::string why =
            "over bounds: the file has more than " + std::to_string(kMaxPayFileBytes) + " bytes";
        Log::Error("[golay]:DeserializeObject error " + why);
        // A file that was moved aside leaves its path free, so the store goes on with an empty
        // list and may write. Only when the move fails does blocked keep the old file from being
        // overwritten.
        r.blocked = !MoveAside(path, why);
        return r;
    }
    Platform::FileContent file = Platform::ReadFile(path);
    // No file yet means an empty list that is not blocked, so the first Save can create the file.
    if (file.status == Platform::ReadStatus::Missing) return r;
    if (file.status == Platform::ReadStatus::Failed) {
        r.blocked = !MoveAside(path, file.error);
        return r;
    }
    PayFileParse parsed = ParsePayFile(file.content);
    if (!parsed.ok) {
        Log::Error("[golay]:DeserializeObject error " + parsed.error);
        r.blocked = !MoveAside(path, parsed.error);
        return r;
    }
    r.records = PayRecordList(std::move(parsed.records));
    return r;
}

const std::list<PayRecord>& CompletedPaymentStore::Records() {
    Load();
    return records_.Records();
}

std::optional<PayRecord> CompletedPaymentStore::FindByToken(const std::string& token) {
    Load();
    const PayRecord* r = records_.FirstByToken(token);
    // Copied out, because r points into records_ and a later change may remove that record.
    return r ? std::optional<PayRecord>(*r) : std::nullopt;
}

std::optional<PayRecord> CompletedPaymentStore::FindByOrderId(const std::string& orderId) {
    Load();
    const PayRecord* r = records_.FirstByOrderId(orderId);
    return r ? std::optional<PayRecord>(*r) : std::nullopt;
}

bool CompletedPaymentStore::Queue(Platform::FileWriter::Produce produce, Durable onDurable) {
    if (blocked_) {
        Internal::ReportNotWritten(
            "[golay]:SerializeObject error the unreadable file is kept, nothing is written",
            std::move(onDurable));
        return false;
    }
    Internal::WriteInBackground(loadedPath_, std::move(produce), "[golay]:SerializeObject error ",
                                std::move(onDurable));
    return true;
}

bool CompletedPaymentStore::WriteAll(Copy::Change change, Durable onDurable) {
    // When blocked, Queue returns before it looks at produce, so none is passed; the change then
    // lives in records_ only.
    if (blocked_) return Queue(nullptr, std::move(onDurable));
    copy_->Post(std::move(change));
    if (onDurable) waiting_.push_back(std::move(onDurable));
    // Three Saves in one turn post three changes and store up to three callbacks, but only the
    // first gets past this line to schedule the write.
    if (writeScheduled_) return true;
    writeScheduled_ = true;
    // Runs after whatever else this turn changes; a store started afresh meanwhile
    // (tests) finds nothing scheduled and does nothing.
    ThreadManager::RunInMainThread([] { Shared().WritePending(); });
    return true;
}

// The queued write holds its own shared_ptr to the copy, so it can still run after Install or
// ResetForTesting has let go of copy_.
void CompletedPaymentStore::WritePending() {
    if (!writeScheduled_) return;
    // Cleared first: if Install or ResetForTesting has already handed over the turn's changes, the
    // call that WriteAll scheduled finds nothing to do.
    writeScheduled_ = false;
    std::vector<Durable> waiting = std::move(waiting_);
    waiting_.clear();
    // The copy takes this turn's changes and is serialised on the writer thread.
    Queue(
        [copy = copy_] { return copy->Produce([](const PayRecordList& list) { return list.Serialise(); }); },
        [waiting = std::move(waiting)](bool written) {
            for (const Durable& step : waiting) step(written);
        });
}

bool CompletedPaymentStore::Save(const PayRecord& record, Durable onDurable) {
    Load();
    records_.Save(record);
    // The record is captured by value, since the change runs later on the writer thread, when the
    // caller's object may be gone.
    return WriteAll([record](PayRecordList& list) { list.Save(record); }, std::move(onDurable));
}

bool CompletedPaymentStore::RemoveFirstByOrderId(const std::string& orderId, Durable onDurable) {
    Load();
    // With nothing removed there is nothing to write, and onDurable is dropped without a call. A
    // true result speaks of the list in memory; onDurable tells about the disk.
    if (!records_.RemoveFirstByOrderId(orderId)) return false;
    WriteAll([orderId](PayRecordList& list) { list.RemoveFirstByOrderId(orderId); }, std::move(onDurable));
    return true;
}

bool CompletedPaymentStore::RemoveByToken(const std::string& token, Durable onDurable) {
    Load();
    if (!records_.RemoveByToken(token)) return false;
    WriteAll([token](PayRecordList& list) { list.RemoveByToken(token); }, std::move(onDurable));
    return true;
}

void CompletedPaymentStore::ResetForTesting() {
    // What was changed and queued lands first: the next use reads the file again.
    WritePending();
    firstRead_.Abandon();
    // The waiting steps are dropped, not run, since the records they wait for are being forgotten.
    firstRead_.DropWaiting();
    Platform::FileWriter::Flush();
    loaded_ = false;
    blocked_ = false;
    loadedPath_.clear();
    records_ = PayRecordList();
    copy_.reset();
}

}  // namespace ORB::Gplay
