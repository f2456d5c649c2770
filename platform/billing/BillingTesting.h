#pragma once
// Test seam of the billing façade (not installed): puts the process-wide store back to
// "none set", so every test of a program starts from the same state.
namespace ORB::Platform::Billing {

// The store that was set is retired (kept alive), as SetBackend(nullptr) does.
void ResetBackendForTesting();

}  // namespace ORB::Platform::Billing
