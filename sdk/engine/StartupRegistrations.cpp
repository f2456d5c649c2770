#include "sdk/engine/StartupRegistrations.h"

#include <orb/auth/login/AMLoginProxy.h>

#include "sdk/pay/gplay/SDKPayGplayProxy.h"

namespace ORB {

void RunStartupRegistrations() {
    // One line per module, in the order the modules need them:
    //   the anonymous login proxy (platform Anonymous), then the Google Play store proxy ("gplay").
    RegisterAMLoginProxy();
    RegisterSDKPayGplayProxy();
}

}  // namespace ORB
