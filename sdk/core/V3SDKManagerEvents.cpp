// The event bus and the notification list of V3SDKManager.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <orb/core/V3SDKManager.h>
#include <orb/platform/Log.h>

#include "sdk/core/ListenerList.h"

namespace ORB {
namespace {

template <class Tables, class Key>
auto* FindTable(Tables& tables, const Key& key) {
    for (auto& entry : tables)
        if (entry.first == key) return &entry.second;
    return static_cast<decltype(&tables.front().second)>(nullptr);
}

template <class Tables, class Key>
auto& TableFor(Tables& tables, const Key& key) {
    if (auto* table = FindTable(tables, key)) return *table;
    tables.emplace_back(key, nullptr);
    return tables.back().second;
}

template <class Tables, class Key>
void DropTable(Tables& tables, const Key& key) {
    // A firing of the dropped table keeps its own reference.
    tables.erase(
        std::remove_if(tables.begin(), tables.end(), [&key](const auto& e) { return e.first == key; }),
        tables.end());
}

void CheckRegistration(const V3EventCallback& callback, V3EventListener listener) {
    if (!callback) throw std::invalid_argument("RegisterEvent: callback is empty");
    if (!listener) throw std::invalid_argument("RegisterEvent: listener is null");
}

}  // namespace

// One event's listeners: one callback per listener, in registration order.
struct V3SDKManager::ListenerTable : Internal::ListenerList<V3EventListener, V3EventCallback> {};

V3SDKManager::SharedTable V3SDKManager::CopyCallbackTable(const ListenerTable& table) {
    return std::make_shared<ListenerTable>(table);
}

V3SDKManager::ListenerTable& V3SDKManager::Writable(SharedTable& table) {
    if (!table) {
        table = std::make_shared<ListenerTable>();
    } else if (table.use_count() > 1) {
        // A firing holds this table: it goes on with the old one.
        table = CopyCallbackTable(*table);
    }
    return *table;
}

void V3SDKManager::SetListener(SharedTable& shared, V3EventCallback callback, V3EventListener listener) {
    ListenerTable& table = Writable(shared);
    if (V3EventCallback* found = table.FindNewest(listener)) {
        *found = std::move(callback);  // keeps its place
        return;
    }
    table.Add(listener, std::move(callback));
}

void V3SDKManager::RemoveListener(SharedTable& shared, V3EventListener listener) {
    if (!shared || !shared->Contains(listener)) return;
    Writable(shared).RemoveNewest(listener);
}

void V3SDKManager::Fire(const SharedTable& shared, const std::optional<V3EventArgs>& args) {
    if (!shared) return;
    // A reference, not a copy: a callback that changes the table makes the copy, and
    // this firing goes on over the entries as they were when it began.
    const SharedTable table = shared;
    table->ForEach([&args](V3EventListener, const V3EventCallback& callback) { callback(args); });
}

void V3SDKManager::RegisterEvent(V3EventType type, V3EventCallback callback, V3EventListener listener) {
    CheckRegistration(callback, listener);
    SetListener(TableFor(m_eventTable, type), std::move(callback), listener);
}

void V3SDKManager::RegisterEvent(const std::string& eventName, V3EventCallback callback,
                                 V3EventListener listener) {
    CheckRegistration(callback, listener);
    SetListener(TableFor(m_eventList, eventName), std::move(callback), listener);
}

void V3SDKManager::UnregisterEvent(V3EventType type, V3EventListener listener) {
    if (auto* table = FindTable(m_eventTable, type)) RemoveListener(*table, listener);
}

void V3SDKManager::UnregisterEvent(const std::string& eventName, V3EventListener listener) {
    if (auto* table = FindTable(m_eventList, eventName)) RemoveListener(*table, listener);
}

void V3SDKManager::UnregisterEvent(V3EventListener listener) {
    for (auto& entry : m_eventTable) RemoveListener(entry.second, listener);
}

void V3SDKManager::UnregisterEvent(V3EventType type) {
    DropTable(m_eventTable, type);
}

void V3SDKManager::UnregisterEvent(const std::string& eventName) {
    DropTable(m_eventList, eventName);
}

void V3SDKManager::FireEvent(V3EventType type, const std::optional<V3EventArgs>& args) {
    const SharedTable* table = FindTable(m_eventTable, type);
    if (!table) {
        Log::Error("V3SDKError : method FireEvent -> " + ToString(type) + "not exist!");
        return;
    }
    // Callbacks may (un)register while the event fires: they see the next firing.
    Fire(*table, args);
}

void V3SDKManager::FireEvent(const std::string& eventName, const std::optional<V3EventArgs>& args) {
    const SharedTable* table = FindTable(m_eventList, eventName);
    if (!table) {
        Log::Warning("V3SDKError : method FireEvent -> " + eventName + " not exist!");
        return;
    }
    // The same rule as typed events: a callback that changes this name's table (or
    // drops it) cannot pull the table out from under the loop.
    Fire(*table, args);
}

std::vector<std::string> V3SDKManager::GetEventNames() const {
    std::vector<std::string> names;
    names.reserve(m_eventList.size());
    for (const auto& entry : m_eventList) names.push_back(entry.first);
    return names;
}

void V3SDKManager::RegistNotificationListener(const NotificationMethod& method) {
    if (!method) throw std::invalid_argument("RegistNotificationListener: method is empty");
    NotificationHandel.AddRegistered(method);
}

void V3SDKManager::RemoveNotification(const NotificationMethod& method) {
    NotificationHandel.RemoveRegistered(method);
}

void V3SDKManager::RemoveAllNotification() {
    NotificationHandel.RemoveAllRegistered();
}

void V3SDKManager::PushNotification(V3NotificationType type, const std::any& obj) {
    if (NotificationHandel.HasHandlers()) NotificationHandel.Invoke(type, obj);
}

}  // namespace ORB
