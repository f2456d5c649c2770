/*
 * Blocks the file writer inside the write hook until a test lets it go. The constructor installs
 * the hook, learns the writer's thread id from a probe write and only then closes the gate; after
 * that the hook and the public methods meet in Gate, under its mutex.
 */
#include "support/HeldWriter.h"

#include "platform/host/WriteHook.h"

#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>

#include "support/TempDir.h"

namespace ORB::Test {

HeldWriter::HeldWriter() {
    // The writer thread's id, learned from a write of its own before the gate closes.
    {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->held = false;
    }
    // The hook holds its own reference, so the gate lives as long as the hook does.
    auto gate = gate_;
    Platform::SetWriteHookForTesting([gate](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage != Platform::WriteStage::BeforeRename) return;
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (gate->writer == std::thread::id()) gate->writer = std::this_thread::get_id();
        if (std::this_thread::get_id() != gate->writer) return;
        gate->stopped = gate->held;
        gate->changed.notify_all();
        // Waiting gives up the mutex, which lets Release() and Stopped() get in.
        gate->changed.wait(lock, [&] { return !gate->held; });
        gate->stopped = false;
    });
    TempDir probe;
    Platform::FileWriter::Flush();  // the writer's first write is the probe, not a step's
    Platform::FileWriter::Write(probe.File("probe"), "p");
    Platform::FileWriter::Flush();
    Hold();
}

HeldWriter::~HeldWriter() {
    // Must come before Flush(), which would otherwise wait for a writer that is still blocked.
    Release();
    Platform::FileWriter::Flush();
    Platform::SetWriteHookForTesting(nullptr);
}

void HeldWriter::Hold() {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->held = true;
}

void HeldWriter::Release() {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    gate_->held = false;
    gate_->changed.notify_all();
}

bool HeldWriter::Stopped() const {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    return gate_->stopped;
}

}  // namespace ORB::Test
