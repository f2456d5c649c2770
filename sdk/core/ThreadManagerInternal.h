#pragma once
// Test seam of the dispatcher (not installed).

namespace ORB::Internal {

// Drops every waiting action, including the rest of a batch a throwing action ended.
void ResetThreadManager();

}  // namespace ORB::Internal
