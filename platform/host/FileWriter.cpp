// The device-file writer: one detached thread draining a queue of whole-file writes.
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
    bool threadStarted = false;
    std::thread::id writerId;
    FileWriter::Poster poster;
};

// Replaced (the old one abandoned) in a forked child: the parent's writer thread does
// not exist there, and its mutex and condition variables may be mid-use.
State* gState = nullptr;
std::once_flag gInitOnce;

void AtForkPrepare() {
    gState->mutex.lock();
}
void AtForkParent() {
    gState->mutex.unlock();
}
void AtForkChild() {
    // The parent writes what it queued; the child starts empty, with the same poster.
    State* fresh = new State();
    fresh->poster = gState->poster;
    gState = fresh;
}

State& Get() {
    std::call_once(gInitOnce, [] {
        // Never destroyed: completions and late writes may come while the process exits.
        gState = new State();
        ::pthread_atfork(&AtForkPrepare, &AtForkParent, &AtForkChild);
    });
    return *gState;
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

void RunWriter(State* s) {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->work.wait(lock, [s] { return !s->queue.empty(); });
        std::shared_ptr<Job> job = std::move(s->queue.front());
        // From here a newer write of the path queues a job of its own, behind this one.
        s->queue.pop_front();
        lock.unlock();

        std::string error;
        bool ok = true;
        if (job->produce) {
            try {
                job->bytes = job->produce();
            } catch (const std::exception& e) {
                ok = false;
                error = std::string("the file's bytes could not be made: ") + e.what();
            } catch (...) {
                ok = false;
                error = "the file's bytes could not be made";
            }
            job->produce = nullptr;  // what it captured goes here, not on the caller's thread
        }
        if (ok) ok = WriteFileAtomically(job->path, job->bytes, &error);

        lock.lock();
        const FileWriter::Poster poster = s->poster;
        lock.unlock();
        Deliver(poster, std::move(job->done), ok, error);
        lock.lock();
        s->finishedSeq = job->seq;
        s->idle.notify_all();
    }
}

void Queue(const std::string& path, std::string bytes, FileWriter::Produce produce, FileWriter::Done onDone) {
    State& s = Get();
    FileWriter::Produce superseded;  // its captures go after the lock is let go
    std::lock_guard<std::mutex> lock(s.mutex);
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
    if (!s.threadStarted) {
        std::thread writer(&RunWriter, &s);
        s.writerId = writer.get_id();
        writer.detach();
        s.threadStarted = true;
    }
    s.work.notify_one();
}

}  // namespace

void FileWriter::Write(const std::string& path, std::string bytes, Done onDone) {
    Queue(path, std::move(bytes), nullptr, std::move(onDone));
}

void FileWriter::Write(const std::string& path, Produce produce, Done onDone) {
    Queue(path, std::string(), std::move(produce), std::move(onDone));
}

void FileWriter::Flush() {
    State& s = Get();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.threadStarted && std::this_thread::get_id() == s.writerId) return;  // would wait for itself
    const std::uint64_t target = s.lastSeq;
    s.idle.wait(lock, [&s, target] { return s.finishedSeq >= target; });
}

void FileWriter::SetCompletionPoster(Poster poster) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.poster = std::move(poster);
}

void FileWriter::ResetForTesting() {
    Flush();
    SetCompletionPoster(nullptr);
}

}  // namespace ORB::Platform
