#pragma once
// The SDK's start-up registrations (login and store proxies), run by Engine::Startup().
// Each module adds its one call to RunStartupRegistrations() in the .cpp; nothing
// registers itself from a static initialiser, which a linker could drop or reorder.
namespace ORB {

void RunStartupRegistrations();

}  // namespace ORB
