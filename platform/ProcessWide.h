#pragma once
// Process-wide objects ("created on first use, never destroyed") with a reset seam.
// Every process-wide object of the SDK is one of these:
//
//   V3SDKManager& V3SDKManager::Manager() {
//       static ProcessWide<V3SDKManager> instance([] { return new V3SDKManager(); });
//       return instance.Get();
//   }
//
// The factory is a lambda written inside the accessor, so it may call a private
// constructor. An object that holds work in flight (a thread, queued requests, timers)
// also names a shutdown step, a second lambda that ends that work:
//
//   static ProcessWide<Scheduler> instance([] { return new Scheduler(); },
//                                          [](Scheduler& s) { s.Stop(); });
//
// ResetProcessWideObjects() (tests only, through the engine's process reset) first runs
// the shutdown steps, newest object first (the reverse order in which the accessors
// were first used, so an object made on top of another ends before it), while every
// object is still in place; then every object starts afresh at its next use. A
// replaced object is kept alive, never destroyed: a worker thread or a late callback
// may still hold it.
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
    // Runs the shutdown step of the current object unless it ran already; true when it ran.
    virtual bool ShutDown() = 0;
    virtual void Retire() = 0;
};

template <class T>
class ProcessWide final : public ProcessWideBase {
  public:
    // make, shutdown: lambdas without captures written inside the accessor.
    explicit ProcessWide(T* (*make)(), void (*shutdown)(T&) = nullptr) : make_(make), shutdown_(shutdown) {}

    T& Get() {
        if (T* p = current_.load(std::memory_order_acquire)) return *p;
        std::lock_guard<std::mutex> lock(mutex_);
        if (T* p = current_.load(std::memory_order_relaxed)) return *p;
        T* made = make_();
        shutDown_ = false;
        current_.store(made, std::memory_order_release);
        return *made;
    }

    // The object, or nullptr while none has been made since the last reset.
    T* Current() const { return current_.load(std::memory_order_acquire); }

    bool ShutDown() override {
        T* p = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            p = current_.load(std::memory_order_relaxed);
            if (!p || shutDown_) return false;
            shutDown_ = true;
        }
        // Without the lock: the step may use this accessor again.
        if (shutdown_) shutdown_(*p);
        return true;
    }

    void Retire() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (T* p = current_.exchange(nullptr, std::memory_order_acq_rel)) retired_ = new Retired{p, retired_};
    }

    // In the child of a fork() only: the object is abandoned without a lock (another
    // thread of the parent may have held one) and a fresh one made at once.
    T& ReplaceInForkedChild() {
        T* made = make_();
        shutDown_ = false;
        current_.store(made, std::memory_order_release);
        return *made;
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
    void (*shutdown_)(T&);
    std::atomic<T*> current_{nullptr};
    std::mutex mutex_;
    bool shutDown_ = false;  // guarded by mutex_: the current object's step has run
    Retired* retired_ = nullptr;
};

// Runs every shutdown step, newest object first, then makes every ProcessWide object
// start afresh at its next use. Tests only.
void ResetProcessWideObjects();

}  // namespace ORB::Platform::Internal
