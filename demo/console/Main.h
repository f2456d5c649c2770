#pragma once
// The test console: an environment drop-down, the SDK init, login and
// set-character buttons and an identity line. Every step and every SDK callback
// is logged, with tokens, the test password and client keys masked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <orb/core/V3SDKManager.h>

#include "console/Screen.h"

namespace ORB::Demo {

class Main {
  public:
    // What a handler's callback reported, for whoever waits on the console (the
    // script runner). `press` numbers the handler calls, so a late callback of an
    // earlier press is told apart.
    struct StepResult {
        std::string step;  // "init", "login", "character"
        std::uint64_t press = 0;
        bool success = false;
        std::string detail;  // the SDK's code name or success flag
    };
    using StepListener = std::function<void(const StepResult&)>;

    // Controls of the screen layout; a missing one is null.
    Dropdown* SDKInitDropdown = nullptr;
    Button* SDKInitButton = nullptr;
    Button* LoginButton = nullptr;
    Button* SetCharacterButton = nullptr;
    TextLabel* text = nullptr;

    // Index chosen in the drop-down; process-wide, 1 (beta) when the program starts.
    static std::int32_t _envDropdownIndex;

    std::string characterId;
    std::string serverId;

    // Takes the controls of `screen` (which must outlive this console) and the
    // character and server ids from the settings.
    explicit Main(Screen& screen);
    ~Main();
    Main(const Main&) = delete;
    Main& operator=(const Main&) = delete;

    // Start-up wiring: the drop-down's event and the click handlers of the buttons
    // that are present; the screen never sleeps.
    void Start();

    void RespondsDropdownValueChange(int value);
    void RespondsSDKInitButton();
    void RespondsLoginButton();
    void RespondsSetCharacterButton();

    // The app identity for the current drop-down index, built afresh on each read;
    // also shown in the identity line, with the client key masked.
    SDKAppInfo _appInfo();

    void setStepListener(StepListener listener) { listener_ = std::move(listener); }
    // Number of the latest handler call (see StepResult::press).
    std::uint64_t LastPress() const { return press_; }

    // The values no log line may carry: the current account and character tokens,
    // the test password, both client keys, and the sign-in's other tokens.
    static std::vector<std::string> Secrets();
    // Every fixed text the console writes or draws (for the font's glyph ranges).
    static std::vector<std::string> Texts();

  private:
    void Log(const std::string& line) const;
    void Report(StepResult result) const;

    Screen& screen_;
    StepListener listener_;
    std::uint64_t press_ = 0;
    // Callbacks that arrive after this console is gone are dropped.
    std::shared_ptr<Main*> self_;
};

}  // namespace ORB::Demo
