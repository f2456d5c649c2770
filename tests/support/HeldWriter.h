#pragma once
// HeldWriter: a slow disk on demand. While held, the device-file writer thread stops
// before each rename, so a write stays queued; the main thread must go on meanwhile
// and a step waiting for its record must not. Other threads' atomic writes (a store's
// own file) pass.
//
//   ORB::Test::HeldWriter disk;      // held from here
//   ... pump frames; the step has not happened ...
//   disk.Release();                  // the writes land, their steps follow
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ORB::Test {

class HeldWriter {
  public:
    HeldWriter();
    ~HeldWriter();  // releases, and removes the hook
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;

    void Hold();
    void Release();
    // Whether the writer thread is stopped in a write right now.
    bool Stopped() const;

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id writer;
        bool held = true;
        bool stopped = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace ORB::Test
