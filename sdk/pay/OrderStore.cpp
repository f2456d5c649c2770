#include "sdk/pay/OrderStore.h"

#include <chrono>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include <orb/platform/Clock.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>

#include <orb/platform/AtomicFile.h>

namespace ORB::PayOrderStore {
namespace {

enum class Load { Ok, Unparsable, IoError };

// Reads the map. For an operation that writes it back, an unparsable text counts as
// no orders (the write replaces it); a file that cannot be read is left alone.
Load LoadForUpdate(Json& dict) {
    std::string text;
    try {
        text = GetOrderListJson();
    } catch (const std::exception& e) {
        Log::Error(std::string("order list unreadable: ") + e.what());
        return Load::IoError;
    }
    if (text.empty()) {
        dict = Json::object();
        return Load::Ok;
    }
    Json parsed = JsonUtil::Parse(text);
    if (!JsonUtil::IsPresent(parsed) || !parsed.is_object()) {
        dict = Json::object();
        return Load::Unparsable;
    }
    dict = std::move(parsed);
    return Load::Ok;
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
    Platform::FileContent file = Platform::ReadFile(OrderListPath());
    switch (file.status) {
        case Platform::ReadStatus::Ok:
            return std::move(file.content);
        case Platform::ReadStatus::Missing:
            return "{}";
        case Platform::ReadStatus::Failed:
            break;
    }
    throw std::runtime_error(file.error);
}

bool SaveOrderListJson(const std::optional<std::string>& jsonString) {
    if (!jsonString) return false;
    std::string error;
    if (!Platform::WriteFileAtomically(OrderListPath(), *jsonString, &error)) {
        Log::Error("SaveOrderListJson = " + error);
        return false;
    }
    return true;
}

std::optional<Json> GetOrderDict() {
    Json dict;
    if (LoadForUpdate(dict) != Load::Ok) return std::nullopt;
    return dict;
}

bool SaveOrderDict(const Json* dict) {
    return SaveOrderListJson(dict ? JsonUtil::Write(*dict) : std::string());
}

std::optional<Json> GetOrderInfoFromList(const std::string& OrderID) {
    Json parsed = JsonUtil::Parse(GetOrderListJson());
    if (!JsonUtil::IsPresent(parsed) || !parsed.is_object())
        throw JsonError("the local order list is not a JSON object");
    auto it = parsed.find(OrderID);
    if (it == parsed.end() || !it->is_object()) return std::nullopt;
    return std::move(*it);
}

void AddOrder(const std::string& orderID, const BuyItemInfo& Info) {
    Json dict;
    if (LoadForUpdate(dict) == Load::IoError) throw std::runtime_error("the local order list cannot be read");
    if (dict.contains(orderID))
        throw std::invalid_argument("An item with the same key has already been added. Key: " + orderID);
    dict[orderID] = RequestRecord(Info);
    SaveOrderDict(&dict);
}

AddResult AddCreatedOrder(const std::string& orderID, const BuyItemInfo& Info, std::int64_t createdAt) {
    Json dict;
    if (LoadForUpdate(dict) == Load::IoError) return AddResult::NotWritten;
    if (dict.contains(orderID)) return AddResult::Duplicate;
    Json record = RequestRecord(Info);
    record[ORDER_CANCEL] = "0";
    record[ORDER_TIME] = std::to_string(createdAt);
    dict[orderID] = std::move(record);
    return SaveOrderDict(&dict) ? AddResult::Stored : AddResult::NotWritten;
}

void DeleteOrder(const std::string& OrderID) {
    std::optional<Json> dict = GetOrderDict();
    if (!dict || dict->empty() || !dict->contains(OrderID)) return;
    dict->erase(OrderID);
    SaveOrderDict(&*dict);
}

bool MarkOrderCancelled(const std::string& orderID) {
    std::optional<Json> dict = GetOrderDict();
    if (!dict) return false;
    auto it = dict->find(orderID);
    if (it == dict->end() || !it->is_object()) return false;
    Json record = std::move(*it);
    record.erase(ORDER_CANCEL);
    record[ORDER_CANCEL] = "1";
    dict->erase(orderID);
    (*dict)[orderID] = std::move(record);
    return SaveOrderDict(&*dict);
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
