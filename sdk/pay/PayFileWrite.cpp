/*
 * Both functions log a failure before telling the optional callback: one from the writer's
 * completion, the other from a task it posts itself because no write exists to complete.
 */
#include "sdk/pay/PayFileWrite.h"

#include <utility>

#include <orb/core/ThreadManager.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Log.h>

namespace ORB::Internal {

void WriteInBackground(const std::string& path, Platform::FileWriter::Produce produce,
                       std::string failurePrefix, Durable onDurable) {
    // The writer posts its completions to the main thread (the engine installs that).
    Platform::FileWriter::Write(path, std::move(produce),
                                [prefix = std::move(failurePrefix), onDurable = std::move(onDurable)](
                                    bool ok, const std::string& error) {
                                    if (!ok) Log::Error(prefix + error);
                                    // Runs for success and failure alike, so a waiting caller
                                    // hears either way.
                                    if (onDurable) onDurable(ok);
                                });
}

void ReportNotWritten(const std::string& logLine, Durable onDurable) {
    Log::Error(logLine);
    if (!onDurable) return;
    // The callback is moved into the posted task, which therefore still owns it after this call
    // has returned.
    ThreadManager::RunInMainThread([onDurable = std::move(onDurable)] { onDurable(false); });
}

}  // namespace ORB::Internal
