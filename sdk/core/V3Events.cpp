#include <orb/core/V3Events.h>

#include <atomic>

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

// ---- NotificationMulticast ------------------------------------------------------
// The list is never changed once published; readers take a snapshot with
// atomic_load, writers publish a changed copy with compare-and-swap.

NotificationMulticast::NotificationMulticast() : list_(std::make_shared<const List>()) {}

void NotificationMulticast::Add(const NotificationMethod& handler) {
    std::shared_ptr<const List> current = std::atomic_load(&list_);
    for (;;) {
        auto next = std::make_shared<List>(*current);
        next->push_back(handler);
        std::shared_ptr<const List> published = std::move(next);
        if (std::atomic_compare_exchange_weak(&list_, &current, published)) return;
    }
}

void NotificationMulticast::Remove(const NotificationMethod& handler) {
    std::shared_ptr<const List> current = std::atomic_load(&list_);
    for (;;) {
        auto found = current->end();
        for (auto it = current->begin(); it != current->end(); ++it)
            if (*it == handler) found = it;
        if (found == current->end()) return;
        auto next = std::make_shared<List>(*current);
        next->erase(next->begin() + (found - current->begin()));
        std::shared_ptr<const List> published = std::move(next);
        if (std::atomic_compare_exchange_weak(&list_, &current, published)) return;
    }
}

bool NotificationMulticast::HasHandlers() const {
    return !std::atomic_load(&list_)->empty();
}

std::size_t NotificationMulticast::Count() const {
    return std::atomic_load(&list_)->size();
}

void NotificationMulticast::Invoke(V3NotificationType type, const std::any& obj) const {
    const std::shared_ptr<const List> snapshot = std::atomic_load(&list_);
    for (const auto& handler : *snapshot) handler(type, obj);
}

}  // namespace ORB
