#pragma once
// A hash index in one flat array, for the listener lists: key -> value (a position),
// open addressing with linear probing. A lookup among 100,000 entries touches one or
// two cache lines, where a node-based map chases pointers and allocates per entry.
// Keys must already be well mixed (MixKey, or a hash that mixes); one value per key.
//
// Entries are never erased one by one: an owner that removes an element leaves its
// entry to go stale (removing an element found without the index then costs no
// lookup). Every call that can meet one takes `live(key, value)`, which tells whether
// the value still holds the key's element; a stale entry counts as absent, and is
// reused by its key's next insert or dropped when the array is rebuilt.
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

    // The live value stored for key, or nullptr.
    template <class Live>
    std::size_t* Find(std::size_t key, const Live& live) {
        std::size_t* found = Stored(key);
        return found && live(key, *found) ? found : nullptr;
    }
    // Stores value for a key that has no live value (*inserted = true); returns the
    // live value, left unchanged, for one that has.
    template <class Live>
    std::size_t* Insert(std::size_t key, std::size_t value, const Live& live, bool* inserted) {
        if (std::size_t* found = Stored(key)) {
            *inserted = !live(key, *found);
            if (*inserted) *found = value;
            return found;
        }
        if ((size_ + 1) * 4 > entries_.size() * 3) Rehash(live);
        *inserted = true;
        ++size_;
        for (std::size_t i = key & Mask();; i = (i + 1) & Mask()) {
            Entry& e = entries_[i];
            if (e.value == kNone) {
                e = Entry{key, value};
                return &e.value;
            }
        }
    }
    // The value stored for key, live or stale, or nullptr: for an owner that is moving
    // its elements and knows which entries are live.
    std::size_t* Stored(std::size_t key) {
        if (entries_.empty()) return nullptr;
        for (std::size_t i = key & Mask();; i = (i + 1) & Mask()) {
            Entry& e = entries_[i];
            if (e.value == kNone) return nullptr;
            if (e.key == key) return &e.value;
        }
    }
    // Starts loading key's home slot, so a loop over many keys overlaps their misses.
    void Prefetch(std::size_t key) const {
        if (!entries_.empty()) __builtin_prefetch(&entries_[key & Mask()]);
    }
    // Room for n more entries without a rebuild.
    void ReserveMore(std::size_t n) { Reserve(size_ + n); }
    void Reserve(std::size_t n) {
        const std::size_t capacity = CapacityFor(n);
        if (capacity > entries_.size()) Rebuild(capacity, [](std::size_t, std::size_t) { return true; });
    }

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
    // Full: the stale entries go, and the array doubles unless that left it half empty.
    template <class Live>
    void Rehash(const Live& live) {
        std::size_t alive = 0;
        for (const Entry& e : entries_)
            if (e.value != kNone && live(e.key, e.value)) ++alive;
        const std::size_t capacity = entries_.empty() ? 16 : entries_.size();
        Rebuild((alive + 1) * 2 > capacity ? capacity * 2 : capacity, live);
    }
    template <class Live>
    void Rebuild(std::size_t capacity, const Live& live) {
        std::vector<Entry> old(capacity);
        old.swap(entries_);
        size_ = 0;
        for (const Entry& e : old) {
            if (e.value == kNone || !live(e.key, e.value)) continue;
            std::size_t i = e.key & Mask();
            while (entries_[i].value != kNone) i = (i + 1) & Mask();
            entries_[i] = e;
            ++size_;
        }
    }
    std::vector<Entry> entries_;
    std::size_t size_ = 0;  // live and stale entries
};

// Which keys a list may hold, in a bit array small enough to stay in cache: two bits
// per key, about eight bits per key held. "No" is certain, so a new listener is told
// apart from a known one without touching the index. Bits are never cleared one by
// one; the owner clears the whole filter when its list is empty.
class KeyFilter {
  public:
    bool MayContain(std::size_t key) const {
        if (words_.empty()) return false;
        return Bit(key) && Bit(key >> 32);
    }
    // Adds key. A filter full for its size is made again, larger, from the keys its
    // owner holds now: `held` of them, each handed to the callback `eachKey(add)` gets.
    template <class EachKey>
    void Add(std::size_t key, std::size_t held, const EachKey& eachKey) {
        if (TryAdd(key)) return;
        Reset(std::max<std::size_t>(held, 8));
        eachKey([this](std::size_t k) { TryAdd(k); });
    }
    void Clear() {
        std::fill(words_.begin(), words_.end(), 0);
        added_ = 0;
    }

  private:
    bool TryAdd(std::size_t key) {
        if (words_.empty() || added_ * 8 >= words_.size() * 64) return false;
        Set(key);
        Set(key >> 32);
        ++added_;
        return true;
    }
    // Empty, sized for n keys.
    void Reset(std::size_t n) {
        std::size_t words = 1;
        while (words * 64 < n * 16) words *= 2;  // room to grow to twice n before the next reset
        if (words == words_.size()) {
            std::fill(words_.begin(), words_.end(), 0);
        } else {
            words_.assign(words, 0);
        }
        added_ = 0;
    }
    std::size_t Index(std::size_t bits) const { return bits & (words_.size() * 64 - 1); }
    bool Bit(std::size_t bits) const {
        const std::size_t i = Index(bits);
        return (words_[i / 64] >> (i % 64)) & 1u;
    }
    void Set(std::size_t bits) {
        const std::size_t i = Index(bits);
        words_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    std::vector<std::uint64_t> words_;
    std::size_t added_ = 0;
};

}  // namespace ORB::Internal
