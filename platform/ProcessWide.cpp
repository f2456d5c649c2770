#include "platform/ProcessWide.h"

#include <vector>

namespace ORB::Platform::Internal {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<ProcessWideBase*> objects;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

}  // namespace

ProcessWideBase::ProcessWideBase() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects.push_back(this);
}

void ResetProcessWideObjects() {
    std::vector<ProcessWideBase*> objects;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        objects = r.objects;
    }
    for (ProcessWideBase* o : objects) o->Retire();
}

}  // namespace ORB::Platform::Internal
