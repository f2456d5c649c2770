#pragma once
// Process-wide objects ("created on first use, never destroyed") with a reset seam.
//
//   V3SDKManager& V3SDKManager::Manager() {
//       static ProcessWide<V3SDKManager> instance([] { return new V3SDKManager(); });
//       return instance.Get();
//   }
//
// The factory is a lambda written inside the accessor, so it may call a private
// constructor. ResetProcessWideObjects() (tests only, through the engine's process
// reset) makes every such object start afresh at its next use. A replaced object is
// kept alive, never destroyed: a worker thread or a late callback may still hold it.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace ORB::Platform::Internal {

class ProcessWideBase {
  public:
    ProcessWideBase();
    ProcessWideBase(const ProcessWideBase&) = delete;
    ProcessWideBase& operator=(const ProcessWideBase&) = delete;
    // Never unregistered: instances are function-local statics that live to the end.
    virtual ~ProcessWideBase() = default;
    virtual void Retire() = 0;
};

template <class T>
class ProcessWide final : public ProcessWideBase {
  public:
    explicit ProcessWide(std::function<T*()> make) : make_(std::move(make)) {}

    T& Get() {
        if (T* p = current_.load(std::memory_order_acquire)) return *p;
        std::lock_guard<std::mutex> lock(mutex_);
        if (T* p = current_.load(std::memory_order_relaxed)) return *p;
        T* made = make_();
        current_.store(made, std::memory_order_release);
        return *made;
    }

    void Retire() override {
        // Leaked on purpose (and still reachable for leak checkers through retired_).
        std::lock_guard<std::mutex> lock(mutex_);
        if (T* p = current_.exchange(nullptr, std::memory_order_acq_rel)) retired_.push_back(p);
    }

  private:
    std::function<T*()> make_;
    std::atomic<T*> current_{nullptr};
    std::mutex mutex_;
    std::vector<T*> retired_;
};

// Every ProcessWide object starts afresh at its next use. Tests only.
void ResetProcessWideObjects();

}  // namespace ORB::Platform::Internal
