// The event bus and the notification channel of V3SDKManager.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <orb/core/V3SDKManager.h>

#include "support/LogCapture.h"

namespace ORB {
namespace {

using Level = ORB::Test::LogCapture::Level;

// Every test starts on a fresh manager, with no listeners (the reset between tests).
class EventBus : public ::testing::Test {
  protected:
    V3SDKManager& m = V3SDKManager::Manager();
    ORB::Test::LogCapture log{false};
    std::vector<std::string> calls;
    // Only the addresses of these matter: the bus tells listeners apart by pointer, and their
    // values are not read.
    int a = 0, b = 0, c = 0;  // listener objects

    // The callback ignores its arguments and appends its tag, so the order of calls is the order
    // in which the bus ran its listeners. It holds this and must not be fired after the fixture is
    // gone.
    V3EventCallback Recorder(const std::string& tag) {
        return [this, tag](const std::optional<V3EventArgs>&) { calls.push_back(tag); };
    }
};

// Tells a missing table from an empty one. Unregistering the last listener leaves an empty table,
// which fires without a log line; unregistering the event without naming a listener drops the
// table, and the error is back.
TEST_F(EventBus, MissingTypeTableLogsErrorUntilRegistered) {
    const std::string line = "V3SDKError : method FireEvent -> RefreshMailnot exist!";
    m.FireEvent(V3EventType::RefreshMail);
    EXPECT_TRUE(log.Contains(line, Level::Error));

    m.RegisterEvent(V3EventType::RefreshMail, Recorder("a"), &a);
    m.UnregisterEvent(V3EventType::RefreshMail, &a);
    log.Clear();
    m.FireEvent(V3EventType::RefreshMail);  // an empty table fires silently
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_TRUE(calls.empty());

    m.UnregisterEvent(V3EventType::RefreshMail);
    m.FireEvent(V3EventType::RefreshMail);
    EXPECT_TRUE(log.Contains(line, Level::Error));
}

// A named event without a table is logged as a warning, where a typed one is an error. The second
// call passes the arguments explicitly as absent and must report the same way.
TEST_F(EventBus, MissingNameLogsWarning) {
    m.FireEvent("Nope");
    EXPECT_TRUE(log.Contains("V3SDKError : method FireEvent -> Nope not exist!", Level::Warning));
    m.FireEvent(std::string("OnApplicationQuit"), std::nullopt);
    EXPECT_TRUE(
        log.Contains("V3SDKError : method FireEvent -> OnApplicationQuit not exist!", Level::Warning));
}

// One listener has one callback per event, so registering again replaces the first instead of
// adding a second call. Typed and named events are both checked.
TEST_F(EventBus, SecondRegistrationReplacesCallback) {
    m.RegisterEvent(V3EventType::GroupMemberAdd, Recorder("first"), &a);
    m.RegisterEvent(V3EventType::GroupMemberAdd, Recorder("second"), &a);
    m.FireEvent(V3EventType::GroupMemberAdd, V3EventArgs{});
    EXPECT_EQ(calls, std::vector<std::string>{"second"});

    calls.clear();
    m.RegisterEvent("Named", Recorder("n1"), &a);
    m.RegisterEvent("Named", Recorder("n2"), &a);
    m.FireEvent("Named");
    EXPECT_EQ(calls, std::vector<std::string>{"n2"});
}

TEST_F(EventBus, ArgsReachEveryCallbackAbsentStaysAbsent) {
    std::vector<std::optional<V3EventArgs>> seen;
    auto record = [&seen](const std::optional<V3EventArgs>& args) { seen.push_back(args); };
    m.RegisterEvent(V3EventType::SystemBufferText, record, &a);
    m.RegisterEvent(V3EventType::SystemBufferText, record, &b);
    // std::any_cast needs the exact stored type. A bare "x" would be stored as const char* and the
    // cast to std::string below would throw.
    m.FireEvent(V3EventType::SystemBufferText, V3EventArgs{std::string("x"), 5});
    m.FireEvent(V3EventType::SystemBufferText);
    // Two firings for two listeners: seen[0] and seen[1] come from the firing with arguments,
    // seen[2] and seen[3] from the one without. Absent arguments must arrive as nullopt, not as an
    // empty list.
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_TRUE(seen[0].has_value());
    EXPECT_EQ(std::any_cast<std::string>(seen[0]->at(0)), "x");
    EXPECT_EQ(std::any_cast<int>(seen[1]->at(1)), 5);
    EXPECT_FALSE(seen[2].has_value());
    EXPECT_FALSE(seen[3].has_value());
}

TEST_F(EventBus, UnregisterDuringFiringStillCallsInThisFiring) {
    m.RegisterEvent(
        V3EventType::NewMailToGroup,
        [this](const std::optional<V3EventArgs>&) {
            calls.push_back("a");
            m.UnregisterEvent(V3EventType::NewMailToGroup, &b);
            m.RegisterEvent(V3EventType::NewMailToGroup, Recorder("c"), &c);
        },
        &a);
    m.RegisterEvent(V3EventType::NewMailToGroup, Recorder("b"), &b);
    m.FireEvent(V3EventType::NewMailToGroup);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    calls.clear();
    // The first callback runs again here and registers c once more. That replaces c's entry for
    // later firings, while this one still calls c just once.
    m.FireEvent(V3EventType::NewMailToGroup);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

TEST_F(EventBus, NamedEventSurvivesChangesDuringFiring) {
    m.RegisterEvent(
        "Quit",
        [this](const std::optional<V3EventArgs>&) {
            calls.push_back("a");
            m.UnregisterEvent("Quit");  // drops the very table that is firing
        },
        &a);
    m.RegisterEvent("Quit", Recorder("b"), &b);
    // The first callback removes the table in the middle of the firing, yet "b" is still called.
    // The firing must therefore keep the entries alive on its own and not rely on the table
    // staying registered.
    m.FireEvent("Quit");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(m.GetEventNames().empty());
}

TEST_F(EventBus, UnregisterListenerLeavesNamedEvents) {
    m.RegisterEvent(V3EventType::MailEnterMusRoom, Recorder("type"), &a);
    m.RegisterEvent(V3EventType::MailLeaveMusRoom, Recorder("type2"), &a);
    m.RegisterEvent("Named", Recorder("named"), &a);
    // This overload takes only a listener and clears it from each typed event it joined, here two.
    // The named event still fires, so a listener leaving for good must also be unregistered from
    // its names.
    m.UnregisterEvent(&a);
    m.FireEvent(V3EventType::MailEnterMusRoom);
    m.FireEvent(V3EventType::MailLeaveMusRoom);
    m.FireEvent("Named");
    EXPECT_EQ(calls, std::vector<std::string>{"named"});
    EXPECT_EQ(log.Count(), 0u);  // the type tables stay, empty
}

TEST_F(EventBus, EventNames) {
    EXPECT_TRUE(m.GetEventNames().empty());
    m.RegisterEvent("One", Recorder("1"), &a);
    m.RegisterEvent("Two", Recorder("2"), &a);
    m.RegisterEvent(V3EventType::RefreshMail, Recorder("t"), &a);
    EXPECT_EQ(m.GetEventNames(), (std::vector<std::string>{"One", "Two"}));
    // Removing a name's only listener leaves its empty table, so the name is still listed. Only
    // the removal without a listener, below, takes the name away.
    m.UnregisterEvent("One", &a);
    EXPECT_EQ(m.GetEventNames(), (std::vector<std::string>{"One", "Two"}));
    m.UnregisterEvent("One");
    EXPECT_EQ(m.GetEventNames(), std::vector<std::string>{"Two"});
    m.UnregisterEvent(std::string("Unknown"), &a);  // nothing registered: nothing happens
    m.UnregisterEvent(V3EventType::GroupMemberLeave);
}

// An exception leaves FireEvent at once, so the later listener b is not reached. The failed firing
// must leave the bus usable: once the throwing listener is removed, the next firing reaches b.
TEST_F(EventBus, FailingCallbackEndsFiringTablesUnchanged) {
    m.RegisterEvent(
        "E", [](const std::optional<V3EventArgs>&) { throw std::runtime_error("listener failed"); }, &a);
    m.RegisterEvent("E", Recorder("b"), &b);
    EXPECT_THROW(m.FireEvent("E"), std::runtime_error);
    EXPECT_TRUE(calls.empty());
    m.UnregisterEvent("E", &a);
    m.FireEvent("E");
    EXPECT_EQ(calls, std::vector<std::string>{"b"});
}

TEST_F(EventBus, RegistrationNeedsCallbackAndListener) {
    EXPECT_THROW(m.RegisterEvent("E", V3EventCallback(), &a), std::invalid_argument);
    EXPECT_THROW(m.RegisterEvent(V3EventType::RefreshMail, Recorder("x"), nullptr), std::invalid_argument);
    // The rejected call must fail before it creates a table, or "E" would be listed here.
    EXPECT_TRUE(m.GetEventNames().empty());
}

// A callback that counts how often it is copied: a firing that snapshots the table
// copies every callback of it.
struct CopyCounter {
    int* copies;
    std::vector<std::string>* calls;
    std::string tag;
    CopyCounter(int* c, std::vector<std::string>* out, std::string t)
        : copies(c), calls(out), tag(std::move(t)) {}
    // Only copies are counted. The defaulted move below leaves the counter alone, so moving a
    // callback into the table costs nothing.
    CopyCounter(const CopyCounter& o) : copies(o.copies), calls(o.calls), tag(o.tag) { ++*copies; }
    CopyCounter(CopyCounter&&) = default;
    void operator()(const std::optional<V3EventArgs>&) const { calls->push_back(tag); }
};

TEST_F(EventBus, FiringCopiesNothingWhenNoCallbackChangesTheTable) {
    int copies = 0;
    m.RegisterEvent(V3EventType::GroupMemberAdd, CopyCounter(&copies, &calls, "typed"), &a);
    m.RegisterEvent("Named", CopyCounter(&copies, &calls, "named"), &a);
    // Registering may copy the callback on its way into the table. The count restarts here so that
    // it covers the firings alone.
    copies = 0;
    for (int i = 0; i < 3; ++i) {
        m.FireEvent(V3EventType::GroupMemberAdd);
        m.FireEvent("Named");
    }
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"typed", "named", "typed", "named", "typed", "named"}));
}

