#pragma once
// The sandbox store's purchase sheet as the console shows it. The store asks on its own
// thread; the sheet is answered by the window's buttons (Buy, Cancel, Pending) or, in
// scripted mode, at once by the --store choice. Any thread may read or answer it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <orb/platform/SandboxStore.h>

namespace ORB::Demo {

// What the sheet answers without a player: the --store choice.
enum class StoreChoice { Approve, Cancel, Pending, Hold };

// "approve", "cancel", "pending", "hold"; nullopt for anything else.
std::optional<StoreChoice> ParseStoreChoice(const std::string& text);
std::string StoreChoiceName(StoreChoice choice);

class StoreSheet {
  public:
    // The buttons of the sheet.
    enum class Button { Buy, Cancel, Pending };

    struct Shown {
        std::uint64_t id = 0;  // numbers the sheets of this run
        Platform::Billing::SandboxPurchaseSheet sheet;
    };

    // pendingFor: how long a "Pending" purchase waits before it completes.
    explicit StoreSheet(std::chrono::milliseconds pendingFor);
    ~StoreSheet();
    StoreSheet(const StoreSheet&) = delete;
    StoreSheet& operator=(const StoreSheet&) = delete;

    // Scripted mode: every sheet is answered at once with this choice (Hold: it stays
    // open until it is answered or closed). nullopt: the player answers.
    void SetScripted(std::optional<StoreChoice> choice);

    // The hook for SandboxStore::SetPurchaseSheet; it keeps only a weak hold on this
    // sheet, so a store that outlives the console cancels instead of calling into it.
    Platform::Billing::SandboxStore::PurchaseSheet Hook();

    // The oldest sheet still waiting for an answer (the one the window shows).
    std::optional<Shown> Current() const;
    // Answers the sheet `id` (a stale id, already answered or closed, does nothing).
    void Answer(std::uint64_t id, Button button);
    // The window closed: every open sheet is cancelled, as closing a store sheet does.
    // Returns how many were open.
    std::size_t CloseAll();

    // "Buy", "Cancel", "Pending".
    static const char* ButtonLabel(Button button);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ORB::Demo
