// The main-thread dispatcher: posting order, re-entrant posts, a throwing action,
// posts from foreign threads during a drain.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/ThreadManager.h>

namespace {

using ORB::ThreadManager;

class Dispatcher : public ::testing::Test {
  protected:
    // Actions run on the test thread, but posting threads write through the queue.
    std::mutex mutex;
    std::vector<std::string> ran;
    ThreadManager::Action Record(const std::string& name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(name);
        };
    }
    std::vector<std::string> Ran() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
};

TEST_F(Dispatcher, ActionsFromThreeThreadsRunInPostingOrderInOneUpdate) {
    for (const char* name : {"first", "second", "third"}) {
        std::thread poster([&, name] { ThreadManager::RunInMainThread(Record(name)); });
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
    ThreadManager::Update();
    const auto all = Ran();
    ASSERT_EQ(all.size(), 3u * kPerThread);
    int next[3] = {0, 0, 0};
    for (const auto& entry : all) {
        const int t = entry[0] - '0';
        EXPECT_EQ(entry.substr(2), std::to_string(next[t]++));
    }
}

TEST_F(Dispatcher, AnActionPostedByAnActionRunsInTheSameUpdate) {
    ThreadManager::RunInMainThread([&] {
        Record("outer")();
        ThreadManager::RunInMainThread(Record("inner"));
    });
    ThreadManager::RunInMainThread(Record("waiting"));
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"outer", "waiting", "inner"}));
}

TEST_F(Dispatcher, AThrowingActionEndsTheDrainAndTheRestRunsNextTime) {
    ThreadManager::RunInMainThread(Record("first"));
    ThreadManager::RunInMainThread([] { throw std::runtime_error("second failed"); });
    ThreadManager::RunInMainThread(Record("third"));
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
    ThreadManager::RunInMainThread(nullptr);
    ThreadManager::RunInMainThread(Record("after the empty one"));
    EXPECT_NO_THROW(ThreadManager::Update());
    EXPECT_EQ(Ran(), (std::vector<std::string>{"after the empty one"}));
    ThreadManager::Update();
    EXPECT_EQ(Ran().size(), 1u);
}

TEST_F(Dispatcher, AForeignPostDuringADrainWaitsForTheNextUpdate) {
    std::atomic<bool> posting{false};
    std::thread foreign;
    ThreadManager::RunInMainThread([&] {
        foreign = std::thread([&] {
            posting = true;
            ThreadManager::RunInMainThread(Record("foreign"));  // blocks until the drain ends
        });
        while (!posting) std::this_thread::yield();
        // Give the foreign thread every chance to get in; the lock keeps it out.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Record("drain")();
    });
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"drain"}));
    foreign.join();
    ThreadManager::Update();
    EXPECT_EQ(Ran(), (std::vector<std::string>{"drain", "foreign"}));
}

TEST_F(Dispatcher, ActionsRunOnTheThreadThatCallsUpdate) {
    std::thread::id where;
    std::thread poster([&] { ThreadManager::RunInMainThread([&] { where = std::this_thread::get_id(); }); });
    poster.join();
    ThreadManager::Update();
    EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
