#pragma once
// A hash index in one flat array, for the listener lists: key -> value (a position),
// open addressing with linear probing. A lookup among 100,000 entries touches one or
// two cache lines, where a node-based map chases pointers and allocates per entry.
// Keys must already be well mixed (MixKey, or a hash that mixes); one value per key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ORB::Internal {

// splitmix64's finaliser: a bijection on 64-bit values, so distinct pointers stay
// distinct keys.
inline std::size_t MixKey(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(z ^ (z >> 31));
}

class FlatIndex {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);  // never a value

    // The value stored for key, or nullptr.
    std::size_t* Find(std::size_t key) {
        if (entries_.empty()) return nullptr;
        for (std::size_t i = key & Mask();; i = (i + 1) & Mask()) {
            Entry& e = entries_[i];
            if (e.value == kNone) return nullptr;
            if (e.key == key) return &e.value;
        }
    }
    const std::size_t* Find(std::size_t key) const { return const_cast<FlatIndex*>(this)->Find(key); }
    // Stores value for a new key; returns the stored one (left unchanged) for a known one.
    std::size_t* Insert(std::size_t key, std::size_t value, bool* inserted) {
        if ((size_ + 1) * 4 > entries_.size() * 3) Rehash(entries_.empty() ? 16 : entries_.size() * 2);
        for (std::size_t i = key & Mask();; i = (i + 1) & Mask()) {
            Entry& e = entries_[i];
            if (e.value == kNone) {
                e = Entry{key, value};
                ++size_;
                *inserted = true;
                return &e.value;
            }
            if (e.key == key) {
                *inserted = false;
                return &e.value;
            }
        }
    }
    void Erase(std::size_t key) {
        if (entries_.empty()) return;
        std::size_t i = key & Mask();
        while (entries_[i].value != kNone && entries_[i].key != key) i = (i + 1) & Mask();
        if (entries_[i].value == kNone) return;
        // Backward shift: entries after the hole that may move into it do, so lookups
        // never need tombstones.
        for (std::size_t j = (i + 1) & Mask(); entries_[j].value != kNone; j = (j + 1) & Mask()) {
            const std::size_t home = entries_[j].key & Mask();
            if (((j - home) & Mask()) >= ((j - i) & Mask())) {
                entries_[i] = entries_[j];
                i = j;
            }
        }
        entries_[i].value = kNone;
        --size_;
    }
    // Empty, with room for n entries: the array is kept unless it is far too small or
    // far too large (clearing it must not cost more than the entries that come).
    void ResetFor(std::size_t n) {
        const std::size_t fit = CapacityFor(n);
        if (entries_.size() >= fit && entries_.size() <= 4 * fit) {
            std::fill(entries_.begin(), entries_.end(), Entry{});
        } else {
            entries_.assign(fit, Entry{});
        }
        size_ = 0;
    }
    void Reserve(std::size_t n) {
        const std::size_t capacity = CapacityFor(n);
        if (capacity > entries_.size()) Rehash(capacity);
    }
    std::size_t Size() const { return size_; }

  private:
    struct Entry {
        std::size_t key = 0;
        std::size_t value = kNone;  // kNone: empty
    };
    static std::size_t CapacityFor(std::size_t n) {
        std::size_t capacity = 16;
        while (capacity * 3 < n * 4) capacity *= 2;
        return capacity;
    }
    std::size_t Mask() const { return entries_.size() - 1; }
    void Rehash(std::size_t capacity) {
        std::vector<Entry> old(capacity);
        old.swap(entries_);
        size_ = 0;
        bool inserted = false;
        for (const Entry& e : old)
            if (e.value != kNone) Insert(e.key, e.value, &inserted);
    }
    std::vector<Entry> entries_;
    std::size_t size_ = 0;
};

}  // namespace ORB::Internal
