#include "sdk/pay/gplay/PayFileStore.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include <orb/platform/Clock.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>

#include "platform/host/AtomicFile.h"
#include "sdk/pay/gplay/GplayText.h"

namespace ORB::Gplay {
namespace {

const char* const ORB_GPLAY_PATH = "ORB_GPLAY_PATH";

std::string TimeSuffix() {
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(Platform::GetClock().Now()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Keeps an unreadable file beside the original instead of letting a write replace it.
bool MoveAside(const std::string& path, const std::string& why) {
    std::string aside = path + ".unreadable-" + TimeSuffix();
    for (int n = 1; Exists(aside); ++n)
        aside = path + ".unreadable-" + TimeSuffix() + "-" + std::to_string(n);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        Log::Error("[gplay]:completed-payment file unreadable (" + why +
                   ") and not moved aside: " + std::strerror(errno) + "; it is not written");
        return false;
    }
    Log::Error("[gplay]:completed-payment file unreadable (" + why + "); kept as " + aside);
    return true;
}

}  // namespace

PayFileStore& PayFileStore::Shared() {
    static auto* store = new PayFileStore();
    return *store;
}

std::string PayFileStore::Path() {
    return Platform::GetHost().PersistentDataPath() + "/" + ORB_GPLAY_PATH;
}

void PayFileStore::Load() {
    const std::string path = Path();
    if (loaded_ && path == loadedPath_) return;
    loaded_ = true;
    loadedPath_ = path;
    blocked_ = false;
    records_.clear();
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

bool PayFileStore::Persist(const std::string& bytes, Durable onDurable) {
    std::string error;
    bool written = false;
    if (blocked_) {
        Log::Error("[golay]:SerializeObject error the unreadable file is kept, nothing is written");
    } else if (!Platform::WriteFileAtomically(loadedPath_, bytes, &error)) {
        Log::Error("[golay]:SerializeObject error " + error);
    } else {
        written = true;
    }
    if (onDurable) onDurable(written);
    return written;
}

bool PayFileStore::WriteAll(Durable onDurable) {
    return Persist(SerializePayFile(records_), std::move(onDurable));
}

bool PayFileStore::Save(const PayRecord& record, Durable onDurable) {
    Load();
    const std::string token = Get(record, "purchase_token");
    for (PayRecord& r : records_) {
        if (Get(r, "purchase_token") != token) continue;
        for (const char* key : kRecordKeys) Set(r, key, Get(record, key));
        return WriteAll(std::move(onDurable));
    }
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
    return false;
}

bool PayFileStore::RemoveFirstByOrderId(const std::string& orderId, Durable onDurable) {
    Load();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (Get(*it, "order_id") != orderId) continue;
        records_.erase(it);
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
    loaded_ = false;
    blocked_ = false;
    loadedPath_.clear();
    records_.clear();
}

}  // namespace ORB::Gplay
