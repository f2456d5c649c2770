#include "sdk/pay/OrderStore.h"

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include <orb/core/ThreadManager.h>
#include <orb/platform/Clock.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>

#include <orb/platform/AtomicFile.h>

#include "platform/ProcessWide.h"
#include "sdk/pay/FileAside.h"
#include "sdk/pay/FirstRead.h"
#include "sdk/pay/OrderRecords.h"
#include "sdk/pay/PayFileWrite.h"
#include "sdk/pay/PayInternal.h"
#include "sdk/pay/WriterCopy.h"

namespace ORB::PayOrderStore {
namespace {

using Internal::OrderRecords;

// What the writer thread serialises: the records, or a text given whole
// (SaveOrderListJson) until the next change.
struct OrderFile {
    OrderRecords records;
    std::optional<std::string> text;
};
using FileCopy = Internal::WriterCopy<OrderFile>;

// What a read of the file gives: the records, or an unreadable file.
struct ReadResult {
    bool blocked = false;  // unreadable and not moved aside: never written
    OrderRecords records;
    std::shared_ptr<FileCopy> copy;  // the writer thread's side of the same list
};

// The list as this process last wrote or read it: the file is read once per data
// folder, and this process is its only writer.
struct Cache {
    bool loaded = false;
    std::string path;
    ReadResult list;
    Internal::FirstRead<ReadResult> firstRead;  // the start-up read, and the steps waiting for it
};

Cache& TheCache() {
    static Platform::Internal::ProcessWide<Cache> cache([] { return new Cache(); },
                                                        [](Cache& c) { c.firstRead.Abandon(); });
    return cache.Get();
}

// Reads the list at path: nothing for no file or an empty one; an unreadable one is
// moved aside, and kept (blocked) when it could not be. Any thread: touches only the file.
ReadResult Read(const std::string& path) {
    ReadResult r;
    Platform::FileContent file = Platform::ReadFile(path);
    if (file.status == Platform::ReadStatus::Failed) {
        r.blocked = !Internal::MoveAside(path, "order list", file.error);
    } else if (file.status == Platform::ReadStatus::Ok && !file.content.empty()) {  // empty: no orders
        Json parsed = JsonUtil::Parse(file.content);
        if (JsonUtil::IsPresent(parsed) && parsed.is_object())
            r.records = OrderRecords(parsed);
        else  // not ours to throw away: a truncated or foreign file is kept for whoever looks
            r.blocked = !Internal::MoveAside(path, "order list", "not a JSON object");
    }
    r.copy = std::make_shared<FileCopy>(OrderFile{r.records, std::nullopt});
    return r;
}

// The list is in memory: the steps that waited for it run, in the order they came.
void Install(Cache& c, const std::string& path, ReadResult list) {
    c.loaded = true;
    c.path = path;
    c.list = std::move(list);
    c.firstRead.RunWaiting();
}

// The cached list, read from the disk on first use. A read under way is waited for: the
// SDK's own steps go through WhenLoaded and never come here before it is done.
Cache& Loaded() {
    Cache& c = TheCache();
    const std::string path = OrderListPath();
    if (c.loaded && c.path == path) return c;
    if (c.firstRead.UnderWay(path)) {
        Install(c, path, c.firstRead.Take());
        return c;
    }
    c.firstRead.Abandon();  // another folder's: its steps wait for this one
    // The other folder's list goes before this one is read, so the read reuses its memory
    // instead of leaving it freed behind the new records.
    c.loaded = false;
    c.list = ReadResult();
    Install(c, path, Read(path));
    return c;
}

bool IsDecimal(const std::string& s) {
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

Json RequestRecord(const BuyItemInfo& Info) {
    Json record = Json::object();
    for (const auto& [key, value] : BuyItemInfo::DictFromBuyItemInfo(Info)) record[key] = value;
    return record;
}

}  // namespace

std::string OrderListPath() {
    return Platform::GetHost().PersistentDataPath() + "/" + ORB_ORDER_LIST;
}

std::int64_t NowUnixSeconds() {
    using namespace std::chrono;
    const std::int64_t us =
        duration_cast<microseconds>(Platform::GetClock().Now().time_since_epoch()).count();
    std::int64_t s = us / 1000000;
    std::int64_t rem = us % 1000000;
    if (rem < 0) {
        rem += 1000000;
        --s;
    }
    if (rem > 500000 || (rem == 500000 && (s % 2 != 0))) ++s;
    return s;
}

void StartLoading() {
    Cache& c = TheCache();
    const std::string path = OrderListPath();
    if ((c.loaded && c.path == path) || c.firstRead.UnderWay(path)) return;
    c.firstRead.Start(path, &Read, [] {
        Cache& c = TheCache();
        const std::string read = c.firstRead.Path();
        Install(c, read, c.firstRead.Take());
    });
}

void WhenLoaded(std::function<void()> step) {
    Cache& c = TheCache();
    const std::string path = OrderListPath();
    if (c.firstRead.UnderWay(path) && !(c.loaded && c.path == path)) {
        c.firstRead.Wait(std::move(step));
        return;
    }
    Loaded();
    step();
}

std::string GetOrderListJson() {
    Cache& c = Loaded();
    if (c.list.blocked) throw std::runtime_error("the local order list cannot be read");
    return c.list.records.Serialise();
}

namespace {

// Hands the change just made to the main thread's records to the writer thread: the
// same change for its copy, and a write that serialises the copy there. False (and
// nothing queued) when the unreadable list is kept.
bool Post(FileCopy::Change change, const Durable& onDurable) {
    Cache& c = Loaded();
    if (c.list.blocked) {
        Internal::ReportNotWritten("SaveOrderListJson = the unreadable list is kept, nothing is written",
                                   onDurable);
        return false;
    }
    c.list.copy->Post(std::move(change));
    Internal::WriteInBackground(
        c.path,
        [copy = c.list.copy] {
            return copy->Produce([](const OrderFile& f) { return f.text ? *f.text : f.records.Serialise(); });
        },
        "SaveOrderListJson = ", onDurable);
    return true;
}

// The whole list replaced: by records, and by the text itself when one was given.
bool Replace(OrderRecords records, std::optional<std::string> text) {
    Cache& c = Loaded();
    if (!c.list.blocked) c.list.records = records;
    return Post(
        [records = std::move(records), text = std::move(text)](OrderFile& f) mutable {
            f.records = std::move(records);
            f.text = std::move(text);
        },
        nullptr);
}

// One record stored at its place, or moved to the end.
bool PostPut(const std::string& id, const Json& record, bool last, const Durable& onDurable = nullptr) {
    return Post(
        [id, record, last](OrderFile& f) mutable {
            f.text.reset();
            if (last)
                f.records.PutLast(id, std::move(record));
            else
                f.records.Put(id, std::move(record));
        },
        onDurable);
}

}  // namespace

bool SaveOrderListJson(const std::optional<std::string>& jsonString) {
    if (!jsonString) return false;
    Json parsed = jsonString->empty() ? Json::object() : JsonUtil::Parse(*jsonString);
    OrderRecords records(JsonUtil::IsPresent(parsed) && parsed.is_object() ? parsed : Json::object());
    return Replace(std::move(records), *jsonString);
}

std::optional<Json> GetOrderDict() {
    Cache& c = Loaded();
    if (c.list.blocked) return std::nullopt;
    return c.list.records.ToJson();
}

bool SaveOrderDict(const Json* dict) {
    if (!dict) return Replace(OrderRecords(), std::string());
    return Replace(OrderRecords(*dict), std::nullopt);
}

std::optional<Json> GetOrderInfoFromList(const std::string& OrderID) {
    // An unreadable list holds no record for anyone: verification goes on without one.
    Cache& c = Loaded();
    if (c.list.blocked) return std::nullopt;
    const Json* record = c.list.records.Find(OrderID);
    if (!record || !record->is_object()) return std::nullopt;
    return *record;
}

void AddOrder(const std::string& orderID, const BuyItemInfo& Info) {
    Cache& c = Loaded();
    if (c.list.blocked) throw std::runtime_error("the local order list cannot be read");
    if (c.list.records.Find(orderID))
        throw std::invalid_argument("An item with the same key has already been added. Key: " + orderID);
    Json record = RequestRecord(Info);
    c.list.records.Put(orderID, record);
    PostPut(orderID, record, false);
}

AddResult AddCreatedOrder(const std::string& orderID, const BuyItemInfo& Info, std::int64_t createdAt,
                          Durable onDurable) {
    Cache& c = Loaded();
    if (c.list.blocked) {
        Log::Error("order list unreadable: the order is not stored");
        if (onDurable) onDurable(false);
        return AddResult::NotWritten;
    }
    if (c.list.records.Find(orderID)) return AddResult::Duplicate;
    Json record = RequestRecord(Info);
    record[ORDER_CANCEL] = "0";
    record[ORDER_TIME] = std::to_string(createdAt);
    c.list.records.Put(orderID, record);
    return PostPut(orderID, record, false, onDurable) ? AddResult::Stored : AddResult::NotWritten;
}

namespace {

void DeleteLoadedOrder(const std::string& OrderID) {
    Cache& c = Loaded();
    if (c.list.blocked || !c.list.records.Erase(OrderID)) return;
    Post(
        [OrderID](OrderFile& f) {
            f.text.reset();
            f.records.Erase(OrderID);
        },
        nullptr);
}

}  // namespace

void DeleteOrder(const std::string& OrderID) {
    // Nothing to report: during the start-up read it waits for the list, not the caller.
    WhenLoaded([OrderID] { DeleteLoadedOrder(OrderID); });
}

bool MarkOrderCancelled(const std::string& orderID) {
    Cache& c = Loaded();
    if (c.list.blocked) return false;
    const Json* stored = c.list.records.Find(orderID);
    if (!stored || !stored->is_object()) return false;
    // The record moves to the end, its cancel mark last.
    Json record = *stored;
    record.erase(ORDER_CANCEL);
    record[ORDER_CANCEL] = "1";
    c.list.records.PutLast(orderID, record);
    return PostPut(orderID, record, true);
}

void ResetForTesting() {
    // What was queued lands first: the next use reads the file again. A read under way
    // ends, and the steps waiting for it are dropped.
    Cache& c = TheCache();
    c.firstRead.Abandon();
    c.firstRead.DropWaiting();
    Platform::FileWriter::Flush();
    c.loaded = false;
    c.path.clear();
    c.list = ReadResult();
}

std::string RecordText(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    if (it == record.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return it->dump();
    return "";
}

std::optional<std::int64_t> RecordTime(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(ORDER_TIME);
    if (it == record.end()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return it->get<std::int64_t>();
    }
    if (!it->is_string()) return std::nullopt;
    const std::string& s = it->get_ref<const std::string&>();
    if (!IsDecimal(s)) return std::nullopt;
    try {
        std::size_t used = 0;
        long long v = std::stoll(s, &used, 10);
        if (used != s.size()) return std::nullopt;
        return static_cast<std::int64_t>(v);
    } catch (const std::exception&) {
        return std::nullopt;  // out of range
    }
}

namespace {

std::int64_t MaxAge(std::int64_t day) {
    constexpr std::int64_t kDay = 86400;
    if (day > std::numeric_limits<std::int64_t>::max() / kDay)
        return std::numeric_limits<std::int64_t>::max();
    if (day < std::numeric_limits<std::int64_t>::min() / kDay)
        return std::numeric_limits<std::int64_t>::min();
    return day * kDay;
}

// Older than maxAge seconds at now. A record without a decimal "ORDER_TIME" is kept, and
// logged.
bool Expired(const std::string& id, const Json& record, std::int64_t now, std::int64_t maxAge) {
    std::optional<std::int64_t> t = RecordTime(record);
    if (!t) {
        Log::Warning("RemoveExpiredOrder: order " + id + " has no valid ORDER_TIME; kept");
        return false;
    }
    std::int64_t age = 0;
    const bool overflow = __builtin_sub_overflow(now, *t, &age);
    return overflow ? *t < 0 : age > maxAge;
}

}  // namespace

void RemoveExpiredOrder(Json* localOrderDict, std::int64_t day) {
    if (!localOrderDict || !localOrderDict->is_object() || localOrderDict->empty()) return;
    const std::int64_t now = NowUnixSeconds(), maxAge = MaxAge(day);
    std::unordered_set<std::string> expired;
    for (auto it = localOrderDict->begin(); it != localOrderDict->end(); ++it)
        if (Expired(it.key(), *it, now, maxAge)) expired.insert(it.key());
    if (expired.empty()) return;
    // One pass keeps the removal linear: the ordered object is a vector of members, and
    // appending the kept ones directly skips its per-insert key scan.
    Json kept = Json::object();
    auto& members = kept.get_ref<Json::object_t&>();
    for (auto& member : localOrderDict->get_ref<Json::object_t&>())
        if (!expired.count(member.first)) members.push_back({member.first, std::move(member.second)});
    *localOrderDict = std::move(kept);
    SaveOrderDict(localOrderDict);
}

std::optional<std::string> DropExpiredAndFindPending(std::int64_t day) {
    Cache& c = Loaded();
    if (c.list.blocked) return std::nullopt;
    const std::int64_t now = NowUnixSeconds(), maxAge = MaxAge(day);
    std::vector<std::string> expired;
    std::string pending;
    for (const auto& [id, record] : c.list.records.Members()) {
        if (Expired(id, record, now, maxAge))
            expired.push_back(id);
        else if (RecordText(record, ORDER_CANCEL) == "0")
            pending = id;
    }
    if (expired.empty()) return pending;
    for (const std::string& id : expired) c.list.records.Erase(id);
    Post(
        [expired = std::move(expired)](OrderFile& f) {
            f.text.reset();
            for (const std::string& id : expired) f.records.Erase(id);
        },
        nullptr);
    return pending;
}

}  // namespace ORB::PayOrderStore
