#include "sdk/engine/StartupRegistrations.h"

#include <orb/auth/login/AMLoginProxy.h>

namespace ORB {

void RunStartupRegistrations() {
    // One line per module, in the order the modules need them:
    //   the anonymous login proxy (platform Anonymous), then the Google Play store proxy ("gplay").
    RegisterAMLoginProxy();
}

}  // namespace ORB
