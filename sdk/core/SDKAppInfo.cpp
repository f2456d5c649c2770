/*
 * Formats the app's details as text, showing a filled ClientKey only as asterisks.
 */
#include <orb/core/SDKAppInfo.h>

namespace ORB {

std::string SDKAppInfo::ToString() const {
    return "GameId = " + GameId + "\nGameVersion = " + GameVersion +
           "\nClientKey = " + (ClientKey.empty() ? "" : "***") + "\nEnv = " + Names::EnvName(Env) + "\n";
}

}  // namespace ORB
