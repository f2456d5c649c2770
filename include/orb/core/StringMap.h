#pragma once
/// @file
/// An insertion-ordered map from text to text: form fields, query parameters and
/// headers go out in the order the caller gave them.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ORB {

/// An insertion-ordered map of text to text: form fields and headers go out in the
/// order they were set.
class StringMap {
  public:
    /// One key and its value.
    using Entry = std::pair<std::string, std::string>;
    /// Iterates in insertion order.
    using const_iterator = std::vector<Entry>::const_iterator;

    StringMap() = default;
    /// The entries in order; a repeated key keeps its first place and its last value.
    StringMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries) Set(e.first, e.second);
    }

    /// Overwrites an existing entry in place, otherwise appends.
    void Set(const std::string& key, std::string value) {
        for (auto& e : entries_) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(key, std::move(value));
    }
    /// True when key is present.
    bool Has(const std::string& key) const { return Find(key) != nullptr; }
    /// "" when the key is missing.
    std::string Get(const std::string& key) const {
        const std::string* v = Find(key);
        return v ? *v : std::string();
    }
    /// The value of key, or nullptr.
    const std::string* Find(const std::string& key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    /// Removes key; true when it was present.
    bool Remove(const std::string& key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }
    /// Number of entries.
    std::size_t size() const { return entries_.size(); }
    /// True without entries.
    bool empty() const { return entries_.empty(); }
    /// First entry.
    const_iterator begin() const { return entries_.begin(); }
    /// Past the last entry.
    const_iterator end() const { return entries_.end(); }
    /// Equal when every member is equal.
    bool operator==(const StringMap& o) const { return entries_ == o.entries_; }

  private:
    std::vector<Entry> entries_;
};

}  // namespace ORB
