#include <orb/core/V3Events.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "sdk/core/FlatIndex.h"

namespace ORB {

std::string ToString(V3EventType type) {
    switch (type) {
        case V3EventType::RefreshMail:
            return "RefreshMail";
        case V3EventType::NewMailToGroup:
            return "NewMailToGroup";
        case V3EventType::GroupMemberLeave:
            return "GroupMemberLeave";
        case V3EventType::GroupMemberAdd:
            return "GroupMemberAdd";
        case V3EventType::SystemBufferText:
            return "SystemBufferText";
        case V3EventType::MailEnterMusRoom:
            return "MailEnterMusRoom";
        case V3EventType::MailLeaveMusRoom:
            return "MailLeaveMusRoom";
    }
    return std::to_string(static_cast<std::int32_t>(type));
}

std::string ToString(V3NotificationType type) {
    switch (type) {
        case V3NotificationType::Level1:
            return "Level1";
        case V3NotificationType::Level2:
            return "Level2";
        case V3NotificationType::Level3:
            return "Level3";
        case V3NotificationType::Level4:
            return "Level4";
    }
    return std::to_string(static_cast<std::int32_t>(type));
}

// ---- NotificationMethod ---------------------------------------------------------

namespace {

using FreeFunction = void (*)(V3NotificationType, const std::any&);

void CallFreeFunction(const void*, const unsigned char* key, V3NotificationType type, const std::any& obj) {
    FreeFunction function;
    std::memcpy(&function, key, sizeof function);
    function(type, obj);
}

}  // namespace

NotificationMethod NotificationMethod::Bind(FreeFunction function) {
    NotificationMethod m;
    m.SetMethodKey(typeid(function), function);
    if (function) m.thunk_ = &CallFreeFunction;
    return m;
}

NotificationMethod NotificationMethod::FromFunction(NotificationDelegate fn) {
    NotificationMethod m;
    m.delegate_ = std::make_shared<const NotificationDelegate>(std::move(fn));
    return m;
}

void NotificationMethod::operator()(V3NotificationType type, const std::any& obj) const {
    if (thunk_) {
        thunk_(target_, methodKey_.data(), type, obj);
    } else if (delegate_ && *delegate_) {
        (*delegate_)(type, obj);
    }
}

bool NotificationMethod::operator==(const NotificationMethod& o) const {
    const bool sameType =
        methodType_ == o.methodType_ || (methodType_ && o.methodType_ && *methodType_ == *o.methodType_);
    return target_ == o.target_ && delegate_ == o.delegate_ && sameType && methodKey_ == o.methodKey_ &&
           static_cast<bool>(*this) == static_cast<bool>(o);
}

std::size_t NotificationMethodHash::operator()(const NotificationMethod& m) const {
    // Word by word over fields equality compares, each step mixed as in splitmix64.
    auto mix = [](std::uint64_t h, std::uint64_t word) {
        std::uint64_t z = h ^ (word + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    std::uint64_t h = mix(0, reinterpret_cast<std::uintptr_t>(m.target_));
    h = mix(h, reinterpret_cast<std::uintptr_t>(m.delegate_.get()));
    // The method's type is left out: its hash_code() hashes the type's name on every
    // call, and target and member pointer already tell bindings apart (equality still
    // compares the type).
    for (std::size_t i = 0; i < m.methodKey_.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, m.methodKey_.data() + i, std::min(sizeof word, m.methodKey_.size() - i));
        h = mix(h, word);
    }
    return static_cast<std::size_t>(h);
}

// ---- NotificationMulticast ------------------------------------------------------

namespace {

constexpr std::size_t kNoSlot = Internal::FlatIndex::kNone;

}  // namespace

// A removed handler leaves an empty slot until the list is compacted. The live slots
// of one hash form a chain, newest first, so finding the last equal handler needs no
// search and no allocation per handler. Chains and the index hold positions counted
// from the first slot the list ever had (`dropped` slots have left the front since):
// slots that leave from either end move nothing, and compaction relinks only the
// slots that move past a hole inside the list. A handler leaving from either end is
// found without the index; when it was the last of its hash, its index entry is left
// to go stale (it no longer points at a live slot of that hash). A handler whose hash
// the list's filter has not seen heads a chain of its own, and is indexed later,
// together with the others that came since (`indexed`), the first time a lookup
// needs the index: at 100,000 handlers the index is far larger than the cache.
struct NotificationMulticast::List {
    struct Slot {
        NotificationMethod method;  // emptied once removed
        std::size_t hash;
        std::size_t older;  // position of the next older live slot of the same hash
        bool live;
        bool registered;  // added by the manager's registry
        bool hasNewer;    // a newer live slot has the same hash
    };
    std::vector<Slot> slots;
    Internal::FlatIndex newest;  // hash -> position of the newest live slot
    Internal::KeyFilter filter;  // every live slot's hash, and some of the departed
    std::size_t dropped = 0;
    std::size_t indexed = 0;  // slots from this position on are not in the index yet
    std::size_t removed = 0;
    std::size_t front = 0;           // no live slot before this index into slots
    std::vector<std::size_t> moved;  // Compact()'s scratch, kept for its capacity

    std::size_t End() const { return dropped + slots.size(); }
    Slot& At(std::size_t position) { return slots[position - dropped]; }
    const Slot& At(std::size_t position) const { return slots[position - dropped]; }
    auto Live() const {
        return [this](std::size_t hash, std::size_t at) {
            return at >= dropped && at - dropped < slots.size() && At(at).live && At(at).hash == hash;
        };
    }
    // Indexes the slots added since the index was last needed, oldest first, in one
    // pass whose cache misses overlap.
    void IndexPending();
    // Tells the filter of a new slot's hash.
    void Remember(std::size_t hash);
    void Append(const NotificationMethod& method, std::size_t hash, bool registered);
    // Empties the slot at position, which `newer` (kNoSlot: none) links to.
    void Unlink(std::size_t position, std::size_t newer);
    // Drops the empty slots in place; the arrays keep their capacity, so a list that
    // fills and empties again does not allocate anew.
    void Compact();
    // The position of the newest live slot equal to method with this mark, and of the
    // slot just newer than it in the hash's chain (kNoSlot when it heads the chain).
    std::optional<std::pair<std::size_t, std::size_t>> Newest(const NotificationMethod& method,
                                                              std::size_t hash, bool registered);
    // Newest(), looking first at the two ends, where handlers usually leave.
    std::optional<std::pair<std::size_t, std::size_t>> Leaving(const NotificationMethod& method,
                                                               std::size_t hash, bool registered);
};

NotificationMulticast::NotificationMulticast() : list_(std::make_shared<List>()) {}

void NotificationMulticast::List::IndexPending() {
    indexed = std::max(indexed, dropped);
    if (indexed >= End()) return;
    newest.ReserveMore(End() - indexed);
    constexpr std::size_t kAhead = 32;
    for (std::size_t at = indexed; at < End(); ++at) {
        if (at + kAhead < End()) newest.Prefetch(At(at + kAhead).hash);
        if (!At(at).live) continue;
        // Append left it here only when no live slot had its hash: it heads its chain.
        bool first = false;
        *newest.Insert(At(at).hash, at, Live(), &first) = at;
    }
    indexed = End();
}

void NotificationMulticast::List::Remember(std::size_t hash) {
    filter.Add(hash, slots.size(), [this](const auto& add) {
        for (const Slot& s : slots)
            if (s.live) add(s.hash);
    });
}

void NotificationMulticast::List::Append(const NotificationMethod& method, std::size_t hash,
                                         bool registered) {
    if (!filter.MayContain(hash)) {
        // No live slot has this hash: it heads its own chain, indexed when needed.
        slots.push_back(Slot{method, hash, kNoSlot, true, registered, false});
        Remember(hash);
        return;
    }
    IndexPending();
    const std::size_t position = End();
    bool first = false;
    std::size_t* head = newest.Insert(hash, position, Live(), &first);
    const std::size_t older = first ? kNoSlot : *head;
    if (older != kNoSlot) At(older).hasNewer = true;
    slots.push_back(Slot{method, hash, older, true, registered, false});
    *head = position;
    indexed = End();
    Remember(hash);
}

void NotificationMulticast::List::Unlink(std::size_t position, std::size_t newer) {
    Slot& slot = At(position);
    if (newer != kNoSlot) {
        At(newer).older = slot.older;
    } else if (slot.older != kNoSlot) {
        *newest.Stored(slot.hash) = slot.older;
        At(slot.older).hasNewer = false;
    }
    slot.method = NotificationMethod();  // its captures go now
    slot.live = false;
    ++removed;
    while (!slots.empty() && !slots.back().live) {
        slots.pop_back();
        --removed;
    }
    front = std::min(front, slots.size());
    indexed = std::min(indexed, End());  // positions past the end come back as new
    if (slots.empty()) filter.Clear();
}

void NotificationMulticast::List::Compact() {
    const auto firstLive = std::find_if(slots.begin(), slots.end(), [](const Slot& s) { return s.live; });
    const auto leading = static_cast<std::size_t>(firstLive - slots.begin());
    slots.erase(slots.begin(), firstLive);
    dropped += leading;
    front = 0;
    // Old position -> new, for the slots from the first hole on: a chain only links
    // to older slots, which have moved by the time a newer one is relinked.
    std::size_t live = 0;
    while (live < slots.size() && slots[live].live) ++live;
    if (live < slots.size()) IndexPending();  // the slots that move are relinked
    const std::size_t firstHole = dropped + live;
    moved.assign(slots.size() - live, kNoSlot);
    for (std::size_t i = live; i < slots.size(); ++i) {
        if (!slots[i].live) continue;
        Slot& slot = slots[live];  // live < i: the first hole lies behind
        slot = std::move(slots[i]);
        const std::size_t from = dropped + i;
        const std::size_t to = dropped + live;
        moved[from - firstHole] = to;
        if (slot.older != kNoSlot && slot.older >= firstHole) slot.older = moved[slot.older - firstHole];
        std::size_t* head = newest.Stored(slot.hash);
        if (*head == from) *head = to;
        ++live;
    }
    slots.resize(live);
    indexed = std::min(indexed, End());
    removed = 0;
}

std::optional<std::pair<std::size_t, std::size_t>> NotificationMulticast::List::Newest(
    const NotificationMethod& method, std::size_t hash, bool registered) {
    if (!filter.MayContain(hash)) return std::nullopt;
    IndexPending();
    const std::size_t* head = newest.Find(hash, Live());
    if (!head) return std::nullopt;
    for (std::size_t i = *head, newer = kNoSlot; i != kNoSlot; newer = i, i = At(i).older)
        if (At(i).registered == registered && At(i).method == method) return std::make_pair(i, newer);
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> NotificationMulticast::List::Leaving(
    const NotificationMethod& method, std::size_t hash, bool registered) {
    // An end slot that heads its hash's chain is the answer when it is equal.
    auto heads = [&](const Slot& s) {
        return s.live && !s.hasNewer && s.hash == hash && s.registered == registered && s.method == method;
    };
    if (!slots.empty() && heads(slots.back())) return std::make_pair(dropped + slots.size() - 1, kNoSlot);
    while (front < slots.size() && !slots[front].live) ++front;
    if (front < slots.size() && heads(slots[front])) return std::make_pair(dropped + front, kNoSlot);
    return Newest(method, hash, registered);
}

std::shared_ptr<NotificationMulticast::List> NotificationMulticast::Compacted(const List& list) {
    auto next = std::make_shared<List>();
    const std::size_t live = list.slots.size() - list.removed;
    next->slots.reserve(live);
    for (const auto& slot : list.slots)
        if (slot.live) next->Append(slot.method, slot.hash, slot.registered);
    return next;
}

NotificationMulticast::List& NotificationMulticast::Writable() {
    // Shared with an Invoke() in progress: it keeps the old list, the change goes to a copy.
    if (list_.use_count() > 1) list_ = Compacted(*list_);
    return *list_;
}

void NotificationMulticast::Add(const NotificationMethod& handler) {
    AddSlot(handler, false);
}

void NotificationMulticast::Remove(const NotificationMethod& handler) {
    RemoveSlot(handler, false);
}

void NotificationMulticast::AddSlot(const NotificationMethod& handler, bool registered) {
    const std::size_t hash = NotificationMethodHash()(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    Writable().Append(handler, hash, registered);
    count_.fetch_add(1, std::memory_order_relaxed);
}

bool NotificationMulticast::AddRegistered(const NotificationMethod& handler) {
    const std::size_t hash = NotificationMethodHash()(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    if (list_->Newest(handler, hash, true)) return false;
    Writable().Append(handler, hash, true);
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void NotificationMulticast::RemoveRegistered(const NotificationMethod& handler) {
    RemoveSlot(handler, true);
}

void NotificationMulticast::RemoveAllRegistered() {
    std::lock_guard<std::mutex> lock(mutex_);
    const List& current = *list_;
    auto next = std::make_shared<List>();
    std::size_t removed = 0;
    for (const auto& slot : current.slots) {
        if (!slot.live) continue;
        if (slot.registered) {
            ++removed;
        } else {
            next->Append(slot.method, slot.hash, false);
        }
    }
    if (removed == 0) return;
    // The old list may be in an Invoke(): it keeps it, and its captures go with it.
    list_.swap(next);
    count_.fetch_sub(removed, std::memory_order_relaxed);
}

void NotificationMulticast::RemoveSlot(const NotificationMethod& handler, bool registered) {
    const std::size_t hash = NotificationMethodHash()(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!list_->Leaving(handler, hash, registered)) return;
    List& list = Writable();  // may be a compacted copy: look again
    const auto found = list.Leaving(handler, hash, registered);
    if (!found) return;
    Unlink(list, found->first, found->second);
}

void NotificationMulticast::Unlink(List& list, std::size_t position, std::size_t newer) {
    list.Unlink(position, newer);
    count_.fetch_sub(1, std::memory_order_relaxed);
    // Compacting once half the slots are empty keeps removal constant on average.
    // Unlink() runs on the writable list, so nothing else holds it.
    if (list.removed > 16 && list.removed * 2 > list.slots.size()) list.Compact();
}

void NotificationMulticast::Clear() {
    auto empty = std::make_shared<List>();
    std::lock_guard<std::mutex> lock(mutex_);
    list_.swap(empty);
    count_.store(0, std::memory_order_relaxed);
}

bool NotificationMulticast::HasHandlers() const {
    return count_.load(std::memory_order_relaxed) != 0;
}

std::size_t NotificationMulticast::Count() const {
    return count_.load(std::memory_order_relaxed);
}

void NotificationMulticast::Invoke(V3NotificationType type, const std::any& obj) const {
    std::shared_ptr<const List> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = list_;
    }
    // A writer changes the list in place once it holds the only reference, so this
    // reference is let go under the lock: the writer then sees the reads above as done.
    // The last reference of a list already replaced is dropped outside it, so the
    // handlers' captures are not destroyed under the lock.
    struct LetGo {
        std::mutex& mutex;
        std::shared_ptr<const List>& list;
        ~LetGo() {
            std::shared_ptr<const List> last;
            std::lock_guard<std::mutex> lock(mutex);
            if (list.use_count() == 1) last.swap(list);
            list.reset();
        }
    } letGo{mutex_, snapshot};
    // Handlers run without the lock: they may add and remove handlers.
    for (const auto& slot : snapshot->slots)
        if (slot.live) slot.method(type, obj);
}

}  // namespace ORB