// Changes made by a callback while its event fires: the firing goes on over the table
// as it was when it began; the next firing sees the changes. The same for typed and
// named events.
struct ChangeDuringFiring {
    const char* name;
    const char* eventName;  // nullptr: the typed event
    // The tags expected from the first and the second firing, in call order.
    std::vector<std::string> first, second;
};

class EventBusChanges : public EventBus, public ::testing::WithParamInterface<ChangeDuringFiring> {
  protected:
    // The parameter picks the named or the typed overload, so one test body holds both kinds of
    // event to the same rules.
    void Register(V3EventCallback cb, V3EventListener who) {
        if (GetParam().eventName)
            m.RegisterEvent(GetParam().eventName, std::move(cb), who);
        else
            m.RegisterEvent(V3EventType::SystemBufferText, std::move(cb), who);
    }
    void Unregister(V3EventListener who) {
        if (GetParam().eventName)
            m.UnregisterEvent(GetParam().eventName, who);
        else
            m.UnregisterEvent(V3EventType::SystemBufferText, who);
    }
    void Fire() {
        if (GetParam().eventName)
            m.FireEvent(GetParam().eventName);
        else
            m.FireEvent(V3EventType::SystemBufferText);
    }
};

// The table starts as a, b, d, and the first firing calls just these. The changes replace a in
// place, drop b, append c, and move d to the end by removing and registering it again, so the
// second firing calls a2, c, d2.
TEST_P(EventBusChanges, AFiringSeesTheTableAsItBeganAndTheNextOneSeesTheChanges) {
    int d = 0;
    Register(
        [this, &d](const std::optional<V3EventArgs>&) {
            calls.push_back("a");
            if (calls.size() > 1) return;  // changes made in the first firing only
            Unregister(&b);                // still called in this firing
            Register(Recorder("c"), &c);   // first called by the next firing
            Register(Recorder("a2"), &a);  // replaces this very callback from the next firing on
            Unregister(&d);
            Register(Recorder("d2"), &d);  // removed and registered again: moves to the end
        },
        &a);
    Register(Recorder("b"), &b);
    Register(Recorder("d"), &d);
    Fire();
    EXPECT_EQ(calls, GetParam().first);
    calls.clear();
    Fire();
    EXPECT_EQ(calls, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventBusChanges,
    ::testing::Values(ChangeDuringFiring{"Typed", nullptr, {"a", "b", "d"}, {"a2", "c", "d2"}},
                      ChangeDuringFiring{"Named", "Named", {"a", "b", "d"}, {"a2", "c", "d2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventBus, ManyListenersRegisterFireAndLeave) {
    // Every other listener leaves, then the rest: the table compacts on the way.
    std::vector<int> listeners(5000);
    int fired = 0;
    // The vector has its full size before the first registration, so the addresses used as
    // listener identities stay valid.
    for (auto& who : listeners)
        m.RegisterEvent(
            V3EventType::RefreshMail, [&fired](const std::optional<V3EventArgs>&) { ++fired; }, &who);
    // The even indexes leave, which is 2500 of 5000, so the firing below must count the 2500 odd
    // ones. Entries left behind by removed listeners must neither be called nor hide the others.
    for (std::size_t i = 0; i < listeners.size(); i += 2)
        m.UnregisterEvent(V3EventType::RefreshMail, &listeners[i]);
    m.FireEvent(V3EventType::RefreshMail);
    EXPECT_EQ(fired, 2500);
    for (std::size_t i = 1; i < listeners.size(); i += 2)
        m.UnregisterEvent(V3EventType::RefreshMail, &listeners[i]);
    fired = 0;
    m.FireEvent(V3EventType::RefreshMail);
    EXPECT_EQ(fired, 0);
    // An address that was registered and removed before must count as new: it is called once, with
    // the new callback only.
    m.RegisterEvent(V3EventType::RefreshMail, Recorder("back"), &listeners[7]);
    m.FireEvent(V3EventType::RefreshMail);
    EXPECT_EQ(calls, std::vector<std::string>{"back"});
    EXPECT_EQ(log.Count(), 0u);
}

// Listeners come and go in rounds, leaving oldest first, newest first or scattered,
// and some come back while their old entries are still in the table: after every
// round the firing order matches a plain list kept beside the bus.
enum class Leaving { OldestFirst, NewestFirst, Scattered };

// The order a round's listeners leave in, over the listeners present (oldest first).
std::vector<std::size_t> LeavingOrder(std::vector<std::size_t> present, Leaving how, std::uint32_t seed) {
    // The list arrives oldest first, so OldestFirst returns it unchanged.
    if (how == Leaving::NewestFirst) std::reverse(present.begin(), present.end());
    if (how == Leaving::Scattered) {
        std::mt19937 shuffle(seed);
        // A Fisher-Yates shuffle: each place from the end swaps with one at or before it. The
        // output of mt19937 is fixed by the standard while std::shuffle's use of it is not, so a
        // seed gives the same order with each standard library. With no or one listener the loop
        // does not run.
        for (std::size_t i = present.size(); i > 1; --i) std::swap(present[i - 1], present[shuffle() % i]);
    }
    return present;
}

TEST_F(EventBus, ListenersLeavingInAnyOrderMatchAPlainList) {
    constexpr std::size_t kListeners = 120;
    std::vector<char> who(kListeners);
    // Kept in the order the bus should call: a replaced callback keeps its place and a new
    // listener goes to the end.
    std::vector<std::pair<std::size_t, int>> model;  // listener, tag of its callback
    std::mt19937 pick(7);
    int tag = 0;
    auto registerOne = [&](std::size_t l) {
        // Each registration gets a new tag, so a call to a callback that was since replaced shows
        // up as an older number.
        const int t = ++tag;
        m.RegisterEvent(
            "Rounds", [this, t](const std::optional<V3EventArgs>&) { calls.push_back(std::to_string(t)); },
            &who[l]);
        // With (5, tag 1), (9, tag 2) in the model, registering listener 5 again gives (5, tag 3),
        // (9, tag 2), and the firing must record "3", "2".
        auto it = std::find_if(model.begin(), model.end(), [l](const auto& e) { return e.first == l; });
        if (it != model.end()) {
            it->second = t;
        } else {
            model.emplace_back(l, t);
        }
    };
    auto unregisterOne = [&](std::size_t l) {
        m.UnregisterEvent("Rounds", &who[l]);
        model.erase(std::remove_if(model.begin(), model.end(), [l](const auto& e) { return e.first == l; }),
                    model.end());
    };
    auto expectModel = [&](int round) {
        calls.clear();
        m.FireEvent("Rounds");
        std::vector<std::string> expected;
        for (const auto& e : model) expected.push_back(std::to_string(e.second));
        // ASSERT_EQ returns from this lambda only. After a mismatch the test goes on with the next
        // round, and the round number tells the failures apart.
        ASSERT_EQ(calls, expected) << "round " << round;
    };
    for (int round = 0; round < 60; ++round) {
        // Between 20 and 119 registrations are drawn from 120 listeners, so many hit one that is
        // already present and test the replacement too.
        for (std::size_t i = 0, n = 20 + pick() % 100; i < n; ++i) registerOne(pick() % kListeners);
        expectModel(round);
        std::vector<std::size_t> present;
        for (const auto& e : model) present.push_back(e.first);
        // The rounds take the three orders in turn: round 0 oldest first, round 1 newest first,
        // round 2 scattered. pick() is called in each round, so the random sequence does not
        // depend on the order used.
        const auto order = LeavingOrder(present, static_cast<Leaving>(round % 3), pick());
        // Most leave; a few come back at once, some twice (the second replaces the first).
        for (std::size_t i = 0; i < order.size() * 4 / 5; ++i) {
            unregisterOne(order[i]);
            if (i % 7 == 3) registerOne(order[i]);
            if (i % 14 == 3) registerOne(order[i]);
        }
        unregisterOne(pick() % kListeners);  // may be gone already: nothing happens
        expectModel(round);
    }
    // The table exists from the first registration on, even when listeners leave it, so no firing
    // may log that "Rounds" is missing.
    EXPECT_EQ(log.Count(), 0u);
}

// ---- notifications -------------------------------------------------------------

struct Listener {
    std::vector<std::string>* out;
    // The one method here that looks at the type. Its "test1" is missing after a push of another
    // level, which shows that the type reaches the handlers.
    void M1(V3NotificationType type, const std::any&) {
        if (type == V3NotificationType::Level1) out->push_back("test1");
    }
    void M2(V3NotificationType, const std::any&) { out->push_back("test2"); }
    void M3(V3NotificationType, const std::any&) { out->push_back("test3"); }
    void M4(V3NotificationType, const std::any&) { out->push_back("test4"); }
    // A const method, so that binding through a pointer to a const object is covered as well.
    void ConstM(V3NotificationType, const std::any&) const { out->push_back("const"); }
};

// A free function has no object to carry its output list, so it writes through this pointer. A
// test must set it before FreeHandler runs; comparing or hashing the bound function does not need
// it.
std::vector<std::string>* gFreeOut = nullptr;
void FreeHandler(V3NotificationType, const std::any&) {
    gFreeOut->push_back("free");
}

class Notifications : public ::testing::Test {
  protected:
    V3SDKManager& m = V3SDKManager::Manager();
    std::vector<std::string> out;
    Listener l{&out};
    // Differs from l by address only, so a handler bound to it is unequal to the same method bound
    // to l just because the object differs.
    Listener other{&out};
};

// Bound methods are equal when both object and method match, and free functions when they are the
// same function. This is what lets a caller remove a handler by binding it afresh instead of
// keeping the original.
TEST_F(Notifications, CallableEquality) {
    EXPECT_EQ(NotificationMethod::Bind(&l, &Listener::M1), NotificationMethod::Bind(&l, &Listener::M1));
    EXPECT_NE(NotificationMethod::Bind(&l, &Listener::M1), NotificationMethod::Bind(&l, &Listener::M2));
    EXPECT_NE(NotificationMethod::Bind(&l, &Listener::M1), NotificationMethod::Bind(&other, &Listener::M1));
    const Listener& cl = l;
    EXPECT_EQ(NotificationMethod::Bind(&cl, &Listener::ConstM),
              NotificationMethod::Bind(&cl, &Listener::ConstM));
    EXPECT_EQ(NotificationMethod::Bind(&FreeHandler), NotificationMethod::Bind(&FreeHandler));
    auto fn = [](V3NotificationType, const std::any&) {};
    const NotificationMethod f = NotificationMethod::FromFunction(fn);
    const NotificationMethod copy = f;  // copies share the identity of their original
    EXPECT_EQ(copy, f);
    // Each FromFunction call creates a new identity, even from the same lambda. To remove such a
    // handler later, the caller has to keep the NotificationMethod or a copy of it.
    EXPECT_NE(f, NotificationMethod::FromFunction(fn));
    EXPECT_NE(f, NotificationMethod());
    EXPECT_NE(NotificationMethod::Bind(&FreeHandler), NotificationMethod::Bind(&l, &Listener::M1));
}

// Lookup by hash needs equal callables to have equal hashes. Unequal ones may collide, so nothing
// is asserted about them.
TEST_F(Notifications, EqualCallablesHashAlike) {
    const NotificationMethodHash hash;
    const NotificationMethod f = NotificationMethod::FromFunction([](V3NotificationType, const std::any&) {});
    const NotificationMethod copy = f;
    EXPECT_EQ(hash(NotificationMethod::Bind(&l, &Listener::M1)),
              hash(NotificationMethod::Bind(&l, &Listener::M1)));
    EXPECT_EQ(hash(NotificationMethod::Bind(&FreeHandler)), hash(NotificationMethod::Bind(&FreeHandler)));
    EXPECT_EQ(hash(copy), hash(f));
}

TEST_F(Notifications, SampleSequence) {
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M1));
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M3));
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M4));
    // This is a newly bound M3, not the object that was registered; it is found by equality. The
    // remaining handlers keep their order, and the push of Level2 below drops "test1" because M1
    // reacts to Level1 only.
    m.RemoveNotification(NotificationMethod::Bind(&l, &Listener::M3));
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, (std::vector<std::string>{"test1", "test2", "test4"}));
    out.clear();
    m.PushNotification(V3NotificationType::Level2, std::string("v"));
    EXPECT_EQ(out, (std::vector<std::string>{"test2", "test4"}));
}

