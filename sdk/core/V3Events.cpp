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

NotificationMethod NotificationMethod::Bind(void (*function)(V3NotificationType, const std::any&)) {
    NotificationMethod m;
    m.SetMethodKey(typeid(function), function);
    m.fn_ = function;
    return m;
}

NotificationMethod NotificationMethod::FromFunction(NotificationDelegate fn) {
    NotificationMethod m;
    m.token_ = std::make_shared<const int>(0);
    m.fn_ = std::move(fn);
    return m;
}

void NotificationMethod::operator()(V3NotificationType type, const std::any& obj) const {
    if (thunk_) {
        thunk_(target_, methodKey_.data(), type, obj);
    } else if (fn_) {
        fn_(type, obj);
    }
}

bool NotificationMethod::operator==(const NotificationMethod& o) const {
    return target_ == o.target_ && token_ == o.token_ && methodType_ == o.methodType_ &&
           methodKey_ == o.methodKey_ && static_cast<bool>(*this) == static_cast<bool>(o);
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
    h = mix(h, reinterpret_cast<std::uintptr_t>(m.token_.get()));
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
// search and no allocation per handler.
struct NotificationMulticast::List {
    struct Slot {
        std::optional<NotificationMethod> method;  // empty once removed
        std::size_t hash;
        std::size_t older;  // the next older live slot of the same hash
        bool registered;    // added by the manager's registry
    };
    std::vector<Slot> slots;
    Internal::FlatIndex newest;  // hash -> newest live slot
    std::size_t removed = 0;

    void Append(const NotificationMethod& method, std::size_t hash, bool registered);
    // Puts slot i at the head of its hash's chain.
    void Link(std::size_t i);
    // Drops the empty slots in place and links the rest again; the arrays keep their
    // capacity, so a list that fills and empties again does not allocate anew.
    void Compact();
    // The newest live slot equal to method with this mark, and the slot just newer
    // than it in the hash's chain (kNoSlot when it heads the chain).
    std::optional<std::pair<std::size_t, std::size_t>> Newest(const NotificationMethod& method,
                                                              std::size_t hash, bool registered) const;
};

NotificationMulticast::NotificationMulticast() : list_(std::make_shared<List>()) {}

void NotificationMulticast::List::Append(const NotificationMethod& method, std::size_t hash,
                                         bool registered) {
    slots.push_back(Slot{method, hash, kNoSlot, registered});
    Link(slots.size() - 1);
}

void NotificationMulticast::List::Link(std::size_t i) {
    bool first = false;
    std::size_t* head = newest.Insert(slots[i].hash, i, &first);
    slots[i].older = first ? kNoSlot : *head;
    *head = i;
}

void NotificationMulticast::List::Compact() {
    std::size_t live = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].method) continue;
        if (live != i) slots[live] = std::move(slots[i]);
        ++live;
    }
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(live), slots.end());
    removed = 0;
    newest.ResetFor(live);
    for (std::size_t i = 0; i < slots.size(); ++i) Link(i);
}

std::optional<std::pair<std::size_t, std::size_t>> NotificationMulticast::List::Newest(
    const NotificationMethod& method, std::size_t hash, bool registered) const {
    const std::size_t* head = newest.Find(hash);
    if (!head) return std::nullopt;
    for (std::size_t i = *head, newer = kNoSlot; i != kNoSlot; newer = i, i = slots[i].older)
        if (slots[i].registered == registered && *slots[i].method == method) return std::make_pair(i, newer);
    return std::nullopt;
}

std::shared_ptr<NotificationMulticast::List> NotificationMulticast::Compacted(const List& list) {
    auto next = std::make_shared<List>();
    const std::size_t live = list.slots.size() - list.removed;
    next->slots.reserve(live);
    next->newest.Reserve(live);
    for (const auto& slot : list.slots)
        if (slot.method) next->Append(*slot.method, slot.hash, slot.registered);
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
        if (!slot.method) continue;
        if (slot.registered) {
            ++removed;
        } else {
            next->Append(*slot.method, slot.hash, false);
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
    if (!list_->Newest(handler, hash, registered)) return;
    List& list = Writable();  // may be a compacted copy: look again
    const auto found = list.Newest(handler, hash, registered);
    if (!found) return;
    Unlink(list, found->first, found->second);
}

void NotificationMulticast::Unlink(List& list, std::size_t index, std::size_t newer) {
    List::Slot& slot = list.slots[index];
    if (newer != kNoSlot) {
        list.slots[newer].older = slot.older;
    } else if (slot.older != kNoSlot) {
        *list.newest.Find(slot.hash) = slot.older;
    } else {
        list.newest.Erase(slot.hash);
    }
    slot.method.reset();
    ++list.removed;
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
        if (slot.method) (*slot.method)(type, obj);
}

}  // namespace ORB
