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
    records_ = PayRecordList();
    Read(path);
    copy_ = std::make_shared<Copy>(records_);  // the writer's copy starts from what was read
}

void CompletedPaymentStore::Read(const std::string& path) {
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
    records_ = PayRecordList(std::move(parsed.records));
}

const std::list<PayRecord>& CompletedPaymentStore::Records() {
    Load();
    return records_.Records();
}

std::optional<PayRecord> CompletedPaymentStore::FindByToken(const std::string& token) {
    Load();
    const PayRecord* r = records_.FirstByToken(token);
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
    if (blocked_) return Queue(nullptr, std::move(onDurable));
    copy_->Post(std::move(change));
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
    return WriteAll([record](PayRecordList& list) { list.Save(record); }, std::move(onDurable));
}

bool CompletedPaymentStore::RemoveFirstByOrderId(const std::string& orderId, Durable onDurable) {
    Load();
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
    Platform::FileWriter::Flush();
    loaded_ = false;
    blocked_ = false;
    loadedPath_.clear();
    records_ = PayRecordList();
    copy_.reset();
}

}  // namespace ORB::Gplay
