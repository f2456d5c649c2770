/*
 * Holds the completed payments in memory and rewrites the whole file after a change. Lookups and
 * edits go through Load first, which fills records_ and sets loadedPath_ and blocked_; an edit
 * then alters records_ and calls WriteAll, which hands a snapshot to Queue for the background
 * writer. The list in memory is therefore ahead of the disk until a queued write lands.
 */
#include "sdk/pay/gplay/PayFileStore.h"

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
    return PayInternal::MoveAside(path, "[gplay]:completed-payment file", why);
}

}  // namespace

PayFileStore& PayFileStore::Shared() {
    static Platform::Internal::ProcessWide<PayFileStore> store([] { return new PayFileStore(); });
    return store.Get();
}

std::string PayFileStore::Path() {
    return Platform::GetHost().PersistentDataPath() + "/" + ORB_GPLAY_PATH;
}

// Reads again only when the data path differs from the one last loaded; the list and the blocked
// state of the former path are dropped then.
void PayFileStore::Load() {
    const std::string path = Path();
    if (loaded_ && path == loadedPath_) return;
    loaded_ = true;
    loadedPath_ = path;
    blocked_ = false;
    records_.clear();
    Platform::FileContent file = Platform::ReadFile(path);
    // No file is an ordinary start: the list is empty and blocked_ stays false, so the first save
    // can create it.
    if (file.status == Platform::ReadStatus::Missing) return;
    if (file.status == Platform::ReadStatus::Failed) {
        // Blocked only when the move fails, because the next write would then replace bytes that
        // exist nowhere else.
        blocked_ = !MoveAside(path, file.error);
        return;
    }
    PayFileParse parsed = ParsePayFile(file.content);
    if (!parsed.ok) {
        Log::Error("[golay]:DeserializeObject error " + parsed.error);
        blocked_ = !MoveAside(path, parsed.error);
        return;
    }
    // Null list elements have no entry here, so the next write leaves them out of the file.
    records_ = std::move(parsed.records);
}

const std::vector<PayRecord>& PayFileStore::Records() {
    Load();
    return records_;
}

std::optional<PayRecord> PayFileStore::FindByToken(const std::string& token) {
    for (const PayRecord& r : Records())
        if (Get(r, "purchase_token") == token) return r;
    return std::nullopt;
}

std::optional<PayRecord> PayFileStore::FindByOrderId(const std::string& orderId) {
    for (const PayRecord& r : Records())
        if (Get(r, "order_id") == orderId) return r;
    return std::nullopt;
}

// Needs an earlier Load, which sets blocked_ and loadedPath_. True means handed to the writer, not
// written.
bool PayFileStore::Queue(Platform::FileWriter::Produce produce, Durable onDurable) {
    if (blocked_) {
        PayInternal::ReportNotWritten(
            "[golay]:SerializeObject error the unreadable file is kept, nothing is written",
            std::move(onDurable));
        return false;
    }
    PayInternal::WriteInBackground(loadedPath_, std::move(produce), "[golay]:SerializeObject error ",
                                   std::move(onDurable));
    return true;
}

bool PayFileStore::WriteAll(Durable onDurable) {
    // Serialised on the writer thread, from a copy of its own.
    if (blocked_) return Queue(nullptr, std::move(onDurable));
    return Queue([snapshot = records_] { return SerializePayFile(snapshot); }, std::move(onDurable));
}

bool PayFileStore::Save(const PayRecord& record, Durable onDurable) {
    Load();
    const std::string token = Get(record, "purchase_token");
    for (PayRecord& r : records_) {
        if (Get(r, "purchase_token") != token) continue;
        for (const char* key : kRecordKeys) Set(r, key, Get(record, key));
        return WriteAll(std::move(onDurable));
    }
    // A new record is stored with all its keys, whereas the update above touches only kRecordKeys.
    records_.push_back(record);
    return WriteAll(std::move(onDurable));
}

bool PayFileStore::Replace(const PayRecord& record, Durable onDurable) {
    Load();
    const std::string token = Get(record, "purchase_token");
    for (PayRecord& r : records_) {
        if (Get(r, "purchase_token") != token) continue;
        r = record;
        return WriteAll(std::move(onDurable));
    }
    // With no match nothing is queued and onDurable is not called.
    return false;
}

bool PayFileStore::RemoveFirstByOrderId(const std::string& orderId, Durable onDurable) {
    Load();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (Get(*it, "order_id") != orderId) continue;
        // Erasing invalidates the iterator, so the loop must end here.
        records_.erase(it);
        // The result is not passed on: true tells that a record was removed from memory, even when
        // the file is blocked.
        WriteAll(std::move(onDurable));
        return true;
    }
    return false;
}

bool PayFileStore::RemoveByToken(const std::string& token, Durable onDurable) {
    Load();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (Get(*it, "purchase_token") != token) continue;
        records_.erase(it);
        WriteAll(std::move(onDurable));
        return true;
    }
    return false;
}

void PayFileStore::ResetForTesting() {
    // What was queued lands first: the next use reads the file again.
    Platform::FileWriter::Flush();
    loaded_ = false;
    blocked_ = false;
    loadedPath_.clear();
    records_.clear();
}

}  // namespace ORB::Gplay
