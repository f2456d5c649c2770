/*
 * Plays the steps by calling the button handlers of Main and judging each press by the result
 * reported for it. Tick starts a step, retries one that the gate holds back, then looks for a
 * result or a passed deadline. The listener set in the constructor supplies that result. The first
 * failure ends the script. Main is held by reference and must outlive the runner.
 */
#include "console/ScriptRunner.h"

#include <sstream>
#include <thread>

#include <orb/engine/Engine.h>
#include <orb/platform/Log.h>

namespace ORB::Demo {

ScriptRunner::ScriptRunner(Main& main, std::vector<ScriptStep> steps, std::chrono::milliseconds stepTimeout,
                           std::optional<int> envIndex)
    : main_(main), steps_(std::move(steps)), stepTimeout_(stepTimeout), envIndex_(envIndex) {
    main_.setStepListener([this](const Main::StepResult& result) {
        // Only the running step's own press counts; the first report decides.
        if (running_ && !result_ && result.press == press_) result_ = result;
    });
}

ScriptRunner::~ScriptRunner() {
    // The listener captures this, so it has to go before the runner does.
    main_.setStepListener({});
}

void ScriptRunner::StartStep(SteadyClock::time_point now) {
    result_.reset();
    running_ = true;
    pressed_ = false;
    waitingFor_.clear();
    deadline_ = now + stepTimeout_;
    Press();
}

// When the gate gives a reason, pressed_ stays false and the next Tick asks again; the deadline
// set by StartStep is not extended.
void ScriptRunner::Press() {
    const ScriptStep step = steps_[next_];
    if (step == ScriptStep::Buy && buyGate_) {
        const std::string reason = buyGate_();
        if (!reason.empty()) {
            // Logged only when the wait begins, not on each retry.
            if (waitingFor_.empty()) Log::Info("script: buy waits: " + reason);
            waitingFor_ = reason;
            return;
        }
    }
    waitingFor_.clear();
    pressed_ = true;
    // The press number is known before the handler runs, since a callback may
    // come before the handler returns.
    press_ = main_.LastPress() + 1;
    switch (step) {
        case ScriptStep::Init:
            main_.RespondsSDKInitButton();
            break;
        case ScriptStep::Login:
            main_.RespondsLoginButton();
            break;
        case ScriptStep::Character:
            main_.RespondsSetCharacterButton();
            break;
        case ScriptStep::PayInit:
            main_.RespondsPayInitButton();
            break;
        case ScriptStep::Buy:
            main_.RespondsBuyItemButton();
            break;
    }
}

void ScriptRunner::Tick(SteadyClock::time_point now) {
    if (done_) return;
    if (!running_) {
        if (envIndex_) {
            // The same path as a user's choice in the drop-down.
            if (main_.SDKInitDropdown) main_.SDKInitDropdown->value = *envIndex_;
            // Called directly, so the handler runs even when this index was already selected,
            // where Select would do nothing.
            main_.RespondsDropdownValueChange(*envIndex_);
            envIndex_.reset();
        }
        // Reached with an empty script, which counts as a success.
        if (next_ >= steps_.size()) {
            done_ = true;
            return;
        }
        StartStep(now);
    } else if (!pressed_) {
        Press();
    }
    const std::string name = StepName(steps_[next_]);
    // Checked before the deadline, so a result that is already in wins over a time-out. A callback
    // made during the press itself is handled in the same Tick.
    if (result_) {
        running_ = false;
        if (!result_->success) {
            failedStep_ = name;
            failure_ = "step \"" + name + "\" failed: " + result_->detail;
            done_ = true;
            return;
        }
        ++next_;
        if (next_ >= steps_.size()) done_ = true;
        return;
    }
    if (now >= deadline_) {
        running_ = false;
        failedStep_ = name;
        std::ostringstream why;
        why << "step \"" << name
            << "\" failed: " << (waitingFor_.empty() ? "no callback" : "still waiting (" + waitingFor_ + ")")
            << " within " << std::chrono::duration<double>(stepTimeout_).count() << " s";
        failure_ = why.str();
        done_ = true;
    }
}

std::string ScriptRunner::Status() const {
    if (done_) return failure_.empty() ? "script: every step succeeded" : "script: " + failure_;
    if (next_ < steps_.size()) {
        return "script: step " + std::to_string(next_ + 1) + "/" + std::to_string(steps_.size()) + " \"" +
               StepName(steps_[next_]) + "\" " +
               (!running_              ? "starting"
                : !waitingFor_.empty() ? "waiting: " + waitingFor_
                                       : "waiting for its callback");
    }
    return "script: starting";
}

bool ScriptRunner::RunBlocking(std::chrono::milliseconds interval) {
    while (!done_) {
        // The frame comes first, so a result it delivers is seen by the Tick that follows.
        Engine::Frame();
        Tick();
        if (!done_) std::this_thread::sleep_for(interval);
    }
    return Succeeded();
}

}  // namespace ORB::Demo
