#pragma once
// How the pay files reach the disk: the bytes go to the device-file writer thread, so
// the fsync never stalls a frame; the memory copy the stores keep is already the truth.
#include <functional>
#include <string>

#include <orb/platform/FileWriter.h>

namespace ORB::Internal {

// Called on the main thread once the bytes are on the disk (true) or could not be
// written (false).
using Durable = std::function<void(bool written)>;

// Queues the whole file, its bytes made on the writer thread by `produce` (which owns
// a snapshot of what it serialises). A failure is logged as failurePrefix + the
// reason, then reported to onDurable (may be empty). Writes land in the order given.
void WriteInBackground(const std::string& path, Platform::FileWriter::Produce produce,
                       std::string failurePrefix, Durable onDurable);

// For a change that was never queued (an unreadable file is kept): logs the line and
// reports false to onDurable from the main thread's next turn, never from inside the call.
void ReportNotWritten(const std::string& logLine, Durable onDurable);

}  // namespace ORB::Internal
