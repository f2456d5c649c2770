#include <orb/core/V3Events.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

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
    if (fn_) fn_(type, obj);
}

bool NotificationMethod::operator==(const NotificationMethod& o) const {
    return target_ == o.target_ && token_ == o.token_ && methodType_ == o.methodType_ &&
           methodKey_ == o.methodKey_ && static_cast<bool>(fn_) == static_cast<bool>(o.fn_);
}

std::size_t NotificationMethodHash::operator()(const NotificationMethod& m) const {
    // Word by word over the fields equality compares (the callable itself excepted),
    // each step mixed as in splitmix64.
    auto mix = [](std::uint64_t h, std::uint64_t word) {
        std::uint64_t z = h ^ (word + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    std::uint64_t h = mix(0, reinterpret_cast<std::uintptr_t>(m.target_));
    h = mix(h, reinterpret_cast<std::uintptr_t>(m.token_.get()));
    h = mix(h, m.methodType_ ? m.methodType_->hash_code() : 0);
    for (std::size_t i = 0; i < m.methodKey_.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, m.methodKey_.data() + i, std::min(sizeof word, m.methodKey_.size() - i));
        h = mix(h, word);
    }
    return static_cast<std::size_t>(h);
}

// ---- NotificationMulticast ------------------------------------------------------

NotificationMulticast::NotificationMulticast() : list_(std::make_shared<List>()) {}

void NotificationMulticast::List::Append(const NotificationMethod& method, std::size_t hash) {
    const std::size_t index = slots.size();
    const auto [entry, first] = newest.try_emplace(hash, index);
    const std::size_t older = first ? kNoSlot : entry->second;
    entry->second = index;
    slots.push_back(Slot{method, hash, older});
}

std::shared_ptr<NotificationMulticast::List> NotificationMulticast::Compacted(const List& list) {
    auto next = std::make_shared<List>();
    const std::size_t live = list.slots.size() - list.removed;
    next->slots.reserve(live);
    next->newest.reserve(live);
    for (const auto& slot : list.slots)
        if (slot.method) next->Append(*slot.method, slot.hash);
    return next;
}

NotificationMulticast::List& NotificationMulticast::Writable() {
    // Shared with an Invoke() in progress: it keeps the old list, the change goes to a copy.
    if (list_.use_count() > 1) list_ = Compacted(*list_);
    return *list_;
}

void NotificationMulticast::Add(const NotificationMethod& handler) {
    const std::size_t hash = NotificationMethodHash()(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    Writable().Append(handler, hash);
    count_.fetch_add(1, std::memory_order_relaxed);
}

void NotificationMulticast::Remove(const NotificationMethod& handler) {
    const std::size_t hash = NotificationMethodHash()(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest equal slot and the slot just newer than it in the chain.
    struct Found {
        std::size_t slot, newer;
    };
    auto lastEqual = [&](const List& list) -> std::optional<Found> {
        const auto head = list.newest.find(hash);
        if (head == list.newest.end()) return std::nullopt;
        for (std::size_t i = head->second, newer = kNoSlot; i != kNoSlot; newer = i, i = list.slots[i].older)
            if (*list.slots[i].method == handler) return Found{i, newer};
        return std::nullopt;
    };
    if (!lastEqual(*list_)) return;
    List& list = Writable();  // may be a compacted copy: look again
    const auto found = lastEqual(list);
    if (!found) return;
    Slot& slot = list.slots[found->slot];
    if (found->newer != kNoSlot) {
        list.slots[found->newer].older = slot.older;
    } else if (slot.older != kNoSlot) {
        list.newest[hash] = slot.older;
    } else {
        list.newest.erase(hash);
    }
    slot.method.reset();
    ++list.removed;
    count_.fetch_sub(1, std::memory_order_relaxed);
    // Compacting once half the slots are empty keeps removal constant on average.
    if (list.removed > 16 && list.removed * 2 > list.slots.size()) list_ = Compacted(list);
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
