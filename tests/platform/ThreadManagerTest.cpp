// The main-thread dispatcher: posting order, posts made during a drain, a throwing
// action, posts from foreign threads while an action runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/ThreadManager.h>

#include "sdk/core/ThreadManagerInternal.h"

namespace {

using ORB::ThreadManager;

// Drives the process-wide action queue of ThreadManager: RunInMainThread adds an action from any
// thread, and Update runs those that were waiting when it began, on the thread that called it.
// Actions built by Record append a name to `ran`, so the order of execution can be compared as a
// list. The queue outlives a single test, so it is reset before and after each one; a leftover
// action would otherwise run later with a pointer to a destroyed fixture.
class Dispatcher : public ::testing::Test {
  protected:
    void SetUp() override { ORB::Internal::ResetThreadManager(); }
    void TearDown() override { ORB::Internal::ResetThreadManager(); }

    // Actions run on the test thread, but posting threads write through the queue.
    std::mutex mutex;
    std::vector<std::string> ran;
    // Builds the action without running it. The name is copied into it, but the fixture is held by
    // pointer.
    ThreadManager::Action Record(const std::string& name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(name);
        };
    }
    // Returns a copy made under the lock, so callers can compare it without holding the mutex.
    std::vector<std::string> Ran() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
};

TEST_F(Dispatcher, ActionsFromThreeThreadsRunInPostingOrderInOneUpdate) {
    for (const char* name : {"first", "second", "third"}) {
        std::thread poster([&, name] { ThreadManager::RunInMainThread(Record(name)); });
        // Joining before the next thread starts is what fixes the posting order.
        poster.join();
    }
    EXPECT_TRUE(Ran().empty());  // nothing runs before the pump
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(Dispatcher, ConcurrentPostersKeepTheirOwnOrderAndLoseNothing) {
    constexpr int kPerThread = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                ThreadManager::RunInMainThread(Record(std::to_string(t) + ":" + std::to_string(i)));
        });
    // The main thread drains while they post.
    for (int i = 0; i < 50; ++i) ThreadManager::Update();
    for (auto& p : posters) p.join();
    // No posts can come after the joins, so this one call collects whatever the 50 drains left.
    ThreadManager::Update();
    const auto all = Ran();
    // Three threads with 2000 posts each give 6000 entries. Together with the gapless count per
    // thread below, this rules out lost and repeated actions.
    ASSERT_EQ(all.size(), 3u * kPerThread);
    int next[3] = {0, 0, 0};
    for (const auto& entry : all) {
        // In "2:17" the first character is the thread and the text from index 2 is its count, so
        // next[2] must be 17 by then. The order between threads is left open.
        const int t = entry[0] - '0';
        EXPECT_EQ(entry.substr(2), std::to_string(next[t]++));
    }
}

TEST_F(Dispatcher, AnActionPostedByAnActionRunsInTheNextUpdate) {
    ThreadManager::RunInMainThread([&] {
        // The second pair of parentheses runs the recorded action at once; without it the action
        // would be built and thrown away.
        Record("outer")();
        ThreadManager::RunInMainThread(Record("inner"));
    });
    ThreadManager::RunInMainThread(Record("waiting"));
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"outer", "waiting"}));
    // "inner" was posted during the drain and is still queued.
    EXPECT_TRUE(ThreadManager::HasWork());
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"outer", "waiting", "inner"}));
    EXPECT_FALSE(ThreadManager::HasWork());
}

TEST_F(Dispatcher, ASelfRepostingActionRunsOncePerUpdate) {
    // Reposts itself up to 1000 times; a drain that ran reposts would run them all at once.
    int runs = 0;
    // `again` and `runs` are captured by reference, so every repost works on the same two locals.
    std::function<void()> again = [&] {
        if (++runs < 1000) ThreadManager::RunInMainThread(again);
    };
    ThreadManager::RunInMainThread(again);
    ThreadManager::Update();
    EXPECT_EQ(runs, 1);
    ThreadManager::Update();
    ThreadManager::Update();
    EXPECT_EQ(runs, 3);
    ORB::Internal::ResetThreadManager();  // before `again` goes out of scope
}

