// The event bus and the notification list of V3SDKManager.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <orb/core/V3SDKManager.h>
#include <orb/platform/Log.h>

#include "sdk/core/FlatIndex.h"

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

// A removed entry keeps its place (no callback) until the table is compacted. The
// index holds positions counted from the first entry the table ever had (`dropped`
// entries have left the front since), so entries that leave from either end need no
// re-indexing: only those that move past a hole inside the table are looked up again.
//
// At 100,000 listeners the index is far larger than the cache, so the common paths
// stay out of it:
// - a listener leaving from either end is found there, and its index entry is left
//   to go stale (it no longer points at a live entry of that listener);
// - a new listener is told apart from a known one by a small filter, and is indexed
//   later, together with the others that came since (`indexed`), the first time a
//   lookup needs the index.
struct V3SDKManager::ListenerTable {
    struct Entry {
        V3EventListener listener;
        V3EventCallback callback;  // empty once removed
    };
    std::vector<Entry> entries;
    Internal::FlatIndex index;   // MixKey(listener) -> dropped + position in entries
    Internal::KeyFilter filter;  // every live entry's key, and some of the departed
    std::size_t dropped = 0;
    std::size_t indexed = 0;  // entries from this position on are not in the index yet
    std::size_t removed = 0;
    std::size_t front = 0;  // no live entry before this index into entries

    static std::size_t Key(V3EventListener listener) {
        return Internal::MixKey(reinterpret_cast<std::uintptr_t>(listener));
    }
    std::size_t End() const { return dropped + entries.size(); }
    auto Live() const {
        return [this](std::size_t key, std::size_t at) {
            if (at < dropped || at >= End()) return false;
            const Entry& e = entries[at - dropped];
            return e.callback && Key(e.listener) == key;
        };
    }
    // Indexes the entries added since the index was last needed, in one pass whose
    // cache misses overlap.
    void IndexPending() {
        indexed = std::max(indexed, dropped);
        if (indexed >= End()) return;
        index.ReserveMore(End() - indexed);
        constexpr std::size_t kAhead = 32;
        for (std::size_t at = indexed; at < End(); ++at) {
            if (at + kAhead < End()) index.Prefetch(Key(entries[at + kAhead - dropped].listener));
            const Entry& e = entries[at - dropped];
            if (!e.callback) continue;
            bool inserted = false;
            *index.Insert(Key(e.listener), at, Live(), &inserted) = at;
        }
        indexed = End();
    }
    Entry* Find(V3EventListener listener) {
        const std::size_t key = Key(listener);
        if (!filter.MayContain(key)) return nullptr;
        IndexPending();
        const std::size_t* at = index.Find(key, Live());
        return at ? &entries[*at - dropped] : nullptr;
    }
    // Find(), looking first at the two ends, where games usually let listeners go.
    Entry* FindLeaving(V3EventListener listener) {
        if (!entries.empty() && entries.back().listener == listener) return &entries.back();
        while (front < entries.size() && !entries[front].callback) ++front;
        if (front < entries.size() && entries[front].listener == listener) return &entries[front];
        return Find(listener);
    }
    // For a listener Find() does not know.
    void Append(Entry entry) {
        const std::size_t key = Key(entry.listener);
        entries.push_back(std::move(entry));
        filter.Add(key, entries.size(), [this](const auto& add) {
            for (const Entry& e : entries)
                if (e.callback) add(Key(e.listener));
        });
    }
    void Remove(Entry& entry) {
        entry.callback = nullptr;
        ++removed;
        while (!entries.empty() && !entries.back().callback) {
            entries.pop_back();
            --removed;
        }
        front = std::min(front, entries.size());
        indexed = std::min(indexed, End());  // positions past the end come back as new
        if (entries.empty()) filter.Clear();
    }
    // Drops the removed entries in place; the arrays keep their capacity, so a table
    // that fills and empties again does not allocate anew.
    void Compact() {
        const auto firstLive =
            std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return bool(e.callback); });
        const auto leading = static_cast<std::size_t>(firstLive - entries.begin());
        entries.erase(entries.begin(), firstLive);
        dropped += leading;
        front = 0;
        std::size_t live = 0;
        while (live < entries.size() && entries[live].callback) ++live;
        if (live < entries.size()) IndexPending();  // the entries that move are re-indexed
        for (std::size_t i = live; i < entries.size(); ++i) {
            if (!entries[i].callback) continue;
            entries[live] = std::move(entries[i]);
            *index.Stored(Key(entries[live].listener)) = dropped + live;
            ++live;
        }
        entries.resize(live);
        indexed = std::min(indexed, End());
        removed = 0;
    }
};

V3SDKManager::SharedTable V3SDKManager::CopyCallbackTable(const ListenerTable& table) {
    auto copy = std::make_shared<ListenerTable>();
    copy->entries.reserve(table.entries.size() - table.removed);
    for (const auto& entry : table.entries)
        if (entry.callback) copy->Append(entry);
    return copy;
}

V3SDKManager::ListenerTable& V3SDKManager::Writable(SharedTable& table) {
    if (!table) {
        table = std::make_shared<ListenerTable>();
    } else if (table.use_count() > 1) {
        // A firing holds this table: it goes on with the old one.
        table = CopyCallbackTable(*table);
    } else if (table->removed > 16 && table->removed * 2 > table->entries.size()) {
        // Compacting once half the entries are gone keeps removal constant on average.
        table->Compact();
    }
    return *table;
}

void V3SDKManager::SetListener(SharedTable& shared, V3EventCallback callback, V3EventListener listener) {
    ListenerTable& table = Writable(shared);
    if (ListenerTable::Entry* found = table.Find(listener)) {
        found->callback = std::move(callback);
        return;
    }
    table.Append(ListenerTable::Entry{listener, std::move(callback)});
}

void V3SDKManager::RemoveListener(SharedTable& shared, V3EventListener listener) {
    if (!shared || !shared->FindLeaving(listener)) return;
    ListenerTable& table = Writable(shared);  // may be a copy, or compacted: look again
    table.Remove(*table.FindLeaving(listener));
}

void V3SDKManager::Fire(const SharedTable& shared, const std::optional<V3EventArgs>& args) {
    if (!shared) return;
    // A reference, not a copy: a callback that changes the table makes the copy, and
    // this firing goes on over the entries as they were when it began.
    const SharedTable table = shared;
    for (const auto& entry : table->entries)
        if (entry.callback) entry.callback(args);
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

namespace Internal {

void ResetEventBus() {
    V3SDKManager& m = V3SDKManager::Manager();
    m.m_eventTable.clear();
    m.m_eventList.clear();
    m.RemoveAllNotification();
    // Handlers added to the combined handler directly go too.
    m.NotificationHandel.Clear();
}

}  // namespace Internal
}  // namespace ORB
