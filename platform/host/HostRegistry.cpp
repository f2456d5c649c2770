// The process-wide host.
#include <orb/platform/Host.h>

#include <mutex>
#include <vector>

#include "platform/ProcessWide.h"

namespace ORB::Platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Host> current;
    bool installed = false;  // current came from SetHost()
    // GetHost() hands out plain references, so a host that was replaced stays alive:
    // a thread may still be inside one of its calls.
    std::vector<std::shared_ptr<Host>> retired;
};

Registry& TheRegistry() {
    // Never destroyed: worker threads may log while the process exits.
    static Internal::ProcessWide<Registry> registry([] { return new Registry(); });
    return registry.Get();
}

}  // namespace

std::shared_ptr<Host> CurrentHost() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.current) r.current = std::make_shared<DesktopHost>();  // its constructor does no I/O
    return r.current;
}

Host& GetHost() {
    return *CurrentHost();
}

void SetHost(std::shared_ptr<Host> host) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.current) r.retired.push_back(std::move(r.current));
    r.installed = host != nullptr;
    r.current = std::move(host);
}

bool HostInstalled() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.installed;
}

}  // namespace ORB::Platform
