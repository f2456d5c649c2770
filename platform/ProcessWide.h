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
#include <mutex>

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
    // make: a lambda without captures written inside the accessor.
    explicit ProcessWide(T* (*make)()) : make_(make) {}

    T& Get() {
        if (T* p = current_.load(std::memory_order_acquire)) return *p;
        std::lock_guard<std::mutex> lock(mutex_);
        if (T* p = current_.load(std::memory_order_relaxed)) return *p;
        T* made = make_();
        current_.store(made, std::memory_order_release);
        return *made;
    }

    void Retire() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (T* p = current_.exchange(nullptr, std::memory_order_acq_rel)) retired_ = new Retired{p, retired_};
    }

  private:
    // Replaced objects are leaked on purpose and stay reachable from static storage to
    // the end: leak checkers run after static destructors, and every member here is
    // trivially destructible, so its bytes stay as they were.
    struct Retired {
        T* object;
        Retired* next;
    };
    T* (*make_)();
    std::atomic<T*> current_{nullptr};
    std::mutex mutex_;
    Retired* retired_ = nullptr;
};

// Every ProcessWide object starts afresh at its next use. Tests only.
void ResetProcessWideObjects();

}  // namespace ORB::Platform::Internal
