#pragma once
// The writer thread's own copy of a store's records. The main thread changes its own
// records and posts the same change here; the write that runs next replays every change
// posted so far, in order, and serialises the copy. So a change costs the main thread
// the same however many records there are, and a write that never runs (the device-file
// writer lets the newest queued write of a path stand for older ones) loses nothing: its
// changes wait here for the write that does run.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ORB::Internal {

template <typename Records>
class WriterCopy {
  public:
    using Change = std::function<void(Records&)>;

    explicit WriterCopy(Records initial) : records_(std::move(initial)) {}

    // Main thread: the change the main thread just made to its own records.
    void Post(Change change) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_.push_back(std::move(change));
    }

    // Writer thread: the file's bytes, every change posted so far applied first.
    template <typename Serialise>
    std::string Produce(const Serialise& serialise) {
        std::lock_guard<std::mutex> copyLock(copyMutex_);
        std::vector<Change> changes;
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            changes.swap(pending_);
        }
        for (Change& change : changes) change(records_);
        return serialise(records_);
    }

  private:
    std::mutex pendingMutex_;  // held only for a push or a swap, never while serialising
    std::mutex copyMutex_;     // the copy is replayed and serialised by one write at a time
    std::vector<Change> pending_;
    Records records_;
};

}  // namespace ORB::Internal
