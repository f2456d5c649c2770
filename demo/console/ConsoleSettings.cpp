/*
 * Reads a console setting by its key from the shared settings instance.
 */
#include "console/ConsoleSettings.h"

#include <orb/platform/Settings.h>

namespace ORB::Demo::ConsoleSettings {

std::string Get(const ConsoleSettingKey& key) {
    return ORB::Settings::Instance().Get(key);
}

}  // namespace ORB::Demo::ConsoleSettings
