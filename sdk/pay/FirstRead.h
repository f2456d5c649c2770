#pragma once
// A pay file's first read on a thread of its own, so that the main thread never reads
// or parses it, and the main-thread steps that wait for the records meanwhile. A store
// keeps one per file: Start() at start-up, Wait() for each step that needs the records,
// Take() when a call cannot wait. Main thread only, except the read itself. It lives in
// a process-wide store (never destroyed): the read's completion finds it there.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <orb/core/ThreadManager.h>

namespace ORB::Internal {

template <class Result>
class FirstRead {
  public:
    using Read = std::function<Result(const std::string& path)>;

    FirstRead() = default;
    FirstRead(const FirstRead&) = delete;
    FirstRead& operator=(const FirstRead&) = delete;
    ~FirstRead() { Abandon(); }

    // Starts read(path) on a thread of its own (a read under way is abandoned first).
    // Once it is done, landed runs on the main thread, unless the read was taken or
    // abandoned meanwhile; the store then calls Take().
    void Start(const std::string& path, Read read, std::function<void()> landed) {
        Abandon();
        auto reading = std::make_shared<Reading>();
        reading->path = path;
        reading_ = reading;
        reading->thread = std::thread([this, reading, read = std::move(read), landed = std::move(landed)] {
            reading->result = read(reading->path);  // Take() reads it after joining the thread
            ThreadManager::RunInMainThread([this, reading, landed] {
                if (reading_ == reading) landed();
            });
        });
    }

    bool UnderWay(const std::string& path) const { return reading_ && reading_->path == path; }
    // The path of the read under way.
    const std::string& Path() const { return reading_->path; }

    // What the read under way gave, waiting for its thread when it is not done. The
    // read is over after it. Only while a read is under way.
    Result Take() {
        std::shared_ptr<Reading> reading = std::exchange(reading_, nullptr);
        reading->thread.join();
        return std::move(*reading->result);
    }

    // Waits for the thread of a read under way and forgets what it read. The waiting
    // steps stay.
    void Abandon() {
        if (!reading_) return;
        if (reading_->thread.joinable()) reading_->thread.join();
        reading_.reset();
    }

    // A step for when the records are in: RunWaiting() runs the steps in the order they came.
    void Wait(std::function<void()> step) { waiting_.push_back(std::move(step)); }
    void RunWaiting() {
        std::vector<std::function<void()>> steps = std::move(waiting_);
        waiting_.clear();
        for (auto& step : steps) step();
    }
    void DropWaiting() { waiting_.clear(); }

  private:
    struct Reading {
        std::string path;
        std::thread thread;
        std::optional<Result> result;  // set by the thread
    };

    std::shared_ptr<Reading> reading_;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace ORB::Internal
