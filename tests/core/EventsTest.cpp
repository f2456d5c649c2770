// The event bus and the notification channel of V3SDKManager.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/V3SDKManager.h>

#include "support/LogCapture.h"

namespace ORB {
namespace {

using Level = ORB::Test::LogCapture::Level;

class EventBus : public ::testing::Test {
  protected:
    V3SDKManager& m = V3SDKManager::Manager();
    ORB::Test::LogCapture log{false};
    std::vector<std::string> calls;
    int a = 0, b = 0, c = 0;  // listener objects

    V3EventCallback Recorder(const std::string& tag) {
        return [this, tag](const std::optional<V3EventArgs>&) { calls.push_back(tag); };
    }
};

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

TEST_F(EventBus, MissingNameLogsWarning) {
    m.FireEvent("Nope");
    EXPECT_TRUE(log.Contains("V3SDKError : method FireEvent -> Nope not exist!", Level::Warning));
    m.FireEvent(std::string("OnApplicationQuit"), std::nullopt);
    EXPECT_TRUE(
        log.Contains("V3SDKError : method FireEvent -> OnApplicationQuit not exist!", Level::Warning));
}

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
    m.FireEvent(V3EventType::SystemBufferText, V3EventArgs{std::string("x"), 5});
    m.FireEvent(V3EventType::SystemBufferText);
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
    m.FireEvent("Quit");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(m.GetEventNames().empty());
}

TEST_F(EventBus, UnregisterListenerLeavesNamedEvents) {
    m.RegisterEvent(V3EventType::MailEnterMusRoom, Recorder("type"), &a);
    m.RegisterEvent(V3EventType::MailLeaveMusRoom, Recorder("type2"), &a);
    m.RegisterEvent("Named", Recorder("named"), &a);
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
    m.UnregisterEvent("One", &a);
    EXPECT_EQ(m.GetEventNames(), (std::vector<std::string>{"One", "Two"}));
    m.UnregisterEvent("One");
    EXPECT_EQ(m.GetEventNames(), std::vector<std::string>{"Two"});
    m.UnregisterEvent(std::string("Unknown"), &a);  // nothing registered: nothing happens
    m.UnregisterEvent(V3EventType::GroupMemberLeave);
}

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
    EXPECT_TRUE(m.GetEventNames().empty());
}

// ---- notifications -------------------------------------------------------------

struct Listener {
    std::vector<std::string>* out;
    void M1(V3NotificationType type, const std::any&) {
        if (type == V3NotificationType::Level1) out->push_back("test1");
    }
    void M2(V3NotificationType, const std::any&) { out->push_back("test2"); }
    void M3(V3NotificationType, const std::any&) { out->push_back("test3"); }
    void M4(V3NotificationType, const std::any&) { out->push_back("test4"); }
    void ConstM(V3NotificationType, const std::any&) const { out->push_back("const"); }
};

std::vector<std::string>* gFreeOut = nullptr;
void FreeHandler(V3NotificationType, const std::any&) {
    gFreeOut->push_back("free");
}

class Notifications : public ::testing::Test {
  protected:
    V3SDKManager& m = V3SDKManager::Manager();
    std::vector<std::string> out;
    Listener l{&out};
    Listener other{&out};
};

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
    EXPECT_EQ(f, f);
    EXPECT_NE(f, NotificationMethod::FromFunction(fn));
}

TEST_F(Notifications, SampleSequence) {
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M1));
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M3));
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M4));
    m.RemoveNotification(NotificationMethod::Bind(&l, &Listener::M3));
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, (std::vector<std::string>{"test1", "test2", "test4"}));
    out.clear();
    m.PushNotification(V3NotificationType::Level2, std::string("v"));
    EXPECT_EQ(out, (std::vector<std::string>{"test2", "test4"}));
}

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
    m.NotificationHandel += NotificationMethod::Bind(&FreeHandler);
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M4));
    m.RemoveAllNotification();
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, std::vector<std::string>{"free"});
    // The registered callables are forgotten: registering again works.
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    out.clear();
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, (std::vector<std::string>{"free", "test2"}));
    m.NotificationHandel -= NotificationMethod::Bind(&FreeHandler);
    out.clear();
    m.PushNotification(V3NotificationType::Level1);
    EXPECT_EQ(out, std::vector<std::string>{"test2"});
}

TEST_F(Notifications, UnknownRemovalAndEmptyPush) {
    m.RemoveNotification(NotificationMethod::Bind(&l, &Listener::M1));
    m.PushNotification(V3NotificationType::Level4);
    EXPECT_TRUE(out.empty());
    EXPECT_THROW(m.RegistNotificationListener(NotificationMethod()), std::invalid_argument);
}

TEST_F(Notifications, FailingHandlerEndsPush) {
    m.NotificationHandel += NotificationMethod::FromFunction(
        [](V3NotificationType, const std::any&) { throw std::runtime_error("handler failed"); });
    m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::M2));
    EXPECT_THROW(m.PushNotification(V3NotificationType::Level1), std::runtime_error);
    EXPECT_TRUE(out.empty());
}

TEST(NotificationMulticastTest, ConcurrentAddsAndRemovesLoseNothing) {
    NotificationMulticast handler;
    std::atomic<int> hits{0};
    const NotificationMethod keep =
        NotificationMethod::FromFunction([&hits](V3NotificationType, const std::any&) { ++hits; });
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&handler, keep] {
            for (int i = 0; i < kPerThread; ++i) {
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
    EXPECT_EQ(handler.Count(), static_cast<std::size_t>(kThreads * kPerThread));
    hits = 0;
    handler.Invoke(V3NotificationType::Level1, std::any());
    EXPECT_EQ(hits.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace ORB
