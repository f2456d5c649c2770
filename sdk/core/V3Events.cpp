#include <orb/core/V3Events.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "sdk/core/ListenerList.h"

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

// A direct handler and a registered one of the same callable are different entries.
struct HandlerKey {
    NotificationMethod method;
    bool registered;
    bool operator==(const HandlerKey& o) const { return registered == o.registered && method == o.method; }
};

struct HandlerKeyHash {
    std::size_t operator()(const HandlerKey& k) const {
        return NotificationMethodHash()(k.method) ^ static_cast<std::size_t>(k.registered);
    }
};

}  // namespace

struct NotificationMulticast::List : Internal::ListenerList<HandlerKey, NotificationMethod, HandlerKeyHash> {
    List() = default;
    explicit List(ListenerList list) : ListenerList(std::move(list)) {}
};

NotificationMulticast::NotificationMulticast() : list_(std::make_shared<List>()) {}

NotificationMulticast::List& NotificationMulticast::Writable() {
    // Shared with an Invoke() in progress: it keeps the old list, the change goes to a copy.
    if (list_.use_count() > 1) list_ = std::make_shared<List>(*list_);
    return *list_;
}

void NotificationMulticast::Add(const NotificationMethod& handler) {
    AddEntry(handler, false);
}

void NotificationMulticast::Remove(const NotificationMethod& handler) {
    RemoveEntry(handler, false);
}

void NotificationMulticast::AddEntry(const NotificationMethod& handler, bool registered) {
    std::lock_guard<std::mutex> lock(mutex_);
    Writable().Add(HandlerKey{handler, registered}, handler);
    count_.fetch_add(1, std::memory_order_relaxed);
}

bool NotificationMulticast::AddRegistered(const NotificationMethod& handler) {
    HandlerKey key{handler, true};
    std::lock_guard<std::mutex> lock(mutex_);
    if (list_->Contains(key)) return false;
    Writable().Add(std::move(key), handler);
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void NotificationMulticast::RemoveRegistered(const NotificationMethod& handler) {
    RemoveEntry(handler, true);
}

void NotificationMulticast::RemoveAllRegistered() {
    std::shared_ptr<List> next;  // let go after the lock: the old list's captures die there
    std::lock_guard<std::mutex> lock(mutex_);
    next = std::make_shared<List>(
        list_->Filtered([](const HandlerKey& key, const NotificationMethod&) { return !key.registered; }));
    const std::size_t removed = list_->Size() - next->Size();
    if (removed == 0) return;
    // The old list may be in an Invoke(): it keeps it, and its captures go with it.
    list_.swap(next);
    count_.fetch_sub(removed, std::memory_order_relaxed);
}

void NotificationMulticast::RemoveEntry(const NotificationMethod& handler, bool registered) {
    const HandlerKey key{handler, registered};
    std::lock_guard<std::mutex> lock(mutex_);
    if (!list_->Contains(key)) return;
    Writable().RemoveNewest(key);
    count_.fetch_sub(1, std::memory_order_relaxed);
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
    snapshot->ForEach([&](const HandlerKey&, const NotificationMethod& method) { method(type, obj); });
}

}  // namespace ORB
