/*
 * Turns the sandbox store's purchase requests into answers, given at once from a scripted choice
 * or later by a player. The function from Hook receives a request with its answer callback and
 * either calls back straight away or queues both in the shared State. Current shows the front of
 * that queue, while Answer and CloseAll take callbacks out of it. The mutex guards the queue, the
 * scripted choice and the id counter, and callbacks run only after it is released. SetScripted
 * affects later requests; sheets already queued stay there.
 */
#include "console/StoreSheet.h"

#include <utility>
#include <vector>

#include <orb/platform/Log.h>

namespace ORB::Demo {

using Platform::Billing::SandboxOutcome;
using Platform::Billing::SandboxPurchaseSheet;
using Platform::Billing::SandboxStore;

// The match is exact and case-sensitive: "hold" gives Hold, "Hold" gives nullopt. The words must
// stay in step with StoreChoiceName.
std::optional<StoreChoice> ParseStoreChoice(const std::string& text) {
    if (text == "approve") return StoreChoice::Approve;
    if (text == "cancel") return StoreChoice::Cancel;
    if (text == "pending") return StoreChoice::Pending;
    if (text == "hold") return StoreChoice::Hold;
    return std::nullopt;
}

std::string StoreChoiceName(StoreChoice choice) {
    switch (choice) {
        case StoreChoice::Approve:
            return "approve";
        case StoreChoice::Cancel:
            return "cancel";
        case StoreChoice::Pending:
            return "pending";
        case StoreChoice::Hold:
            return "hold";
    }
    return "?";
}

const char* StoreSheet::ButtonLabel(Button button) {
    switch (button) {
        case Button::Buy:
            return "Buy";
        case Button::Cancel:
            return "Cancel";
        case Button::Pending:
            return "Pending";
    }
    return "?";
}

struct StoreSheet::State {
    struct Open {
        Shown shown;
        SandboxStore::SheetAnswer answer;
    };

    explicit State(std::chrono::milliseconds pending) : pendingFor(pending) {}

    // Needs no lock, as pendingFor is const.
    SandboxOutcome OutcomeOf(Button button) const {
        switch (button) {
            case Button::Buy:
                return SandboxOutcome::Approve();
            case Button::Pending:
                return SandboxOutcome::Pending(pendingFor);
            case Button::Cancel:
                break;
        }
        return SandboxOutcome::Cancel();
    }

    const std::chrono::milliseconds pendingFor;
    mutable std::mutex mutex;
    std::optional<StoreChoice> scripted;
    // Raised before use, so the first sheet gets 1 and 0 is left for the window to mean no sheet.
    std::uint64_t nextId = 0;
    std::deque<Open> open;
};

namespace {

std::string Describe(const SandboxPurchaseSheet& sheet) {
    return "product = " + sheet.productId + " title = " + sheet.title + " price = " + sheet.formattedPrice +
           " account = " + sheet.maskedAccount;
}

}  // namespace

StoreSheet::StoreSheet(std::chrono::milliseconds pendingFor) : state_(std::make_shared<State>(pendingFor)) {}

StoreSheet::~StoreSheet() {
    CloseAll();
}

void StoreSheet::SetScripted(std::optional<StoreChoice> choice) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->scripted = choice;
}

SandboxStore::PurchaseSheet StoreSheet::Hook() {
    std::weak_ptr<State> weak = state_;
    return [weak](const SandboxPurchaseSheet& sheet, SandboxStore::SheetAnswer answer) {
        // The strong hold lasts for the whole call, so the mutex and queue stay alive even if the
        // StoreSheet is destroyed meanwhile.
        const std::shared_ptr<State> state = weak.lock();
        if (!state) {
            answer(SandboxOutcome::Cancel());
            return;
        }
        std::optional<Button> atOnce;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->scripted && *state->scripted != StoreChoice::Hold) {
                atOnce = *state->scripted == StoreChoice::Approve  ? Button::Buy
                         : *state->scripted == StoreChoice::Cancel ? Button::Cancel
                                                                   : Button::Pending;
            } else {
                // Hold and no choice both end here. atOnce stays empty, so the answer moved into
                // the queue is not called below.
                state->open.push_back({{++state->nextId, sheet}, std::move(answer)});
            }
        }
        Log::Info("商店购买单 " + Describe(sheet));
        if (atOnce) {
            Log::Info(std::string("商店购买单选择 = ") + ButtonLabel(*atOnce));
            answer(state->OutcomeOf(*atOnce));
        }
    };
}

std::optional<StoreSheet::Shown> StoreSheet::Current() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->open.empty()) return std::nullopt;
    return state_->open.front().shown;
}

void StoreSheet::Answer(std::uint64_t id, Button button) {
    SandboxStore::SheetAnswer answer;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto it = state_->open.begin(); it != state_->open.end(); ++it) {
            if (it->shown.id != id) continue;
            // Taking the answer out under the lock lets one caller win: a second thread with the
            // same id finds no entry and returns with an empty answer.
            answer = std::move(it->answer);
            state_->open.erase(it);
            break;
        }
    }
    if (!answer) return;
    Log::Info(std::string("商店购买单选择 = ") + ButtonLabel(button));
    // Outside the lock: the store may call back into the sheet from here.
    answer(state_->OutcomeOf(button));
}

std::size_t StoreSheet::CloseAll() {
    std::deque<State::Open> closing;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The swap empties the queue in one step. A sheet that arrives while these are being
        // cancelled goes into the fresh queue and is neither cancelled nor counted here.
        closing.swap(state_->open);
    }
    for (State::Open& open : closing) {
        Log::Info("商店购买单关闭");
        open.answer(SandboxOutcome::Cancel());
    }
    return closing.size();
}

}  // namespace ORB::Demo