// Unlike handlers added with +=, registration allows one entry per callable, so the second call
// adds nothing and the count stays at 1.
TEST_F(Notifications, RegisteringTwiceCallsOnce) {
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    m.PushNotification(V3NotificationType::Level3);
    EXPECT_EQ(out, std::vector<std::string>{"test2"});
    EXPECT_EQ(m.NotificationHandel.Count(), 1u);
}

TEST_F(Notifications, RemoveAllKeepsDirectHandlers) {
    gFreeOut = &out;
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    // Added past the registration, so the manager does not count it among the registered
    // callables, and RemoveAllNotification leaves it in place between the two it removes.
    m.NotificationHandel += NotificationMethod::Bind(&FreeHandler);
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M4));
    m.RemoveAllNotification();
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, std::vector<std::string>{"free"});
    // The registered callables are forgotten: registering again works.
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    out.clear();
    m.PushNotification(V3NotificationType::Level1);
    // "free" kept its place while M2 was removed and added again, so M2 now runs after it.
    EXPECT_EQ(out, (std::vector<std::string>{"free", "test2"}));
    m.NotificationHandel -= NotificationMethod::Bind(&FreeHandler);
    out.clear();
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, std::vector<std::string>{"test2"});
}

// The same callable added directly and registered is two handlers: each removal takes
// only its own kind.
TEST_F(Notifications, DirectAndRegisteredCopiesOfOneCallableAreRemovedSeparately) {
    const NotificationMethod m2 = NotificationMethod::Bind(&l, &Listener::M2);
    m.NotificationHandel += m2;
    m.RegistNotificationListener(m2);
    m.NotificationHandel += NotificationMethod::Bind(&other, &Listener::M1);
    // The list is now direct m2, registered m2, other's M1. Removing the registered one leaves
    // "test2", "test1". Registering m2 again puts it last, so once the direct one is gone the
    // order is "test1", "test2".
    EXPECT_EQ(m.NotificationHandel.Count(), 3u);
    m.RemoveNotification(m2);  // the registered one, though the direct one is older
    m.RemoveNotification(m2);  // nothing registered is left
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, (std::vector<std::string>{"test2", "test1"}));
    m.RegistNotificationListener(m2);
    m.NotificationHandel -= m2;  // the direct one; the registered one stays
    m.NotificationHandel -= m2;
    out.clear();
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, (std::vector<std::string>{"test1", "test2"}));
}

