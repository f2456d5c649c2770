#pragma once
// The sandbox store's own thread: runs posted work in order, one at a time, as the
// billing library's listener thread does.
#include <functional>
#include <memory>
#include <thread>

namespace ORB::Platform::Billing::Internal {

class CallbackThread {
  public:
    CallbackThread();
    // Runs what is still queued, then stops the thread. From the thread itself (the
    // last owner let go inside a callback) it does not wait: the thread finishes the
    // queue and ends on its own.
    ~CallbackThread();
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    // Any thread, any lock held. Once the thread has ended the work runs at once on the
    // caller's thread, so nothing posted is ever lost.
    void Post(std::function<void()> work);
    bool IsCurrent() const { return std::this_thread::get_id() == id_; }

    struct Queue;

  private:
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
    std::thread::id id_;
};

}  // namespace ORB::Platform::Billing::Internal
