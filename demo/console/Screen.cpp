/*
 * Builds the default set of controls, owned by the returned Screen and without event handlers, so
 * a click does nothing until one is assigned.
 */
#include "console/Screen.h"

namespace ORB::Demo {

Screen Screen::ConsoleLayout() {
    Screen screen;
    screen.SDKInitDropdown = std::make_unique<Dropdown>();
    screen.SDKInitDropdown->options = {"dev", "beta"};
    // Preselects beta; setting the field directly fires no event.
    screen.SDKInitDropdown->value = 1;
    screen.SDKInitButton = std::make_unique<Button>(Button{"SDK Init", {}});
    screen.LoginButton = std::make_unique<Button>(Button{"Login", {}});
    screen.SetCharacterButton = std::make_unique<Button>(Button{"Set Character", {}});
    screen.PayInitButton = std::make_unique<Button>(Button{"Pay Init", {}});
    screen.BuyItemButton = std::make_unique<Button>(Button{"Buy Item", {}});
    screen.text = std::make_unique<TextLabel>();
    return screen;
}

}  // namespace ORB::Demo