// Removing an unknown callable and pushing with no handlers are both silent. Registering an empty
// callable is refused with an exception, so the mistake shows where it is made and not at the next
// push.
TEST_F(Notifications, UnknownRemovalAndEmptyPush) {
    m.RemoveNotification(NotificationMethod::Bind(&l, &Listener::M1));
    m.PushNotification(V3NotificationType::Level4);
    EXPECT_TRUE(out.empty());
    EXPECT_THROW(m.RegistNotificationListener(NotificationMethod()), std::invalid_argument);
}

// The exception reaches the caller of PushNotification, and the handlers after the failing one are
// skipped, so M2 records nothing.
TEST_F(Notifications, FailingHandlerEndsPush) {
    m.NotificationHandel += NotificationMethod::FromFunction(
        [](V3NotificationType, const std::any&) { throw std::runtime_error("handler failed"); });
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    EXPECT_THROW(m.PushNotification(V3NotificationType::Level1), std::runtime_error);
    EXPECT_TRUE(out.empty());
}

TEST(NotificationMulticastTest, HandlersAddedOrRemovedDuringAnInvokeTakeEffectNextTime) {
    NotificationMulticast handler;
    std::vector<std::string> out;
    const NotificationMethod late = NotificationMethod::FromFunction(
        [&out](V3NotificationType, const std::any&) { out.push_back("late"); });
    const NotificationMethod second = NotificationMethod::FromFunction(
        [&out](V3NotificationType, const std::any&) { out.push_back("second"); });
    bool changed = false;
    handler.Add(NotificationMethod::FromFunction([&](V3NotificationType, const std::any&) {
        out.push_back("first");
        // The first handler runs in both invokes. Without this flag it would add late again in the
        // second one and the final count would be 3, not 2.
        if (changed) return;
        changed = true;
        // second is removed before its turn comes but still runs in this invoke, while late waits
        // for the next one.
        handler.Remove(second);
        handler.Add(late);
    }));
    handler.Add(second);
    handler.Invoke(V3NotificationType::Level2, std::any());
    EXPECT_EQ(out, (std::vector<std::string>{"first", "second"}));
    out.clear();
    handler.Invoke(V3NotificationType::Level2, std::any());
    EXPECT_EQ(out, (std::vector<std::string>{"first", "late"}));
    EXPECT_EQ(handler.Count(), 2u);
}

