// The engine's per-frame pump and quit: HTTP completions are delivered first, then the
// dispatcher drains (so work posted by a completion runs in the same frame); quit shuts
// the HTTP client down before "OnApplicationQuit" fires.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/engine/Engine.h>
#include <orb/platform/HttpRequest.h>

#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"

namespace {

using ORB::Engine;
using ORB::ThreadManager;
using ORB::Platform::HttpMethod;
using ORB::Platform::HttpRequest;
using ORB::Platform::HttpRequestState;

// The completion and the action it posts each record the current frame number, so equal numbers
// prove that one Engine::Frame() call ran both. If the dispatcher drained before HTTP delivery,
// the action would have to wait for the next call, giving for example 3 and 4, and the last check
// would fail.
TEST(EngineFrame, WorkPostedByAnHttpCompletionRunsInTheSameFrame) {
    ORB::Test::LoopbackServer server([](httplib::Server& s) {
        s.Get("/ping",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    });
    Engine::Startup();
    int frame = 0;
    // -1 stands for "has not run". The loop raises frame before each pump, so a real record is at
    // least 1.
    int completedInFrame = -1;
    int actionInFrame = -1;
    std::string body;
    auto request = HttpRequest::Create(server.Url("/ping"), HttpMethod::Get,
                                       [&](HttpRequest&, const ORB::Platform::HttpResponse* response) {
                                           completedInFrame = frame;
                                           if (response) body = response->DataAsText();
                                           ThreadManager::RunInMainThread([&] { actionInFrame = frame; });
                                       });
    ASSERT_NE(request, nullptr);
    request->Send();
    EXPECT_EQ(completedInFrame, -1);  // callbacks come only from Frame()
    // The real-time limit only guards against a hung test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop waits for the action, not the completion, because the action is the last link of
    // the chain. The short sleep gives the loopback server real time to answer between pumps.
    while (actionInFrame < 0 && std::chrono::steady_clock::now() < limit) {
        ++frame;
        Engine::Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After a time-out both records could still be -1 and would compare equal below, so this check
    // has to stop the test first.
    ASSERT_GE(actionInFrame, 1);
    EXPECT_EQ(body, "pong");
    EXPECT_EQ(completedInFrame, actionInFrame);
}

TEST(EngineFrame, PostedWorkWaitsForTheNextFrame) {
    std::vector<int> ran;
    std::thread poster([&] {
        // The index is captured by value because the loop variable is gone by the time the action
        // runs; the vector outlives the pump.
        for (int i = 0; i < 3; ++i) ThreadManager::RunInMainThread([&ran, i] { ran.push_back(i); });
    });
    // Joining first means all three actions are queued before the checks, and lets this thread
    // read the vector without a lock.
    poster.join();
    EXPECT_TRUE(ran.empty());  // no pump, nothing runs
    Engine::Frame();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// An exception ends that frame's drain but not the queue: the first frame runs "first" and stops
// at the throw, and the second runs "third". The throwing action is dropped, not retried, or it
// would block "third" again.
TEST(EngineFrame, AThrowingActionIsLoggedAndTheRestRunsNextFrame) {
    ORB::Test::LogCapture log(false);
    std::vector<std::string> ran;
    ThreadManager::RunInMainThread([&] { ran.push_back("first"); });
    ThreadManager::RunInMainThread([] { throw std::runtime_error("action exploded"); });
    ThreadManager::RunInMainThread([&] { ran.push_back("third"); });
    EXPECT_NO_THROW(Engine::Frame());
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(log.AnyLineContains("action exploded", ORB::Platform::LogLevel::Error));
    Engine::Frame();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "third"}));
}

TEST(EngineFrame, PumpUntilReportsWhetherTheConditionCameTrue) {
    int frames = 0;
    ThreadManager::RunInMainThread([&] { ++frames; });
    // The counter changes only when the posted action runs, so a true result also shows that
    // PumpUntil pumps while it waits.
    EXPECT_TRUE(ORB::Test::PumpUntil([&] { return frames == 1; }));
    EXPECT_FALSE(ORB::Test::PumpUntil([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(EngineQuit, HttpShutsDownBeforeOnApplicationQuitFires) {
    ORB::Test::LoopbackServer server([&server](httplib::Server& s) {
        s.Get("/stall",
              [&server](const httplib::Request&, httplib::Response&) { server.StallUntilStopped(); });
    });
    Engine::Startup();
    // Stays empty until the completion runs, which tells "not delivered yet" apart from every real
    // state.
    std::optional<HttpRequestState> completion;
    int completions = 0;
    auto request = HttpRequest::Create(server.Url("/stall"), HttpMethod::Get,
                                       [&](HttpRequest& r, const ORB::Platform::HttpResponse*) {
                                           completion = r.State();
                                           ++completions;
                                       });
    ASSERT_NE(request, nullptr);
    request->Send();
    for (int i = 0; i < 20; ++i) Engine::Frame();  // under way, never answered

    int quitCalls = 0;
    bool argsAbsent = false;
    std::optional<HttpRequestState> seenAtQuit;
    // Only the address matters: it is the key that registers the listener and later removes it.
    int listener = 0;
    ORB::V3SDKManager::Manager().RegisterEvent(
        "OnApplicationQuit",
        [&](const std::optional<ORB::V3EventArgs>& args) {
            ++quitCalls;
            argsAbsent = !args.has_value();
            // Copies what was known at the moment of the event. An abort delivered after it would
            // leave this copy empty, even though completion itself was filled in later.
            seenAtQuit = completion;
        },
        &listener);
    Engine::Quit();
    // The listener refers to this test's locals, so it must be gone before they are, as later
    // tests call Engine::Quit() too.
    ORB::V3SDKManager::Manager().UnregisterEvent("OnApplicationQuit", &listener);

    EXPECT_EQ(quitCalls, 1);
    EXPECT_TRUE(argsAbsent);
    ASSERT_TRUE(seenAtQuit.has_value());  // the abort was delivered before the event
    EXPECT_EQ(*seenAtQuit, HttpRequestState::Aborted);
    // Pumping on after the quit would expose a second delivery of the same request.
    for (int i = 0; i < 5; ++i) Engine::Frame();
    EXPECT_EQ(completions, 1);
}

TEST(EngineQuit, AFailingQuitListenerDoesNotEscape) {
    ORB::Test::LogCapture log(false);
    int listener = 0;
    ORB::V3SDKManager::Manager().RegisterEvent(
        "OnApplicationQuit",
        [](const std::optional<ORB::V3EventArgs>&) { throw std::runtime_error("listener broke"); },
        &listener);
    EXPECT_NO_THROW(Engine::Quit());
    // A listener that threw is still registered. Left in place, it would throw and log again in
    // the next test, which expects an empty log.
    ORB::V3SDKManager::Manager().UnregisterEvent("OnApplicationQuit", &listener);
    EXPECT_TRUE(log.AnyLineContains("listener broke", ORB::Platform::LogLevel::Error));
}

// A game that listens to nothing quits without a line in its log; once a listener came
// and went, the quit is silent too.
TEST(EngineQuit, NobodyListeningLogsNothing) {
    ORB::Test::LogCapture log(false);
    Engine::Quit();
    EXPECT_EQ(log.Count(), 0u);
    int listener = 0;
    int heard = 0;
    ORB::V3SDKManager::Manager().RegisterEvent(
        "OnApplicationQuit", [&](const std::optional<ORB::V3EventArgs>&) { ++heard; }, &listener);
    Engine::Quit();
    ORB::V3SDKManager::Manager().UnregisterEvent("OnApplicationQuit", &listener);
    Engine::Quit();
    // Of the three quits only the middle one had a listener, so a count of 2 would mean that
    // unregistering had no effect.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(log.Count(), 0u);
}

}  // namespace
