#pragma once
// The crash seam of the device-file writer (not installed). A real crash loses every
// write that was queued and had not reached the disk; the process reset, by contrast,
// lets them land. A test that simulates a crash calls this first.
namespace ORB::Platform {

// Drops every queued write that has not started (its completion never runs), waits for
// the one being written now to land or fail, and drops every write given from here on,
// as a dead process would, until the process reset starts the writer afresh. Returns how
// many queued writes it dropped.
std::size_t CrashFileWriterForTesting();

}  // namespace ORB::Platform