TEST(NotificationMulticastTest, RemoveTakesTheLastEqualHandlerAndKeepsTheOrder) {
    NotificationMulticast handler;
    std::vector<std::string> out;
    // Each call makes a callable with its own identity, so the same x and y objects are reused
    // below to get equal handlers.
    auto named = [&out](const char* tag) {
        return NotificationMethod::FromFunction(
            [&out, tag](V3NotificationType, const std::any&) { out.push_back(tag); });
    };
    const NotificationMethod x = named("x"), y = named("y");
    handler += x;
    handler += y;
    handler += x;
    handler += y;
    // The list x, y, x, y loses its third entry and becomes x, y, y. Taking the first x instead
    // would give y, x, y.
    handler -= x;  // the second x
    handler.Invoke(V3NotificationType::Level1, std::any());
    EXPECT_EQ(out, (std::vector<std::string>{"x", "y", "y"}));
    EXPECT_EQ(handler.Count(), 3u);
}

// A handler that records its id.
struct Target {
    std::vector<int>* ran;
    int id;
    void On(V3NotificationType, const std::any&) { ran->push_back(id); }
};

// Thousands of handlers removed in a scrambled order, enough for the list to compact
// itself on the way: the index keeps finding every one that is left, and the rest
// still run in the order they were added.
TEST(NotificationMulticastTest, ManyHandlersRemovedOutOfOrderLeaveExactlyTheOthers) {
    constexpr int kHandlers = 5000;
    std::vector<int> calls;
    std::vector<Target> targets;
    for (int i = 0; i < kHandlers; ++i) targets.push_back({&calls, i});
    NotificationMulticast handler;
    // Binding starts once the vector is full. Growing it later could move the targets and leave
    // the bound addresses dangling.
    for (Target& t : targets) handler += NotificationMethod::Bind(&t, &Target::On);
    // Two of every three go, visited by a stride that scrambles the order.
    std::vector<bool> removed(kHandlers, false);
    // 2417 and 5000 share no factor, so the steps 0, 2417, 4834, 2251 and so on visit each index
    // exactly once. Indexes with i % 3 == 1 stay, which leaves 1667 handlers.
    for (int k = 0, i = 0; k < kHandlers; ++k, i = (i + 2417) % kHandlers) {
        if (i % 3 == 1) continue;
        handler -= NotificationMethod::Bind(&targets[i], &Target::On);
        removed[i] = true;
    }
    handler -= NotificationMethod::Bind(&targets[0], &Target::On);  // gone already: nothing
    handler.Invoke(V3NotificationType::Level1, std::any());
    std::vector<int> expected;
    for (int i = 0; i < kHandlers; ++i)
        if (!removed[i]) expected.push_back(i);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(handler.Count(), expected.size());

    // One callable added many times, most copies removed (the list compacts on the
    // way): each removal still takes the newest copy left.
    NotificationMulticast repeated;
    calls.clear();
    // Each of the 30 groups adds 1, 1, 1, 2, so the list holds 90 copies of one handler with 30 of
    // the other spread between them.
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 3; ++j) repeated += NotificationMethod::Bind(&targets[1], &Target::On);
        repeated += NotificationMethod::Bind(&targets[2], &Target::On);
    }
    for (int i = 0; i < 80; ++i) repeated -= NotificationMethod::Bind(&targets[1], &Target::On);
    repeated.Invoke(V3NotificationType::Level1, std::any());
    expected.clear();
    // Removing the 80 newest copies leaves the 10 oldest: three in each of groups 0 to 2 and the
    // first of group 3. Expected is 1, 1, 1, 2 three times, then 1, 2, then 26 more 2s.
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 3; ++j)
            if (i * 3 + j < 10) expected.push_back(1);
        expected.push_back(2);
    }
    EXPECT_EQ(calls, expected);
}

