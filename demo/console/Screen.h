#pragma once
// The console's controls, as a screen layout defines them. The window draws
// them; the scripted mode only fires their events. Any control may be missing
// from a layout (a null pointer in Screen).
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ORB::Demo {

struct Dropdown {
    std::vector<std::string> options;
    int value = 0;
    std::function<void(int)> onValueChanged;

    // Selects an option the way a user does: the event fires only on a change.
    void Select(int index) {
        if (index == value) return;
        value = index;
        if (onValueChanged) onValueChanged(index);
    }
};

struct Button {
    std::string label;
    std::function<void()> onClick;

    void Click() const {
        if (onClick) onClick();
    }
};

struct TextLabel {
    std::string text;
};

struct Screen {
    std::unique_ptr<Dropdown> SDKInitDropdown;
    std::unique_ptr<Button> SDKInitButton;
    std::unique_ptr<Button> LoginButton;
    std::unique_ptr<Button> SetCharacterButton;
    std::unique_ptr<Button> PayInitButton;
    std::unique_ptr<Button> BuyItemButton;
    std::unique_ptr<TextLabel> text;
    // The screen-sleep setting: true keeps the display from dimming or sleeping.
    bool neverSleep = false;

    // The console's layout: the environment drop-down (index 0 dev, 1 beta), the
    // SDK init, login, set-character, pay-init and buy-item buttons and the identity line.
    static Screen ConsoleLayout();
};

}  // namespace ORB::Demo
