#pragma once
// A callback that the caller left empty drops the report, not the work.
#include <utility>

namespace ORB::Platform {

template <class Callback, class... Args>
void CallIfSet(const Callback& callback, Args&&... args) {
    if (callback) callback(std::forward<Args>(args)...);
}

}  // namespace ORB::Platform
