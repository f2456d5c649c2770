#pragma once
// The sandbox's bound on the requests it works on at once (a service under load, on
// purpose): past the bound a request is refused with 503 and a Retry-After, without
// doing any of its work. Counted where the requests are handled, so it holds whatever
// reads them off the sockets.
#include <atomic>
#include <cstdint>
#include <optional>

namespace orb::services::detail {

class OverloadGate {
  public:
    // maxConcurrent 0: no bound.
    void Set(int maxConcurrent, int retryAfterSeconds) {
        max_.store(maxConcurrent < 0 ? 0 : maxConcurrent);
        retryAfter_.store(retryAfterSeconds < 0 ? 0 : retryAfterSeconds);
    }
    int RetryAfterSeconds() const { return retryAfter_.load(); }
    int InFlight() const { return inFlight_.load(); }
    std::uint64_t Refused() const { return refused_.load(); }

    // Held for as long as a request is being worked on.
    class Slot {
      public:
        explicit Slot(OverloadGate* gate) : gate_(gate) {}
        Slot(Slot&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        ~Slot() {
            if (gate_) gate_->inFlight_.fetch_sub(1);
        }

      private:
        OverloadGate* gate_;
    };

    // A slot, or nothing when the bound is reached (the caller answers 503).
    std::optional<Slot> TryEnter() {
        const int now = inFlight_.fetch_add(1) + 1;
        const int max = max_.load();
        if (max > 0 && now > max) {
            inFlight_.fetch_sub(1);
            refused_.fetch_add(1);
            return std::nullopt;
        }
        return Slot(this);
    }

  private:
    std::atomic<int> max_{0};
    std::atomic<int> retryAfter_{30};
    std::atomic<int> inFlight_{0};
    std::atomic<std::uint64_t> refused_{0};
};

}  // namespace orb::services::detail