// Handlers added directly (copies allowed) and registered (one each) come and go in
// rounds, leaving oldest first, newest first or scattered, with copies of one callable
// spread over the list: after every round the handlers run as a plain list says.
TEST_F(Notifications, HandlersComingAndGoingMatchAPlainList) {
    constexpr int kCallables = 40;
    std::vector<int> ran;
    std::vector<Target> targets;
    for (int i = 0; i < kCallables; ++i) targets.push_back({&ran, i});
    // Binds anew at each use, so each removal has to find its handler by equality.
    auto method = [&](int id) { return NotificationMethod::Bind(&targets[id], &Target::On); };
    struct Entry {
        int id;
        bool registered;
    };
    std::vector<Entry> model;
    // Searches from the end, because a removal takes the newest entry of its kind. The result is
    // signed so that -1 can mean that there is none.
    auto lastOf = [&](int id, bool registered) {
        for (std::size_t i = model.size(); i-- > 0;)
            if (model[i].id == id && model[i].registered == registered) return static_cast<std::ptrdiff_t>(i);
        return std::ptrdiff_t{-1};
    };
    auto add = [&](int id, bool registered) {
        if (registered) {
            m.RegistNotificationListener(method(id));
            // A callable registered twice keeps its first place and gets no second entry, while a
            // direct add always appends a copy.
            if (lastOf(id, true) < 0) model.push_back({id, true});
        } else {
            m.NotificationHandel += method(id);
            model.push_back({id, false});
        }
    };
    auto remove = [&](int id, bool registered) {
        if (registered) {
            m.RemoveNotification(method(id));
        } else {
            m.NotificationHandel -= method(id);
        }
        const auto at = lastOf(id, registered);
        if (at >= 0) model.erase(model.begin() + at);
    };
    auto expectModel = [&](int round) {
        ran.clear();
        m.PushNotification(V3NotificationType::Level2);
        std::vector<int> expected;
        for (const Entry& e : model) expected.push_back(e.id);
        ASSERT_EQ(ran, expected) << "round " << round;
        ASSERT_EQ(m.NotificationHandel.Count(), model.size()) << "round " << round;
    };
    std::mt19937 pick(11);
    for (int round = 0; round < 60; ++round) {
        for (std::size_t i = 0, n = 20 + pick() % 100; i < n; ++i) add(pick() % kCallables, pick() % 3 == 0);
        expectModel(round);
        // Holds positions in the model, not ids, since one id can occur several times.
        std::vector<std::size_t> present(model.size());
        for (std::size_t i = 0; i < present.size(); ++i) present[i] = i;
        const auto order = LeavingOrder(present, static_cast<Leaving>(round % 3), pick());
        std::vector<Entry> leaving;
        // The entries are copied out before anything is removed, because each erase shifts the
        // positions that order refers to.
        for (std::size_t i = 0; i < order.size() * 4 / 5; ++i) leaving.push_back(model[order[i]]);
        for (std::size_t i = 0; i < leaving.size(); ++i) {
            // Takes the newest equal entry, which need not be the one that was picked. The model
            // applies the same rule, so the two stay in step.
            remove(leaving[i].id, leaving[i].registered);
            if (i % 9 == 4) add(leaving[i].id, leaving[i].registered);
        }
        remove(pick() % kCallables, false);  // may be gone already: nothing happens
        expectModel(round);
    }
}

