#include "sdk/pay/gplay/CompletedPaymentStore.h"

#include <filesystem>
#include <iterator>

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
        [] { return new CompletedPaymentStore(); });
    return store.Get();
}

std::string CompletedPaymentStore::Path() {
    return Platform::GetHost().PersistentDataPath() + "/" + ORB_GPLAY_PATH;
}

void CompletedPaymentStore::Load() {
    const std::string path = Path();
    if (loaded_ && path == loadedPath_) return;
    if (writeScheduled_) WritePending();  // what the other folder's turn changed
    loaded_ = true;
    loadedPath_ = path;
    blocked_ = false;
    records_.clear();
    byToken_.clear();
    byOrderId_.clear();
    // Larger than any file the reader takes: damaged, and not worth reading in.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxPayFileBytes) {
        const std::string why =
            "over bounds: the file has more than " + std::to_string(kMaxPayFileBytes) + " bytes";
        Log::Error("[golay]:DeserializeObject error " + why);
        blocked_ = !MoveAside(path, why);
        return;
    }
    Platform::FileContent file = Platform::ReadFile(path);
    if (file.status == Platform::ReadStatus::Missing) return;
    if (file.status == Platform::ReadStatus::Failed) {
        blocked_ = !MoveAside(path, file.error);
        return;
    }
    PayFileParse parsed = ParsePayFile(file.content);
    if (!parsed.ok) {
        Log::Error("[golay]:DeserializeObject error " + parsed.error);
        blocked_ = !MoveAside(path, parsed.error);
        return;
    }
    for (PayRecord& r : parsed.records) {
        records_.push_back(std::move(r));
        AddToIndex(std::prev(records_.end()));
    }
}

void CompletedPaymentStore::AddToIndex(Position at) {
    byToken_[Get(*at, "purchase_token")].push_back(at);
    byOrderId_[Get(*at, "order_id")].push_back(at);
}

void CompletedPaymentStore::Remove(Position at) {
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

std::optional<CompletedPaymentStore::Position> CompletedPaymentStore::First(const Index& index,
                                                                            const std::string& key) {
    auto it = index.find(key);
    if (it == index.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

const std::list<PayRecord>& CompletedPaymentStore::Records() {
    Load();
    return records_;
}

std::optional<PayRecord> CompletedPaymentStore::FindByToken(const std::string& token) {
    Load();
    std::optional<Position> at = First(byToken_, token);
    return at ? std::optional<PayRecord>(**at) : std::nullopt;
}

std::optional<PayRecord> CompletedPaymentStore::FindByOrderId(const std::string& orderId) {
    Load();
    std::optional<Position> at = First(byOrderId_, orderId);
    return at ? std::optional<PayRecord>(**at) : std::nullopt;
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

bool CompletedPaymentStore::WriteAll(Durable onDurable) {
    if (blocked_) return Queue(nullptr, std::move(onDurable));
    if (onDurable) waiting_.push_back(std::move(onDurable));
    if (writeScheduled_) return true;
    writeScheduled_ = true;
    // Runs after whatever else this turn changes; a store started afresh meanwhile
    // (tests) finds nothing scheduled and does nothing.
    ThreadManager::RunInMainThread([] { Shared().WritePending(); });
    return true;
}

void CompletedPaymentStore::WritePending() {
    if (!writeScheduled_) return;
    writeScheduled_ = false;
    std::vector<Durable> waiting = std::move(waiting_);
    waiting_.clear();
    // Serialised on the writer thread, from a copy of its own.
    Queue([snapshot = std::vector<PayRecord>(records_.begin(),
                                             records_.end())] { return SerializePayFile(snapshot); },
          [waiting = std::move(waiting)](bool written) {
              for (const Durable& step : waiting) step(written);
          });
}

bool CompletedPaymentStore::Save(const PayRecord& record, Durable onDurable) {
    Load();
    if (std::optional<Position> at = First(byToken_, Get(record, "purchase_token"))) {
        const std::string oldOrder = Get(**at, "order_id");
        for (const char* key : kRecordKeys) Set(**at, key, Get(record, key));
        // The store never gives a purchase another order; should it, the index is
        // rebuilt rather than patched.
        if (Get(**at, "order_id") != oldOrder) {
            byOrderId_.clear();
            for (auto r = records_.begin(); r != records_.end(); ++r)
                byOrderId_[Get(*r, "order_id")].push_back(r);
        }
        return WriteAll(std::move(onDurable));
    }
    records_.push_back(record);
    AddToIndex(std::prev(records_.end()));
    return WriteAll(std::move(onDurable));
}

bool CompletedPaymentStore::RemoveFirstByOrderId(const std::string& orderId, Durable onDurable) {
    Load();
    std::optional<Position> at = First(byOrderId_, orderId);
    if (!at) return false;
    Remove(*at);
    WriteAll(std::move(onDurable));
    return true;
}

bool CompletedPaymentStore::RemoveByToken(const std::string& token, Durable onDurable) {
    Load();
    std::optional<Position> at = First(byToken_, token);
    if (!at) return false;
    Remove(*at);
    WriteAll(std::move(onDurable));
    return true;
}

void CompletedPaymentStore::ResetForTesting() {
    // What was changed and queued lands first: the next use reads the file again.
    WritePending();
    Platform::FileWriter::Flush();
    loaded_ = false;
    blocked_ = false;
    loadedPath_.clear();
    records_.clear();
    byToken_.clear();
    byOrderId_.clear();
}

}  // namespace ORB::Gplay
