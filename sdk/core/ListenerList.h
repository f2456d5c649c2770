#pragma once
// The listener list behind the event tables and the notification handlers: entries in
// the order they were added, and a hash map from a key to its newest entry.
//
// Several entries may share a key (a handler added twice); each links to the next
// older one of its key, so removal takes the newest without a search. A removed entry
// only loses its value; once half the entries are gone the list is compacted and the
// map rebuilt, so every add, lookup and removal costs the same on average however
// many listeners there are, in any order of adding and removing.
//
// Not locked: the owner guards it (or keeps it on one thread).
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ORB::Internal {

template <class Key, class Value, class Hash = std::hash<Key>>
class ListenerList {
  public:
    void Add(Key key, Value value) {
        const std::size_t at = entries_.size();
        const auto [newest, first] = newest_.try_emplace(key, at);
        const std::size_t older = first ? kNone : std::exchange(newest->second, at);
        entries_.push_back(Entry{std::move(key), std::move(value), older});
        ++live_;
    }

    // The value of the newest entry of key; nullptr when there is none.
    Value* FindNewest(const Key& key) {
        const auto it = newest_.find(key);
        return it == newest_.end() ? nullptr : &*entries_[it->second].value;
    }
    bool Contains(const Key& key) const { return newest_.count(key) != 0; }

    // Removes the newest entry of key; false when there is none.
    bool RemoveNewest(const Key& key) {
        const auto it = newest_.find(key);
        if (it == newest_.end()) return false;
        Entry& entry = entries_[it->second];
        if (entry.older == kNone) {
            newest_.erase(it);
        } else {
            it->second = entry.older;
        }
        entry.value.reset();  // what it captured goes now
        --live_;
        if (entries_.size() > 8 && live_ * 2 < entries_.size()) Compact();
        return true;
    }

    std::size_t Size() const { return live_; }
    bool Empty() const { return live_ == 0; }

    // Calls f(key, value) for every entry, oldest first.
    template <class F>
    void ForEach(F&& f) const {
        for (const Entry& entry : entries_)
            if (entry.value) f(entry.key, *entry.value);
    }

    // A list of the entries for which keep(key, value) is true, in the same order.
    template <class Keep>
    ListenerList Filtered(Keep&& keep) const {
        ListenerList out;
        out.entries_.reserve(live_);
        ForEach([&](const Key& key, const Value& value) {
            if (keep(key, value)) out.Add(key, value);
        });
        return out;
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Entry {
        Key key;
        std::optional<Value> value;  // empty once removed
        std::size_t older;           // the next older entry of the same key, or kNone
    };

    // Drops the removed entries and rebuilds the map from what is left.
    void Compact() {
        std::vector<Entry> live;
        live.reserve(live_);
        for (Entry& entry : entries_)
            if (entry.value) live.push_back(std::move(entry));
        entries_.clear();
        newest_.clear();
        live_ = 0;
        for (Entry& entry : live) Add(std::move(entry.key), std::move(*entry.value));
    }

    std::vector<Entry> entries_;
    std::unordered_map<Key, std::size_t, Hash> newest_;  // key -> its newest entry
    std::size_t live_ = 0;
};

}  // namespace ORB::Internal
