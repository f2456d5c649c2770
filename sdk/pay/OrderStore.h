#pragma once
// The local order list: one JSON object in the file "V5X_ORB_ORDER_LIST" under the
// host's persistent data path, order id -> order record. The file is read once per
// process (and data folder) and kept in memory, this process being its only writer;
// a change costs the main thread the same however many orders there are: its records are
// indexed by order id, and only the change goes to the device-file writer thread, which
// keeps a copy of its own and writes it through atomically. A file that exists but cannot be read or parsed
// is moved aside (logged) before anything takes its place. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <orb/pay/BuyItemInfo.h>
#include <orb/platform/Json.h>

namespace ORB::PayOrderStore {

inline constexpr const char* ORB_ORDER_LIST = "V5X_ORB_ORDER_LIST";
inline constexpr const char* ORDER_CANCEL = "ORDER_CANCEL";
inline constexpr const char* ORDER_TIME = "ORDER_TIME";

std::string OrderListPath();

// Called on the main thread once a change reached the disk (written true) or could not
// be written; never from inside the call that made the change.
using Durable = std::function<void(bool written)>;
// Starts reading the list on a thread of its own (start-up calls it), so that the main
// thread never reads or parses the file. Without it the first use reads it.
void StartLoading();
// Runs step on the main thread once the list is in memory: at once when it is (or when
// no read was started: then it is read here), else after the read, the steps in the
// order they came. The SDK's steps that need the records go through here; the calls
// below, made while a read is under way, wait for it (and run the waiting steps first).
void WhenLoaded(std::function<void()> step);

// Seconds since 1970-01-01 UTC on the SDK clock, rounded half to even.
std::int64_t NowUnixSeconds();

// The list's JSON text; "{}" when there is no file. Throws std::runtime_error when the
// file cannot be read and could not be moved aside.
std::string GetOrderListJson();
// Absent text: nothing. Otherwise replaces the file; a failure is logged
// ("SaveOrderListJson = " + reason) and the old file stays. True when queued.
bool SaveOrderListJson(const std::optional<std::string>& jsonString);
// The stored object; an empty map for no file, an empty file, or an unreadable file
// that was moved aside; nullopt only when an unreadable file could not be moved.
std::optional<Json> GetOrderDict();
// nullptr writes the empty text (an empty file); otherwise the map's JSON.
bool SaveOrderDict(const Json* dict);
// The record stored under OrderID when it is an object; nullopt otherwise, also when
// the list is unreadable.
std::optional<Json> GetOrderInfoFromList(const std::string& OrderID);

// Adds the ten request keys under orderID. A stored id throws std::invalid_argument and
// writes nothing; an unparsable file is replaced by a new map.
void AddOrder(const std::string& orderID, const BuyItemInfo& Info);
// Removes OrderID when the file holds it; otherwise writes nothing. During a read under
// way it waits (WhenLoaded) instead of the caller.
void DeleteOrder(const std::string& OrderID);
// Drops records older than day * 86400 seconds from the map and writes the map when
// anything was dropped. A record without a decimal "ORDER_TIME" is kept and logged.
void RemoveExpiredOrder(Json* localOrderDict, std::int64_t day);

// The order check's pass over the list, with no copy of it: drops the records older than
// day * 86400 seconds as RemoveExpiredOrder does, and gives the id of the last record
// still pending ("ORDER_CANCEL" "0"), "" when there is none; nullopt when the list is
// unreadable.
std::optional<std::string> DropExpiredAndFindPending(std::int64_t day);

// The record order creation stores: the request keys, "ORDER_CANCEL" "0" and "ORDER_TIME".
// Stored: in memory and queued for the disk; NotWritten: the unreadable list is kept.
enum class AddResult { Stored, Duplicate, NotWritten };
// onDurable runs once the record is on the disk (or could not be written), not for a
// duplicate.
AddResult AddCreatedOrder(const std::string& orderID, const BuyItemInfo& Info, std::int64_t createdAt,
                          Durable onDurable = nullptr);

// After the local order check cancelled orderID on the server: moves the record to the
// end with "ORDER_CANCEL" "1" (also moved to the end). A record deleted in the meantime
// stays deleted. True when queued.
bool MarkOrderCancelled(const std::string& orderID);

// The text of a record member as the order list reads it: strings as they are,
// integers in decimal; "" for anything else (null included) or a record that is no object.
std::string RecordText(const Json& record, const char* key);
// "ORDER_TIME" as whole seconds; nullopt when missing or not a decimal integer.
std::optional<std::int64_t> RecordTime(const Json& record);

// Tests: let queued writes land, then forget the list held in memory, so the next use
// reads the file again.
void ResetForTesting();

}  // namespace ORB::PayOrderStore