// New handlers wait to be indexed until a lookup needs the index. After the newest
// handlers left from the end, the positions they had are given out again: a handler
// that takes one must still be found, and a copy of it added later must link to it.
TEST(NotificationMulticastTest, AHandlerTakingThePlaceOfOnesThatLeftIsStillFound) {
    std::vector<std::string> ran;
    auto named = [&ran](const char* tag) {
        return NotificationMethod::FromFunction(
            [&ran, tag](V3NotificationType, const std::any&) { ran.push_back(tag); });
    };
    const NotificationMethod a = named("a"), c = named("c"), d = named("d"), e = named("e");
    NotificationMulticast handler;
    handler += a;
    handler += named("b");
    handler += c;
    // The list goes a, b, c, a, then a, b after the two removals, then a, b, d, e, d. Removing d
    // twice takes the last entry and then the one between b and e, which leaves a, b, e.
    handler += a;  // a copy: the list looks a up, so everything so far is indexed
    handler -= a;  // the copy, from the end
    handler -= c;  // from the end too
    handler += d;  // takes c's old place
    handler += e;
    handler += d;  // a copy of d, which must find the first d
    handler -= d;
    handler -= d;  // the first d: neither end, found through the index
    handler.Invoke(V3NotificationType::Level1, std::any());
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "e"}));
}

