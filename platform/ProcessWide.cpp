#include "platform/ProcessWide.h"

#include <vector>

namespace ORB::Platform::Internal {
namespace {

// The registry of the ProcessWide objects themselves: the one process-wide object
// that cannot be one (never destroyed, like them).
struct Registry {
    std::mutex mutex;
    std::vector<ProcessWideBase*> objects;  // in the order their accessors were first used
};

Registry& TheRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

std::vector<ProcessWideBase*> Registered() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.objects;
}

}  // namespace

ProcessWideBase::ProcessWideBase() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects.push_back(this);
}

void ResetProcessWideObjects() {
    // A shutdown step may make an object that was not there (an aborted request's
    // callback that schedules a retry): passes repeat until every object made has been
    // shut down, and only then does anything retire.
    std::vector<ProcessWideBase*> objects;
    for (bool ran = true; ran;) {
        ran = false;
        objects = Registered();
        for (std::size_t i = objects.size(); i-- > 0;) ran = objects[i]->ShutDown() || ran;
    }
    for (std::size_t i = objects.size(); i-- > 0;) objects[i]->Retire();
}

}  // namespace ORB::Platform::Internal
