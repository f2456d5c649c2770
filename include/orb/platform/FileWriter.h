#pragma once
/// @file
/// The one writer thread for the files on the device. Writes with fsync are slow and
/// must not stall a frame, so the main thread hands the bytes over and goes on; a step
/// that needs the file durable continues from the write's completion.
///
///   FileWriter::Write(path, text, [](bool ok, const std::string& error) { ... });
///
/// Each write is atomic (WriteFileAtomically: temporary file, fsync, rename). Writes land
/// in the order they were given, across paths too: a later write never lands before an
/// earlier one. A write that has not started when a newer one for the same path comes,
/// with nothing queued between them, is superseded by it (its bytes never land, its
/// completion reports the newer write's result). Every completion runs exactly once,
/// through the completion poster.
#include <functional>
#include <string>

namespace ORB::Platform {

/// The one writer thread of the device files (see the file text).
class FileWriter {
  public:
    /// Hears a write's outcome.
    using Done = std::function<void(bool ok, const std::string& error)>;
    /// Posts a task to the thread that hears outcomes.
    using Poster = std::function<void(std::function<void()> task)>;
    /// Makes a file's bytes on the writer thread; it owns what it reads. An exception
    /// from it fails the write (the old file stays).
    using Produce = std::function<std::string()>;

    /// Any thread. Queues the write; onDone (may be empty) reports it.
    static void Write(const std::string& path, std::string bytes, Done onDone = nullptr);
    /// The same, with the bytes made when the write starts: for a file whose
    /// serialisation would itself stall a frame. A superseded write is never produced.
    static void Write(const std::string& path, Produce produce, Done onDone = nullptr);
    /// Any thread but the writer's own. Returns once every write queued before the call
    /// has landed or failed (their completions are posted, not necessarily run).
    static void Flush();

    /// Where completions run. Engine::Startup() installs the main-thread dispatcher
    /// (ThreadManager::RunInMainThread); without a poster they run on the writer thread.
    static void SetCompletionPoster(Poster poster);
};

}  // namespace ORB::Platform