TEST(NotificationMulticastTest, AddingDoesNotCopyTheHandlersAlreadyThere) {
    struct Counting {
        int* copies;
        Counting(int* c) : copies(c) {}
        Counting(const Counting& o) : copies(o.copies) { ++*copies; }
        void operator()(V3NotificationType, const std::any&) const {}
    };
    int copies = 0;
    NotificationMulticast handler;
    handler.Add(NotificationMethod::FromFunction(Counting(&copies)));
    // Wrapping and adding the callable may copy it. From here on, ten more adds and one invoke
    // must not copy it again, as they would if the list were rebuilt by copying its callables.
    copies = 0;
    for (int i = 0; i < 10; ++i)
        handler.Add(NotificationMethod::FromFunction([](V3NotificationType, const std::any&) {}));
    handler.Invoke(V3NotificationType::Level1, std::any());
    EXPECT_EQ(copies, 0);
}

TEST(NotificationMulticastTest, ConcurrentAddsAndRemovesLoseNothing) {
    NotificationMulticast handler;
    // Atomic because several threads invoke the list at once and each invoke may run keep.
    std::atomic<int> hits{0};
    const NotificationMethod keep =
        NotificationMethod::FromFunction([&hits](V3NotificationType, const std::any&) { ++hits; });
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&handler, keep] {
            for (int i = 0; i < kPerThread; ++i) {
                // A new identity in each pass, so Remove(temp) below can only take this thread's
                // own handler. keep is shared by all threads and added 100 times by each.
                const NotificationMethod temp =
                    NotificationMethod::FromFunction([](V3NotificationType, const std::any&) {});
                handler.Add(temp);
                handler.Add(keep);
                handler.Remove(temp);
                handler.Invoke(V3NotificationType::Level1, std::any());
            }
        });
    }
    for (auto& th : threads) th.join();
    // The temporary handlers are gone, so exactly 4 * 100 copies of keep must remain. A lost add
    // or a wrong removal would change the count.
    EXPECT_EQ(handler.Count(), static_cast<std::size_t>(kThreads * kPerThread));
    // How often keep ran inside the threads depends on their timing. Only this last invoke, after
    // the joins, has a fixed number of calls: 400.
    hits = 0;
    handler.Invoke(V3NotificationType::Level1, std::any());
    EXPECT_EQ(hits.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace ORB
