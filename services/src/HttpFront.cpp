/*
 * Serves HTTP on the loopback address with one event loop thread and two pools of worker threads.
 * The loop accepts connections, feeds received bytes to each connection's reader and posts a
 * complete request to a pool. The worker runs the handler, puts the answer in `done` under done_mu
 * and writes to a pipe that wakes the loop, which sends the answer. Connections belong to the loop
 * thread alone; workers know them by id. Call Bind() before Start(), and Bind() again before a
 * restart, because Stop() closes the listening socket.
 */
#include "HttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orb::services::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A fixed set of threads taking tasks in order; queued tasks are dropped on Stop().
class WorkerPool {
  public:
    // At least one thread is started, as otherwise posted tasks would never run. The threads start
    // in the body, when the members they use, stop_ included, are already initialised.
    explicit WorkerPool(int n) {
        for (int i = 0; i < std::max(1, n); ++i) threads_.emplace_back([this] { Run(); });
    }
    ~WorkerPool() { Stop(); }
    // A task posted after Stop() is dropped without notice to the poster.
    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) return;
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }
    // A running task is finished and waited for, so this must not be called from a worker. A
    // second call finds no threads and does nothing more.
    void Stop() {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
            tasks_.clear();
        }
        cv_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
        threads_.clear();
    }

  private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> l(mu_);
                // The condition is checked before sleeping and after each wake, so a notification
                // sent while this thread was working is not lost.
                cv_.wait(l, [this] { return stop_ || !tasks_.empty(); });
                if (stop_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs without the mutex so that other threads can take tasks meanwhile. A task must
            // not throw, because an exception leaving a thread ends the process.
            task();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// Built once, because it is sent to clients that never get a Conn.
const std::string kBusy = RefusalAnswer({503, "1006", "too many connections"});

// A request takes its connection from Idle through Reading, Busy and Writing back to Idle. One
// that arrives whole skips Reading. Draining follows a refusal whose client may still be sending.
enum class State { Idle, Reading, Busy, Writing, Draining };

struct Conn {
    explicit Conn(const ReaderLimits& limits) : reader(limits) {}
    std::uint64_t id = 0;
    int fd = -1;
    std::string peer_ip;
    int peer_port = 0;
    RequestReader reader;
    State state = State::Idle;
    // Its meaning follows the state: the end of the keep-alive wait, of the request, of the write
    // or of the draining. It is ignored while Busy.
    Clock::time_point deadline;
    Clock::time_point idle_since;
    std::string out;
    std::size_t out_pos = 0;
    bool close_after_write = false;
    bool linger = false;
    bool closed = false;
    bool served = false;  // a response was written: the next request's clock starts at its first byte
};

}  // namespace

struct HttpFront::Impl {
    Impl(FrontLimits l, Handler h, LaneSelector s, RefusalLog r)
        : limits(l), handler(std::move(h)), sign_in_lane(std::move(s)), on_refusal(std::move(r)) {}

    FrontLimits limits;
    Handler handler;
    LaneSelector sign_in_lane;
    RefusalLog on_refusal;

    int listen_fd = -1;
    // Workers write a byte to wake_w, and the loop polls wake_r along with the sockets.
    int wake_r = -1, wake_w = -1;
    std::thread loop;
    std::atomic<bool> stop{false};
    std::unique_ptr<WorkerPool> workers;
    std::unique_ptr<WorkerPool> sign_in_workers;

    // Guards `done`, where workers leave answers for the loop thread.
    std::mutex done_mu;
    std::vector<std::pair<std::uint64_t, FrontResponse>> done;

    // Keyed by a running id and not by descriptor, since the system reuses descriptors and a late
    // answer could otherwise reach a different client.
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
    std::uint64_t next_id = 1;
    Clock::time_point accept_paused_until;

    // The result can be ignored: when the pipe is full, the bytes already in it wake the loop.
    void Wake() {
        char c = 1;
        (void)!::write(wake_w, &c, 1);
    }

    // Marks the connection but leaves the object in conns, because Run() may still hold a pointer
    // to it. The flag also prevents a second close, which could hit a descriptor already reused
    // for another socket.
    void Close(Conn& c) {
        if (c.closed) return;
        c.closed = true;
        ::close(c.fd);
    }

