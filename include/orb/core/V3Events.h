#pragma once
/// @file
/// Types of the event bus and the notification channel on V3SDKManager.
#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace ORB {

/// The typed events of the event bus.
enum class V3EventType : std::int32_t {
    RefreshMail = 0,
    NewMailToGroup = 1,
    GroupMemberLeave = 2,
    GroupMemberAdd = 3,
    SystemBufferText = 4,
    MailEnterMusRoom = 5,
    MailLeaveMusRoom = 6,
};
/// The member's name ("RefreshMail"); the decimal value for an unnamed one.
std::string ToString(V3EventType type);

/// The levels of the notification channel.
enum class V3NotificationType : std::int32_t { Level1 = 0, Level2 = 1, Level3 = 2, Level4 = 3 };
/// The member's name ("Level1"); the decimal value for an unnamed one.
std::string ToString(V3NotificationType type);

/// Named events the SDK itself fires: "OnApplicationQuit" (Engine::Quit(), no
/// arguments) and "OnPayOrderVerified" (SDKPayV3::OnPayOrderVerified: order id, product
/// id, outcome code, message, all std::string).
///
/// The argument array of an event: values of any kind. std::nullopt is "absent".
using V3EventArgs = std::vector<std::any>;
/// A listener of a typed or named event; args as the firer gave them.
using V3EventCallback = std::function<void(const std::optional<V3EventArgs>& args)>;
/// A listener is any object, keyed by its address (pass `this`).
using V3EventListener = const void*;

/// (type, value); an empty std::any is an absent value.
using NotificationDelegate = std::function<void(V3NotificationType type, const std::any& obj)>;

/// A notification callable with an identity: two are equal when they call the same
/// member function on the same object (so a newly bound one matches a registered one),
/// or are copies of one FromFunction() value.
class NotificationMethod {
  public:
    NotificationMethod() = default;

    template <class T>
    /// Binds a member function of target.
    static NotificationMethod Bind(T* target, void (T::*method)(V3NotificationType, const std::any&)) {
        return BindMember(target, method);
    }
    template <class T>
    /// Binds a const member function of target.
    static NotificationMethod Bind(const T* target,
                                   void (T::*method)(V3NotificationType, const std::any&) const) {
        return BindMember(target, method);
    }
    /// A free or static function: equal to every other binding of the same function.
    static NotificationMethod Bind(void (*function)(V3NotificationType, const std::any&));
    /// Any callable: a fresh identity that only copies of the result share.
    static NotificationMethod FromFunction(NotificationDelegate fn);

    /// Calls the bound callable; nothing when empty.
    void operator()(V3NotificationType type, const std::any& obj) const;
    /// True when something is bound.
    explicit operator bool() const { return thunk_ != nullptr || (delegate_ && *delegate_); }

    /// Equal when every member is equal.
    bool operator==(const NotificationMethod& o) const;
    /// The negation of operator==.
    bool operator!=(const NotificationMethod& o) const { return !(*this == o); }

  private:
    friend struct NotificationMethodHash;
    /// A member binding calls through a plain function that reads the target and the
    /// member pointer back from the key: no callable object, so nothing is allocated.
    using Thunk = void (*)(const void* target, const unsigned char* key, V3NotificationType type,
                           const std::any& obj);
    template <class T, class M>
    static void CallMember(const void* target, const unsigned char* key, V3NotificationType type,
                           const std::any& obj) {
        M method;
        std::memcpy(&method, key, sizeof(M));
        (static_cast<T*>(const_cast<void*>(target))->*method)(type, obj);
    }
    template <class T, class M>
    static NotificationMethod BindMember(T* target, M method) {
        NotificationMethod m;
        m.target_ = static_cast<const void*>(target);
        m.SetMethodKey(typeid(T), method);
        m.thunk_ = &CallMember<T, M>;
        return m;
    }
    template <class M>
    void SetMethodKey(const std::type_info& type, M method) {
        static_assert(sizeof(M) <= sizeof(methodKey_), "member function pointer too large");
        methodType_ = &type;
        methodKey_.fill(0);
        std::memcpy(methodKey_.data(), &method, sizeof(M));
    }

    /// Member and function bindings: target, method type and key, and the thunk.
    const void* target_ = nullptr;
    const std::type_info* methodType_ = nullptr;
    std::array<unsigned char, 2 * sizeof(void*) + sizeof(std::ptrdiff_t)> methodKey_{};
    Thunk thunk_ = nullptr;
    /// A FromFunction() value: one callable its copies share; its address is their identity.
    std::shared_ptr<const NotificationDelegate> delegate_;
};

/// Agrees with NotificationMethod's equality.
struct NotificationMethodHash {
    /// The hash of a NotificationMethod's identity.
    std::size_t operator()(const NotificationMethod& m) const;
};

/// A multicast handler: invoking calls the handlers in the order they were added.
/// Add and Remove are safe from any thread and do not lose one another; each costs
/// the same however many handlers there are. An Invoke() runs on the list as it was
/// when it started (a change made meanwhile goes to a copy), and copies nothing when
/// nobody changes the list.
class NotificationMulticast {
  public:
    NotificationMulticast();
    NotificationMulticast(const NotificationMulticast&) = delete;
    NotificationMulticast& operator=(const NotificationMulticast&) = delete;
    /// Adds a handler (a second add of an equal one adds it again).
    void Add(const NotificationMethod& handler);
    /// Removes the last added handler equal to `handler`; nothing when there is none.
    void Remove(const NotificationMethod& handler);
    /// Add().
    NotificationMulticast& operator+=(const NotificationMethod& handler) {
        Add(handler);
        return *this;
    }
    /// Removes the last added handler equal to handler.
    NotificationMulticast& operator-=(const NotificationMethod& handler) {
        Remove(handler);
        return *this;
    }
    /// True when a handler is registered.
    bool HasHandlers() const;
    /// Number of registered handlers.
    std::size_t Count() const;
    /// Removes every handler.
    void Clear();
    /// Calls the handlers of the list as it stands now; an exception from a handler
    /// ends the call and reaches the caller.
    void Invoke(V3NotificationType type, const std::any& obj) const;

  private:
    // The manager's listener registry lives in the same list: a registered handler is
    // an entry marked as such, which Add/Remove above never match and which the
    // registry's calls alone add and remove.
    friend class V3SDKManager;
    /// False (nothing added) when an equal handler is registered already.
    bool AddRegistered(const NotificationMethod& handler);
    void RemoveRegistered(const NotificationMethod& handler);
    void RemoveAllRegistered();
    void AddEntry(const NotificationMethod& handler, bool registered);
    void RemoveEntry(const NotificationMethod& handler, bool registered);

    // Handlers in the order added (defined with the code). An Invoke() holds a
    // reference; a change made meanwhile goes to a copy.
    struct List;
    List& Writable();  // under mutex_

    mutable std::mutex mutex_;
    std::shared_ptr<List> list_;         ///< guarded by mutex_; an Invoke() shares it
    std::atomic<std::size_t> count_{0};  ///< live handlers
};

}  // namespace ORB