TEST_F(Dispatcher, AThrowingActionEndsTheDrainAndTheRestRunsNextTime) {
    ThreadManager::RunInMainThread(Record("first"));
    ThreadManager::RunInMainThread([] { throw std::runtime_error("second failed"); });
    ThreadManager::RunInMainThread(Record("third"));
    // The exception passes through Update to its caller. The failed action is not tried again: the
    // next Update below does not throw.
    EXPECT_THROW(ThreadManager::Update(), std::runtime_error);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"first"}));

    // The lock was released: another thread can post again.
    std::thread poster([&] { ThreadManager::RunInMainThread(Record("fourth")); });
    poster.join();
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"first", "third", "fourth"}));
}

TEST_F(Dispatcher, EmptyQueueAndEmptyActions) {
    ThreadManager::Update();  // nothing waiting: returns at once
    // An empty action is accepted, and must neither throw nor keep the one behind it from running.
    ThreadManager::RunInMainThread(nullptr);
    ThreadManager::RunInMainThread(Record("after the empty one"));
    EXPECT_NO_THROW(ThreadManager::Update());
    EXPECT_EQ(Ran(), (std::vector<std::string>{"after the empty one"}));
    ThreadManager::Update();
    EXPECT_EQ(Ran().size(), 1u);
}

TEST_F(Dispatcher, AForeignPostDoesNotWaitForARunningActionAndRunsInTheNextUpdate) {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    std::thread foreign;
    bool postReturnedWhileActionRan = false;
    ThreadManager::RunInMainThread([&] {
        foreign = std::thread([&] {
            // The flag is set after the post has returned, so `posted` proves that the post did
            // not block.
            ThreadManager::RunInMainThread(Record("foreign"));
            std::lock_guard<std::mutex> lock(m);
            posted = true;
            cv.notify_all();
        });
        // The action keeps running until the foreign post has returned. The bound only
        // keeps a dispatcher that blocks posters from hanging the test.
        std::unique_lock<std::mutex> lock(m);
        // Waiting releases `m`, which lets the foreign thread set the flag. The predicate also
        // covers a notification sent before the wait began, and its value is the result, so a
        // timeout gives false.
        postReturnedWhileActionRan = cv.wait_for(lock, std::chrono::seconds(10), [&] { return posted; });
        Record("drain")();
    });
    ThreadManager::Update();
    // The thread object is assigned inside the action, so it can be joined only after Update has
    // run that action.
    foreign.join();
    EXPECT_TRUE(postReturnedWhileActionRan);
    EXPECT_EQ(Ran(), (std::vector<std::string>{"drain"}));
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"drain", "foreign"}));
}

TEST_F(Dispatcher, TheRestOfAFailedBatchRunsBeforeLaterPosts) {
    ThreadManager::RunInMainThread([] { throw std::runtime_error("first failed"); });
    ThreadManager::RunInMainThread(Record("second"));
    EXPECT_THROW(ThreadManager::Update(), std::runtime_error);
    ThreadManager::RunInMainThread(Record("posted after the failure"));
    EXPECT_TRUE(ThreadManager::HasWork());
    ThreadManager::Update();
    // The failed action is gone, and "second" keeps its place ahead of the newer post.
    EXPECT_EQ(Ran(), (std::vector<std::string>{"second", "posted after the failure"}));
}

TEST_F(Dispatcher, ActionsRunOnTheThreadThatCallsUpdate) {
    // Needs no lock: it is written during Update, on the thread that reads it afterwards.
    std::thread::id where;
    std::thread poster([&] { ThreadManager::RunInMainThread([&] { where = std::this_thread::get_id(); }); });
    poster.join();
    ThreadManager::Update();
    EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