    // Answers the request itself and closes the connection; with `linger` the
    // rest of what the client sends is read and dropped for a moment first.
    void Refuse(Conn& c, const detail::Refusal& r, bool linger = true) {
        if (on_refusal) on_refusal(c.reader.method(), c.reader.path(), r.status);
        c.out = RefusalAnswer(r);
        c.out_pos = 0;
        c.close_after_write = true;
        c.linger = linger;
        c.state = State::Writing;
        c.deadline = Clock::now() + limits.write_timeout;
        // Sends at once instead of waiting for the next poll, so the connection may already be
        // closed or draining when this returns.
        OnWritable(c);
    }

    // Hands what arrived to the connection's reader and acts on where it got.
    void Feed(Conn& c, const char* data, std::size_t size) {
        // Taken before the reader sees the data, because the clock must start when a request
        // begins. Later bytes of the same request do not extend it, so a slow sender cannot hold
        // the connection by trickling.
        const bool was_in_request = c.reader.InRequest();
        auto state = c.reader.Feed(data, size);
        // A new connection's first request runs on the clock started by the accept.
        if (!was_in_request && c.served && state != RequestReader::State::Idle) {
            c.deadline = Clock::now() + limits.request_timeout;
        }
        if (c.reader.TakeContinue()) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            // The socket's buffer is empty here; a short write only costs the client
            // its wait for the 100.
            (void)!::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        }
        switch (state) {
            case RequestReader::State::Idle:
                return;
            case RequestReader::State::Head:
            case RequestReader::State::Body:
                c.state = State::Reading;
                return;
            case RequestReader::State::Refused:
                return Refuse(c, c.reader.refusal());
            case RequestReader::State::Complete:
                return Dispatch(c);
        }
    }

    // The task carries the id and not the Conn, which may be gone when the handler finishes. A
    // Busy connection is not read, so it has one request at a time in work and answers keep their
    // order.
    void Dispatch(Conn& c) {
        FrontRequest req;
        req.request = c.reader.TakeRequest();
        req.peer_ip = c.peer_ip;
        req.peer_port = c.peer_port;
        c.state = State::Busy;
        std::uint64_t id = c.id;
        // Paths picked by the selector run on threads of their own, so a rush of one kind leaves
        // the other kind its threads. Without a selector everything goes to `workers`.
        WorkerPool& lane = sign_in_lane && sign_in_lane(req.request.path) ? *sign_in_workers : *workers;
        lane.Post([this, id, r = std::move(req)] {
            FrontResponse res;
            try {
                // An exception leaving the task would end the process, so it becomes a 500 that
                // also closes the connection.
                res = handler(r);
            } catch (...) {
                res.bytes = RefusalAnswer({500, "1006", "internal error"});
                res.keep_alive = false;
            }
            {
                std::lock_guard<std::mutex> g(done_mu);
                done.emplace_back(id, std::move(res));
            }
            // Called after the answer is stored, so the woken loop finds it.
            Wake();
        });
    }

    // Sends until the data is gone or the socket is full. In the latter case out_pos marks where
    // to go on: of 100000 bytes with 60000 taken, the next call starts at 60000.
    void OnWritable(Conn& c) {
        while (c.out_pos < c.out.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE,
            // which would end the process by default.
            ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Close(c);
            c.out_pos += static_cast<std::size_t>(n);
        }
        c.out.clear();
        c.out_pos = 0;
        if (c.close_after_write) {
            if (!c.linger) return Close(c);
            // Read what the client still sends for a moment, so that it sees the
            // answer instead of a reset.
            ::shutdown(c.fd, SHUT_WR);
            c.state = State::Draining;
            c.deadline = Clock::now() + std::chrono::seconds(1);
            return;
        }
        // Set before the Feed() below, which may move the connection straight on to Reading, Busy
        // or Writing.
        c.state = State::Idle;
        c.served = true;
        c.idle_since = Clock::now();
        c.deadline = c.idle_since + limits.keep_alive;
        Feed(c, nullptr, 0);  // a pipelined request may already be here
    }

    void OnReadable(Conn& c) {
        char buf[65536];
        // Eight reads of 64 KiB bound one turn to 512 KiB, so a fast sender cannot hold up the
        // others. poll reports the remaining data again in the next round.
        for (int round = 0; round < 8 && !c.closed; ++round) {
            // Feed() may have dispatched or refused the request. Further bytes then stay in the
            // socket's buffer, which slows the client down.
            if (c.state == State::Busy || c.state == State::Writing) return;
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Close(c);  // a half-sent request is dropped with its client
            // Received bytes are thrown away, and the deadline set on entering Draining still ends
            // the wait.
            if (c.state == State::Draining) continue;
            Feed(c, buf, static_cast<std::size_t>(n));
        }
    }

    void OnTimeout(Conn& c) {
        // A client in the middle of a request is told why. Idle, stalled and draining connections
        // are simply closed.
        if (c.state == State::Reading) return Refuse(c, {408, "1001", "request timeout"}, false);
        Close(c);
    }

    void AcceptAll() {
        for (;;) {
            sockaddr_in addr{};
            socklen_t len = sizeof addr;
            int fd =
                ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // With descriptors or memory used up, the waiting client keeps the listening
                    // socket readable and poll would return at once over and over; the pause
                    // avoids that spinning.
                    accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            // At the limit a waiting connection makes room for the new one. If the others are all
            // being handled, answered or drained, the new client gets the 503.
            if (conns.size() >= limits.max_connections && !EvictIdle()) {
                (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
                ::close(fd);
                continue;
            }
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto c = std::make_unique<Conn>(limits.reader);
            c->id = next_id++;
            c->fd = fd;
            char ip[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
            c->peer_ip = ip;
            c->peer_port = ntohs(addr.sin_port);
            c->idle_since = Clock::now();
            // The clock runs from the accept, so a client that connects and sends nothing is
            // closed after request_timeout.
            c->deadline = c->idle_since + limits.request_timeout;
            conns.emplace(c->id, std::move(c));
        }
    }

    // Makes room by closing the connection that has waited longest without a
    // request, or else the one whose request has been arriving the longest.
    bool EvictIdle() {
        Conn* idle = nullptr;
        Conn* partial = nullptr;
        for (auto& [id, c] : conns) {
            if (c->closed) continue;
            if (c->state == State::Idle) {
                if (!idle || c->idle_since < idle->idle_since) idle = c.get();
            } else if (c->state == State::Reading && (!partial || c->deadline < partial->deadline)) {
                partial = c.get();
            }
        }
        Conn* victim = idle ? idle : partial;
        if (!victim) return false;
        Close(*victim);
        // Erasing right away is possible because AcceptAll() runs after Run() has finished with
        // its list of polled pointers; calling this earlier in the round would leave one dangling.
        conns.erase(victim->id);
        return true;
    }

    // Swaps the list out under the lock and sends without it, so workers are not held up by
    // sockets.
    void TakeCompletions() {
        std::vector<std::pair<std::uint64_t, FrontResponse>> ready;
        {
            std::lock_guard<std::mutex> g(done_mu);
            ready.swap(done);
        }
        for (auto& [id, res] : ready) {
            auto it = conns.find(id);
            // The client may have gone while the handler ran; its answer is dropped.
            if (it == conns.end() || it->second->closed) continue;
            Conn& c = *it->second;
            c.out = std::move(res.bytes);
            c.out_pos = 0;
            c.close_after_write = !res.keep_alive;
            c.linger = false;
            c.state = State::Writing;
            c.deadline = Clock::now() + limits.write_timeout;
            OnWritable(c);
        }
    }

    // Each round handles socket events, then finished answers, new connections and timeouts, and
    // removes closed connections last. `polled` holds plain pointers into conns, so nothing may be
    // erased while it is being walked.
    void Run() {
        std::vector<pollfd> fds;
        std::vector<Conn*> polled;
        while (!stop.load()) {
            auto now = Clock::now();
            fds.clear();
            polled.clear();
            fds.push_back({wake_r, POLLIN, 0});
            bool listening = now >= accept_paused_until;
            if (listening) fds.push_back({listen_fd, POLLIN, 0});
            auto next = now + std::chrono::seconds(1);
            for (auto& [id, c] : conns) {
                short events = 0;
                if (c->state == State::Writing)
                    events = POLLOUT;
                else if (c->state != State::Busy)
                    events = POLLIN;
                if (c->state != State::Busy) next = std::min(next, c->deadline);
                // Leaving a Busy socket out entirely matters: poll reports a hang-up even when no
                // events are asked for, and the loop would spin until the handler finished.
                if (events == 0) continue;
                fds.push_back({c->fd, events, 0});
                polled.push_back(c.get());
            }
            if (!listening) next = std::min(next, accept_paused_until);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            // The conversion cuts fractions off, so 1 is added: a deadline 0.4 ms away waits 1 ms
            // instead of polling with 0 again and again.
            int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait) + 1));
            if (rc < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                char drain[256];
                // The pipe is emptied before TakeCompletions() looks at `done`. An answer stored
                // later writes a new byte and wakes the next round, so none is overlooked.
                while (::read(wake_r, drain, sizeof drain) > 0) {
                }
            }
            if (stop.load()) break;
            // The sockets follow the wake pipe and, unless accepting is paused, the listening
            // socket, so polled[0] belongs to fds[2] or fds[1].
            std::size_t base = listening ? 2 : 1;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                short rev = fds[base + i].revents;
                Conn& c = *polled[i];
                if (c.closed || rev == 0) continue;
                if (rev & POLLOUT) OnWritable(c);
                // OnWritable() may have closed the connection or finished its answer, so flag and
                // state are read afresh.
                if (!c.closed && (rev & (POLLIN | POLLHUP | POLLERR))) {
                    if (c.state == State::Writing) {
                        if (rev & (POLLHUP | POLLERR)) Close(c);
                    } else {
                        OnReadable(c);
                    }
                }
            }
            TakeCompletions();
            if (listening && (fds[1].revents & POLLIN)) AcceptAll();
            now = Clock::now();
            for (auto& [id, c] : conns) {
                // OnTimeout() may send or close but does not erase, so the iteration stays valid.
                if (!c->closed && c->state != State::Busy && c->deadline <= now) OnTimeout(*c);
            }
            for (auto it = conns.begin(); it != conns.end();) {
                if (it->second->closed)
                    it = conns.erase(it);
                else
                    ++it;
            }
        }
        // Stopping does not wait for answers in progress; their connections are closed here.
        for (auto& [id, c] : conns) Close(*c);
        conns.clear();
    }
};

