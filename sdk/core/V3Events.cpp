#include <orb/core/V3Events.h>

#include <atomic>
#include <cstddef>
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
    // FNV-1a over the fields equality compares (the callable itself excepted).
    std::size_t h = 1469598103934665603ull & static_cast<std::size_t>(-1);
    auto mix = [&h](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    };
    const void* target = m.target_;
    const void* token = m.token_.get();
    const std::size_t type = m.methodType_ ? m.methodType_->hash_code() : 0;
    mix(&target, sizeof target);
    mix(&token, sizeof token);
    mix(&type, sizeof type);
    mix(m.methodKey_.data(), m.methodKey_.size());
    return h;
}

// ---- NotificationMulticast ------------------------------------------------------

NotificationMulticast::NotificationMulticast() : list_(std::make_shared<List>()) {}

std::shared_ptr<NotificationMulticast::List> NotificationMulticast::Compacted(const List& list) {
    auto next = std::make_shared<List>();
    next->slots.reserve(list.slots.size() - list.removed);
    const NotificationMethodHash hash;
    for (const auto& slot : list.slots) {
        if (!slot) continue;
        next->byHash[hash(*slot)].push_back(next->slots.size());
        next->slots.push_back(slot);
    }
    return next;
}

NotificationMulticast::List& NotificationMulticast::Writable() {
    // Shared with an Invoke() in progress: it keeps the old list, the change goes to a copy.
    if (list_.use_count() > 1) list_ = Compacted(*list_);
    return *list_;
}

void NotificationMulticast::Add(const NotificationMethod& handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    List& list = Writable();
    list.byHash[NotificationMethodHash()(handler)].push_back(list.slots.size());
    list.slots.push_back(handler);
    count_.fetch_add(1, std::memory_order_relaxed);
}

void NotificationMulticast::Remove(const NotificationMethod& handler) {
    const std::size_t key = NotificationMethodHash()(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    auto lastEqual = [&](const List& list) -> std::optional<std::size_t> {
        const auto found = list.byHash.find(key);
        if (found == list.byHash.end()) return std::nullopt;
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
            if (*list.slots[*it] == handler)
                return static_cast<std::size_t>(it.base() - found->second.begin() - 1);
        return std::nullopt;
    };
    if (!lastEqual(*list_)) return;
    List& list = Writable();  // may be a compacted copy: look again
    const auto position = lastEqual(list);
    if (!position) return;
    auto& positions = list.byHash[key];
    list.slots[positions[*position]].reset();
    positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(*position));
    if (positions.empty()) list.byHash.erase(key);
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
    // Handlers run without the lock: they may add and remove handlers.
    for (const auto& handler : snapshot->slots)
        if (handler) (*handler)(type, obj);
}

}  // namespace ORB
