// The device-file writer: one thread draining a queue of whole-file writes.
#include <orb/platform/FileWriter.h>

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <orb/platform/AtomicFile.h>

#include "platform/ProcessWide.h"
#include "platform/host/FileWriterTesting.h"

namespace ORB::Platform {
namespace {

struct Job {
    std::string path;
    std::string bytes;
    FileWriter::Produce produce;         // when set, makes the bytes on the writer thread
    std::vector<FileWriter::Done> done;  // one per Write() this job stands for
    std::uint64_t seq = 0;               // position in the queue, for Flush()
};

struct State {
    std::mutex mutex;
    std::condition_variable work;  // the writer waits for jobs
    std::condition_variable idle;  // Flush() waits for finished jobs
    // Jobs that have not started; the writer takes the front.
    std::deque<std::shared_ptr<Job>> queue;
    std::uint64_t lastSeq = 0;      // of the newest job
    std::uint64_t finishedSeq = 0;  // jobs run one at a time, in order
    std::uint64_t runningSeq = 0;   // of the job being written now, or the last one written
    bool crashed = false;           // a simulated crash: writes are dropped until the reset
    std::thread writer;             // started by the first write
    std::thread::id writerId;
    bool stopped = false;  // the process reset ended the writer: writes run on the caller's thread
    FileWriter::Poster poster;
};

State& TheState();

void AtForkPrepare() {
    TheState().mutex.lock();
}
void AtForkParent() {
    TheState().mutex.unlock();
}
void AtForkChild();

void RunWriter(State* s);
void WaitForQueued(State& s);

// Never destroyed: completions and late writes may come while the process exits. A
// reset lets the queued writes land and ends the writer thread.
Internal::ProcessWide<State>& Instance() {
    static Internal::ProcessWide<State> instance(
        [] {
            static const bool forkHandlers =
                ::pthread_atfork(&AtForkPrepare, &AtForkParent, &AtForkChild) == 0;
            (void)forkHandlers;
            return new State();
        },
        [](State& s) {
            WaitForQueued(s);
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.stopped = true;
                s.work.notify_all();
            }
            if (s.writer.joinable()) s.writer.join();
        });
    return instance;
}

State& TheState() {
    return Instance().Get();
}

// Replaced (the old one abandoned) in a forked child: the parent's writer thread does
// not exist there, and its mutex and condition variables may be mid-use.
void AtForkChild() {
    // The parent writes what it queued; the child starts empty, with the same poster.
    FileWriter::Poster poster = TheState().poster;
    Instance().ReplaceInForkedChild().poster = std::move(poster);
}

void Deliver(const FileWriter::Poster& poster, std::vector<FileWriter::Done> done, bool ok,
             const std::string& error) {
    for (auto& each : done) {
        if (!each) continue;
        if (poster) {
            poster([fn = std::move(each), ok, error] { fn(ok, error); });
        } else {
            try {
                each(ok, error);
            } catch (...) {
                // A completion's failure must not end the writer thread.
            }
        }
    }
}

// Makes the job's bytes (when it has a producer), writes them and reports the result.
void RunJob(State& s, Job& job) {
    std::string error;
    bool ok = true;
    if (job.produce) {
        try {
            job.bytes = job.produce();
        } catch (const std::exception& e) {
            ok = false;
            error = std::string("the file's bytes could not be made: ") + e.what();
        } catch (...) {
            ok = false;
            error = "the file's bytes could not be made";
        }
        job.produce = nullptr;  // what it captured goes here, not on the caller's thread
    }
    if (ok) ok = WriteFileAtomically(job.path, job.bytes, &error);

    FileWriter::Poster poster;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        poster = s.poster;
    }
    Deliver(poster, std::move(job.done), ok, error);
}

void RunWriter(State* s) {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->work.wait(lock, [s] { return !s->queue.empty() || s->stopped; });
        if (s->queue.empty()) return;  // stopped, and every queued write has landed
        std::shared_ptr<Job> job = std::move(s->queue.front());
        // From here a newer write of the path queues a job of its own, behind this one.
        s->queue.pop_front();
        s->runningSeq = job->seq;
        lock.unlock();
        RunJob(*s, *job);
        lock.lock();
        s->finishedSeq = job->seq;
        s->idle.notify_all();
    }
}

void Queue(const std::string& path, std::string bytes, FileWriter::Produce produce, FileWriter::Done onDone) {
    State& s = TheState();
    FileWriter::Produce superseded;  // its captures go after the lock is let go
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.crashed) return;  // the dead process's write never reaches the disk
    if (s.stopped) {
        lock.unlock();
        Job job{path, std::move(bytes), std::move(produce), {std::move(onDone)}, 0};
        RunJob(s, job);
        return;
    }
    // Only the last queued job takes a newer write's bytes: merged into an earlier one,
    // this file would land before files written in between, and a step that relies on
    // their order (the order record gone before the purchase record) could be undone by
    // a crash.
    if (!s.queue.empty() && s.queue.back()->path == path) {
        s.queue.back()->bytes = std::move(bytes);
        superseded = std::exchange(s.queue.back()->produce, std::move(produce));
        s.queue.back()->done.push_back(std::move(onDone));
        return;
    }
    auto job = std::make_shared<Job>();
    job->path = path;
    job->bytes = std::move(bytes);
    job->produce = std::move(produce);
    job->done.push_back(std::move(onDone));
    job->seq = ++s.lastSeq;
    s.queue.push_back(std::move(job));
    if (!s.writer.joinable()) {
        s.writer = std::thread(&RunWriter, &s);
        s.writerId = s.writer.get_id();
    }
    s.work.notify_one();
}

void WaitForQueued(State& s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (std::this_thread::get_id() == s.writerId) return;  // would wait for itself
    const std::uint64_t target = s.lastSeq;
    s.idle.wait(lock, [&s, target] { return s.finishedSeq >= target; });
}

}  // namespace

void FileWriter::Write(const std::string& path, std::string bytes, Done onDone) {
    Queue(path, std::move(bytes), nullptr, std::move(onDone));
}

void FileWriter::Write(const std::string& path, Produce produce, Done onDone) {
    Queue(path, std::string(), std::move(produce), std::move(onDone));
}

void FileWriter::Flush() {
    WaitForQueued(TheState());
}

std::size_t CrashFileWriterForTesting() {
    State& s = TheState();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.crashed = true;
    std::size_t dropped = 0;
    for (const auto& job : s.queue) dropped += job->done.size();
    s.queue.clear();
    if (std::this_thread::get_id() != s.writerId) {
        const std::uint64_t running = s.runningSeq;
        s.idle.wait(lock, [&s, running] { return s.finishedSeq >= running; });
    }
    s.finishedSeq = s.lastSeq;  // nothing is left for a flush to wait for
    s.idle.notify_all();
    return dropped;
}

void FileWriter::SetCompletionPoster(Poster poster) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.poster = std::move(poster);
}

}  // namespace ORB::Platform