HttpFront::HttpFront(FrontLimits limits, Handler handler, LaneSelector sign_in_lane, RefusalLog on_refusal)
    : impl_(std::make_unique<Impl>(limits, std::move(handler), std::move(sign_in_lane),
                                   std::move(on_refusal))) {}

HttpFront::~HttpFront() {
    Stop();
    // Covers Bind() without Start(), where Stop() returns early and leaves the socket open.
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

// Returns the port in use, or -1 on failure. With port 0 the system picks a free one, which
// getsockname then reads back.
int HttpFront::Bind(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // SO_REUSEADDR only: SO_REUSEPORT would let a second sandbox share a busy port.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->listen_fd = fd;
    return ntohs(addr.sin_port);
}

void HttpFront::Start() {
    Impl& m = *impl_;
    int p[2];
    // Both ends are non-blocking: the loop's draining read has to end when the pipe is empty, and
    // a worker's write must not wait when it is full.
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m.wake_r = p[0];
    m.wake_w = p[1];
    m.stop = false;
    m.workers = std::make_unique<WorkerPool>(m.limits.workers);
    m.sign_in_workers = std::make_unique<WorkerPool>(m.limits.sign_in_workers);
    m.loop = std::thread([&m] { m.Run(); });
}

void HttpFront::Stop() {
    Impl& m = *impl_;
    // The loop thread exists between Start() and the first Stop(), so further calls do nothing.
    if (!m.loop.joinable()) return;
    m.stop = true;
    m.Wake();
    // The loop is joined first so that nothing posts to the pools any more. The workers come next,
    // as a running task may still store an answer and call Wake(), and the pipe is closed after
    // both.
    m.loop.join();
    m.workers->Stop();
    m.sign_in_workers->Stop();
    m.done.clear();
    ::close(m.wake_r);
    ::close(m.wake_w);
    m.wake_r = m.wake_w = -1;
    if (m.listen_fd >= 0) ::close(m.listen_fd);
    m.listen_fd = -1;
}

}  // namespace orb::services::detail
