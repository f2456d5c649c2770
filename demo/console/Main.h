#pragma once
// The test console: an environment drop-down, the SDK init, login, set-character,
// pay-init and buy-item buttons and an identity line. Every step and every SDK
// callback is logged, with tokens, the test password, client keys and the pay token
// masked; so is the pay service's verdict on each purchase ("OnPayOrderVerified").
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
        std::string step;  // "init", "login", "character", "payinit", "buy"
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
    Button* PayInitButton = nullptr;
    Button* BuyItemButton = nullptr;
    TextLabel* text = nullptr;

    // Index chosen in the drop-down; process-wide, 1 (beta) when the program starts.
    static std::int32_t _envDropdownIndex;

    std::string productId;
    std::string characterId;
    std::string serverId;

    // Takes the controls of `screen` (which must outlive this console) and the
    // product, character and server ids from the settings.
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
    void RespondsPayInitButton();
    // Asked by a successful pay init.
    void GetProductList();
    void RespondsBuyItemButton();
    // The demo pay token: the console_pay_token setting, else the one kept in the data
    // folder (see SetPayToken).
    std::string GetPayToken() const;
    // The token made or read at start-up (Session); the setting still wins when set.
    static void SetPayToken(std::string token);

    // The app identity for the current drop-down index, built afresh on each read;
    // also shown in the identity line, with the client key masked.
    SDKAppInfo _appInfo();

    void setStepListener(StepListener listener) { listener_ = std::move(listener); }
    // Number of the latest handler call (see StepResult::press).
    std::uint64_t LastPress() const { return press_; }
    // Buy-item callbacks heard so far.
    std::uint64_t BuyCallbacks() const { return buyCallbacks_; }

    // The values no log line may carry: the current account and character tokens,
    // the test password, both client keys, the pay token, and the sign-in's other tokens.
    static std::vector<std::string> Secrets();
    // Every fixed text the console writes or draws (for the font's glyph ranges).
    static std::vector<std::string> Texts();

  private:
    void Log(const std::string& line) const;
    void Report(StepResult result) const;
    // The pay service answered a verification (the event "OnPayOrderVerified").
    void OnOrderVerified(const std::string& orderId, const std::string& productId, const std::string& code,
                         const std::string& message);

    Screen& screen_;
    StepListener listener_;
    std::uint64_t press_ = 0;
    std::uint64_t buyCallbacks_ = 0;
    // The pay-init press whose product list is being asked (0: none).
    std::uint64_t productListPress_ = 0;
    // A buy press whose store purchase went through and now waits for its verdict.
    struct AwaitedVerdict {
        std::uint64_t press;
        std::string productId;
        std::string orderId;  // "" when the buy report named none
    };
    std::optional<AwaitedVerdict> awaited_;
    // Callbacks that arrive after this console is gone are dropped.
    std::shared_ptr<Main*> self_;
};

}  // namespace ORB::Demo
