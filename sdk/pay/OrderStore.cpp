#include "sdk/pay/OrderStore.h"

#include <chrono>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include <orb/platform/Clock.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>

#include <orb/platform/AtomicFile.h>

#include "platform/ProcessWide.h"
#include "sdk/pay/FileAside.h"
#include "sdk/pay/PayFileWrite.h"
#include "sdk/pay/PayInternal.h"

namespace ORB::PayOrderStore {
namespace {

// The list as this process last wrote or read it: the file is read once per data
// folder, and this process is its only writer.
struct Cache {
    bool loaded = false;
    bool blocked = false;  // unreadable and not moved aside: never written
    std::string path;
    Json dict = Json::object();
};
Cache& TheCache() {
    static Platform::Internal::ProcessWide<Cache> cache([] { return new Cache(); });
    return cache.Get();
}

// The cached list, read from the disk on first use.
Cache& Loaded() {
    Cache& c = TheCache();
    const std::string path = OrderListPath();
    if (c.loaded && c.path == path) return c;
    c = Cache();
    c.loaded = true;
    c.path = path;
    Platform::FileContent file = Platform::ReadFile(path);
    if (file.status == Platform::ReadStatus::Missing) return c;
    if (file.status == Platform::ReadStatus::Failed) {
        c.blocked = !Internal::MoveAside(path, "order list", file.error);
        return c;
    }
    if (file.content.empty()) return c;  // an empty file holds no orders
    Json parsed = JsonUtil::Parse(file.content);
    if (JsonUtil::IsPresent(parsed) && parsed.is_object()) {
        c.dict = std::move(parsed);
        return c;
    }
    // Not ours to throw away: a truncated or foreign file is kept for whoever looks.
    c.blocked = !Internal::MoveAside(path, "order list", "not a JSON object");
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

std::string GetOrderListJson() {
    Cache& c = Loaded();
    if (c.blocked) throw std::runtime_error("the local order list cannot be read");
    return JsonUtil::Write(c.dict);
}

namespace {

// Queues the file unless the unreadable list is kept.
bool Queue(Platform::FileWriter::Produce produce, const Durable& onDurable) {
    Cache& c = Loaded();
    if (c.blocked) {
        Internal::ReportNotWritten("SaveOrderListJson = the unreadable list is kept, nothing is written",
                                   onDurable);
        return false;
    }
    Internal::WriteInBackground(c.path, std::move(produce), "SaveOrderListJson = ", onDurable);
    return true;
}

// The list as it stands now, serialised on the writer thread from a copy of its own.
bool PersistList(const Durable& onDurable = nullptr) {
    Cache& c = Loaded();
    if (c.blocked) return Queue(nullptr, onDurable);
    return Queue([snapshot = c.dict] { return JsonUtil::Write(snapshot); }, onDurable);
}

}  // namespace

bool Persist(const std::string& bytes, const Durable& onDurable) {
    return Queue([bytes] { return bytes; }, onDurable);
}

bool SaveOrderListJson(const std::optional<std::string>& jsonString) {
    if (!jsonString) return false;
    Cache& c = Loaded();
    if (c.blocked) return Persist(*jsonString, nullptr);
    Json parsed = jsonString->empty() ? Json::object() : JsonUtil::Parse(*jsonString);
    c.dict = JsonUtil::IsPresent(parsed) && parsed.is_object() ? std::move(parsed) : Json::object();
    return Persist(*jsonString, nullptr);
}

std::optional<Json> GetOrderDict() {
    Cache& c = Loaded();
    if (c.blocked) return std::nullopt;
    return c.dict;
}

namespace {

bool Store(Json dict, const Durable& onDurable = nullptr) {
    Cache& c = Loaded();
    if (!c.blocked) c.dict = std::move(dict);
    return PersistList(onDurable);
}

}  // namespace

bool SaveOrderDict(const Json* dict) {
    if (!dict) {
        Cache& c = Loaded();
        if (!c.blocked) c.dict = Json::object();
        return Persist(std::string(), nullptr);
    }
    return Store(*dict);
}

std::optional<Json> GetOrderInfoFromList(const std::string& OrderID) {
    // An unreadable list holds no record for anyone: verification goes on without one.
    Cache& c = Loaded();
    if (c.blocked) return std::nullopt;
    auto it = c.dict.find(OrderID);
    if (it == c.dict.end() || !it->is_object()) return std::nullopt;
    return *it;
}

void AddOrder(const std::string& orderID, const BuyItemInfo& Info) {
    Cache& c = Loaded();
    if (c.blocked) throw std::runtime_error("the local order list cannot be read");
    if (c.dict.contains(orderID))
        throw std::invalid_argument("An item with the same key has already been added. Key: " + orderID);
    c.dict[orderID] = RequestRecord(Info);
    PersistList();
}

AddResult AddCreatedOrder(const std::string& orderID, const BuyItemInfo& Info, std::int64_t createdAt,
                          Durable onDurable) {
    Cache& c = Loaded();
    if (c.blocked) {
        Log::Error("order list unreadable: the order is not stored");
        if (onDurable) onDurable(false);
        return AddResult::NotWritten;
    }
    if (c.dict.contains(orderID)) return AddResult::Duplicate;
    Json record = RequestRecord(Info);
    record[ORDER_CANCEL] = "0";
    record[ORDER_TIME] = std::to_string(createdAt);
    c.dict[orderID] = std::move(record);
    return PersistList(onDurable) ? AddResult::Stored : AddResult::NotWritten;
}

void DeleteOrder(const std::string& OrderID) {
    Cache& c = Loaded();
    if (c.blocked || c.dict.empty() || !c.dict.contains(OrderID)) return;
    c.dict.erase(OrderID);
    PersistList();
}

bool MarkOrderCancelled(const std::string& orderID) {
    Cache& c = Loaded();
    if (c.blocked) return false;
    auto it = c.dict.find(orderID);
    if (it == c.dict.end() || !it->is_object()) return false;
    // The record moves to the end, its cancel mark last.
    Json record = std::move(*it);
    record.erase(ORDER_CANCEL);
    record[ORDER_CANCEL] = "1";
    c.dict.erase(orderID);
    c.dict[orderID] = std::move(record);
    return PersistList();
}

void ResetForTesting() {
    // What was queued lands first: the next use reads the file again.
    Platform::FileWriter::Flush();
    TheCache() = Cache();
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

void RemoveExpiredOrder(Json* localOrderDict, std::int64_t day) {
    if (!localOrderDict || !localOrderDict->is_object() || localOrderDict->empty()) return;
    constexpr std::int64_t kDay = 86400;
    const std::int64_t maxAge =
        day > std::numeric_limits<std::int64_t>::max() / kDay   ? std::numeric_limits<std::int64_t>::max()
        : day < std::numeric_limits<std::int64_t>::min() / kDay ? std::numeric_limits<std::int64_t>::min()
                                                                : day * kDay;
    std::unordered_set<std::string> expired;
    for (auto it = localOrderDict->begin(); it != localOrderDict->end(); ++it) {
        std::optional<std::int64_t> t = RecordTime(*it);
        if (!t) {
            Log::Warning("RemoveExpiredOrder: order " + it.key() + " has no valid ORDER_TIME; kept");
            continue;
        }
        std::int64_t age = 0;
        bool overflow = __builtin_sub_overflow(NowUnixSeconds(), *t, &age);
        if (overflow ? *t < 0 : age > maxAge) expired.insert(it.key());
    }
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

}  // namespace ORB::PayOrderStore
