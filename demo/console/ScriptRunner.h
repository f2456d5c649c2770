#pragma once
// Plays a list of console steps one after another: each step presses its
// handler and waits for that press's callback (or a time-out) before the next
// one starts. Tick() advances without blocking, so the window can play a script
// frame by frame; RunBlocking() pumps the engine itself.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/Main.h"
#include "console/Options.h"

namespace ORB::Demo {

class ScriptRunner {
  public:
    using SteadyClock = std::chrono::steady_clock;

    ScriptRunner(Main& main, std::vector<ScriptStep> steps, std::chrono::milliseconds stepTimeout,
                 std::optional<int> envIndex = std::nullopt);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Starts the next step, or checks the running one for its result or time-out.
    void Tick(SteadyClock::time_point now = SteadyClock::now());
    bool Done() const { return done_; }
    bool Succeeded() const { return done_ && failure_.empty(); }
    // The failing step's name ("" while none failed) and why it failed.
    const std::string& FailedStep() const { return failedStep_; }
    const std::string& Failure() const { return failure_; }
    // One line on the script's progress, for the window.
    std::string Status() const;

    // Asked before the buy step presses its button: "" when the purchase may start, else
    // why it waits (the store still owns an earlier purchase of the product, which it
    // would refuse to sell again until the pay service accepted and consumed it). The
    // step's time-out runs while it waits.
    void SetBuyGate(std::function<std::string()> gate) { buyGate_ = std::move(gate); }

    // Engine::Frame() and Tick() in turn, `interval` apart, until done. Returns Succeeded().
    bool RunBlocking(std::chrono::milliseconds interval = std::chrono::milliseconds(5));

  private:
    void StartStep(SteadyClock::time_point now);
    // Presses the running step's button, unless its gate still holds it back.
    void Press();

    Main& main_;
    std::vector<ScriptStep> steps_;
    std::chrono::milliseconds stepTimeout_;
    std::optional<int> envIndex_;

    std::size_t next_ = 0;
    bool running_ = false;
    bool pressed_ = false;
    std::function<std::string()> buyGate_;
    std::string waitingFor_;  // why the running step has not pressed yet
    bool done_ = false;
    std::uint64_t press_ = 0;
    SteadyClock::time_point deadline_{};
    std::optional<Main::StepResult> result_;
    std::string failedStep_;
    std::string failure_;
};

}  // namespace ORB::Demo
