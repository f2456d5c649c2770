// The event bus and the notification list of V3SDKManager.
#include <algorithm>
#include <stdexcept>

#include <orb/core/V3SDKManager.h>
#include <orb/platform/Log.h>

namespace ORB {
namespace {

template <class Key>
std::vector<std::pair<V3EventListener, V3EventCallback>>* FindTable(
    std::vector<std::pair<Key, std::vector<std::pair<V3EventListener, V3EventCallback>>>>& tables,
    const Key& key) {
    for (auto& entry : tables)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

template <class Key>
std::vector<std::pair<V3EventListener, V3EventCallback>>& TableFor(
    std::vector<std::pair<Key, std::vector<std::pair<V3EventListener, V3EventCallback>>>>& tables,
    const Key& key) {
    if (auto* table = FindTable(tables, key)) return *table;
    tables.emplace_back(key, std::vector<std::pair<V3EventListener, V3EventCallback>>());
    return tables.back().second;
}

template <class Key>
void DropTable(std::vector<std::pair<Key, std::vector<std::pair<V3EventListener, V3EventCallback>>>>& tables,
               const Key& key) {
    tables.erase(
        std::remove_if(tables.begin(), tables.end(), [&key](const auto& e) { return e.first == key; }),
        tables.end());
}

void CheckRegistration(const V3EventCallback& callback, V3EventListener listener) {
    if (!callback) throw std::invalid_argument("RegisterEvent: callback is empty");
    if (!listener) throw std::invalid_argument("RegisterEvent: listener is null");
}

}  // namespace

void V3SDKManager::SetListener(ListenerTable& table, V3EventCallback callback, V3EventListener listener) {
    for (auto& entry : table) {
        if (entry.first == listener) {
            entry.second = std::move(callback);
            return;
        }
    }
    table.emplace_back(listener, std::move(callback));
}

void V3SDKManager::RemoveListener(ListenerTable& table, V3EventListener listener) {
    table.erase(
        std::remove_if(table.begin(), table.end(), [listener](const auto& e) { return e.first == listener; }),
        table.end());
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
    const ListenerTable* table = FindTable(m_eventTable, type);
    if (!table) {
        Log::Error("V3SDKError : method FireEvent -> " + ToString(type) + "not exist!");
        return;
    }
    // Callbacks may (un)register while the event fires: they see the next firing.
    const ListenerTable snapshot = CopyCallbackTable(*table);
    for (const auto& entry : snapshot) entry.second(args);
}

void V3SDKManager::FireEvent(const std::string& eventName, const std::optional<V3EventArgs>& args) {
    const ListenerTable* table = FindTable(m_eventList, eventName);
    if (!table) {
        Log::Warning("V3SDKError : method FireEvent -> " + eventName + " not exist!");
        return;
    }
    // A snapshot here too: a callback that changes this name's table must not pull
    // the table out from under the loop.
    const ListenerTable snapshot = CopyCallbackTable(*table);
    for (const auto& entry : snapshot) entry.second(args);
}

std::vector<std::string> V3SDKManager::GetEventNames() const {
    std::vector<std::string> names;
    names.reserve(m_eventList.size());
    for (const auto& entry : m_eventList) names.push_back(entry.first);
    return names;
}

void V3SDKManager::RegistNotificationListener(const NotificationMethod& method) {
    if (!method) throw std::invalid_argument("RegistNotificationListener: method is empty");
    if (std::find(m_methodList.begin(), m_methodList.end(), method) != m_methodList.end()) return;
    NotificationMethod wrapper = NotificationMethod::FromFunction(
        [method](V3NotificationType type, const std::any& obj) { method(type, obj); });
    m_methodDict.emplace_back(method, wrapper);
    NotificationHandel.Add(wrapper);
    m_methodList.push_back(method);
}

void V3SDKManager::RemoveNotification(const NotificationMethod& method) {
    const auto listed = std::find(m_methodList.begin(), m_methodList.end(), method);
    if (listed == m_methodList.end()) return;
    const auto stored = std::find_if(m_methodDict.begin(), m_methodDict.end(),
                                     [&method](const auto& e) { return e.first == method; });
    if (stored != m_methodDict.end()) {
        NotificationHandel.Remove(stored->second);
        m_methodDict.erase(stored);
    }
    m_methodList.erase(listed);
}

void V3SDKManager::RemoveAllNotification() {
    for (const auto& entry : m_methodDict) NotificationHandel.Remove(entry.second);
    m_methodDict.clear();
    m_methodList.clear();
}

void V3SDKManager::PushNotification(V3NotificationType type, const std::any& obj) {
    if (NotificationHandel.HasHandlers()) NotificationHandel.Invoke(type, obj);
}

}  // namespace ORB
