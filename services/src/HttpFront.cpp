#include "HttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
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
    explicit WorkerPool(int n) {
        for (int i = 0; i < std::max(1, n); ++i) threads_.emplace_back([this] { Run(); });
    }
    ~WorkerPool() { Stop(); }
    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) return;
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }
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
                cv_.wait(l, [this] { return stop_ || !tasks_.empty(); });
                if (stop_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

bool IEquals(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

// The sandbox's error body; the messages are constant text.
std::string ErrorResponse(int status, const char* error_code, const char* msg) {
    std::string body = std::string("{\"error_code\":\"") + error_code + "\",\"error_msg\":\"" + msg + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct Refused {
    int status;
    const char* code;
    const char* msg;
};

enum class State { Idle, Head, Body, Busy, Writing, Draining };
enum class ChunkState { Size, Data, DataEnd, Trailer, Done };

struct Conn {
    std::uint64_t id = 0;
    int fd = -1;
    std::string peer_ip;
    int peer_port = 0;
    State state = State::Idle;
    Clock::time_point deadline;
    Clock::time_point idle_since;
    std::string in;
    std::string out;
    std::size_t out_pos = 0;
    bool close_after_write = false;
    bool linger = false;
    bool closed = false;
    bool served = false;  // a response was written: the next request's clock starts at its first byte
    // The request being read.
    std::size_t head_scan = 0;
    std::string method;
    std::string path;
    std::string head;  // request line and kept header lines, each with CRLF
    bool chunked = false;
    std::size_t content_length = 0;
    int encoding = 0;  // 0 identity, 1 gzip, 2 deflate
    std::string body;
    ChunkState chunk_state = ChunkState::Size;
    std::size_t chunk_left = 0;
    std::size_t trailer_bytes = 0;
    std::size_t trailer_count = 0;
};

}  // namespace

int InflateBounded(const std::string& in, bool gzip, std::size_t limit, std::string& out) {
    z_stream zs{};
    // 15 + 16: a gzip stream; 15 + 32: zlib or gzip, whichever header is there.
    int bits = gzip ? 15 + 16 : 15 + 32;
    if (inflateInit2(&zs, bits) != Z_OK) return 2;
    out.clear();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return 2;
        }
        out.append(buf, sizeof buf - zs.avail_out);
        if (out.size() > limit) {
            inflateEnd(&zs);
            return 1;
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            return 2;  // truncated
        }
    }
    inflateEnd(&zs);
    return 0;
}

struct HttpFront::Impl {
    Impl(FrontLimits l, Handler h, LaneSelector s, Refusal r)
        : limits(l), handler(std::move(h)), sign_in_lane(std::move(s)), on_refusal(std::move(r)) {}

    FrontLimits limits;
    Handler handler;
    LaneSelector sign_in_lane;
    Refusal on_refusal;

    int listen_fd = -1;
    int wake_r = -1, wake_w = -1;
    std::thread loop;
    std::atomic<bool> stop{false};
    std::unique_ptr<WorkerPool> workers;
    std::unique_ptr<WorkerPool> sign_in_workers;

    std::mutex done_mu;
    std::vector<std::pair<std::uint64_t, FrontResponse>> done;

    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns;
    std::uint64_t next_id = 1;
    Clock::time_point accept_paused_until;

    void Wake() {
        char c = 1;
        (void)!::write(wake_w, &c, 1);
    }

    void Close(Conn& c) {
        if (c.closed) return;
        c.closed = true;
        ::close(c.fd);
    }

    // Answers the request itself and closes the connection; with `linger` the
    // rest of what the client sends is read and dropped for a moment first.
    void Refuse(Conn& c, const Refused& r, bool linger = true) {
        if (on_refusal) on_refusal(c.method, c.path, r.status);
        c.in.clear();
        c.body.clear();
        c.out = ErrorResponse(r.status, r.code, r.msg);
        c.out_pos = 0;
        c.close_after_write = true;
        c.linger = linger;
        c.state = State::Writing;
        c.deadline = Clock::now() + limits.write_timeout;
        OnWritable(c);
    }

    void ResetRequest(Conn& c) {
        c.head_scan = 0;
        c.method.clear();
        c.path.clear();
        c.head.clear();
        c.chunked = false;
        c.content_length = 0;
        c.encoding = 0;
        c.body.clear();
        c.chunk_state = ChunkState::Size;
        c.chunk_left = 0;
        c.trailer_bytes = 0;
        c.trailer_count = 0;
    }

    // Parses a complete head (without its final CRLF CRLF); sets up the body.
    std::optional<Refused> ParseHead(Conn& c, const std::string& text, bool& expect_continue) {
        const Refused bad{400, "1001", "bad request"};
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos <= text.size()) {
            std::size_t e = text.find("\r\n", pos);
            if (e == std::string::npos) e = text.size();
            lines.push_back(text.substr(pos, e - pos));
            pos = e + 2;
        }
        if (lines.size() - 1 > limits.max_header_count) {
            return Refused{431, "1002", "request header fields too large"};
        }
        const std::string& line = lines[0];
        if (line.size() > limits.max_request_line) return Refused{414, "1001", "URI too long"};
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return bad;
        c.method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string version = line.substr(sp2 + 1);
        if (c.method.empty() || !std::all_of(c.method.begin(), c.method.end(), IsTokenChar)) return bad;
        if (target.empty() || target[0] != '/') return bad;
        for (char ch : target) {
            if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return bad;
        }
        if (version.size() != 8 || version.compare(0, 7, "HTTP/1.") != 0) {
            if (version.compare(0, 5, "HTTP/") == 0) {
                return Refused{505, "1001", "HTTP version not supported"};
            }
            return bad;
        }
        c.path = target.substr(0, target.find('?'));
        c.head = line + "\r\n";
        bool have_length = false, have_te = false;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& h = lines[i];
            auto colon = h.find(':');
            if (colon == std::string::npos || colon == 0) return bad;
            std::string name = h.substr(0, colon);
            if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return bad;  // also obs-fold
            std::string value = Trim(h.substr(colon + 1));
            for (char ch : value) {
                if (ch == '\0' || ch == '\r' || ch == '\n') return bad;
            }
            if (IEquals(name, "Content-Length")) {
                if (value.empty() || value.size() > 19 ||
                    !std::all_of(value.begin(), value.end(), [](char d) { return d >= '0' && d <= '9'; })) {
                    return bad;
                }
                std::size_t n = std::stoull(value);
                if (have_length && n != c.content_length) return bad;
                have_length = true;
                c.content_length = n;
            } else if (IEquals(name, "Transfer-Encoding")) {
                if (have_te || !IEquals(value, "chunked")) {
                    return Refused{501, "1001", "unsupported transfer encoding"};
                }
                have_te = true;
            } else if (IEquals(name, "Content-Encoding")) {
                if (c.encoding != 0) return Refused{415, "1001", "unsupported content encoding"};
                if (IEquals(value, "gzip") || IEquals(value, "x-gzip")) {
                    c.encoding = 1;
                } else if (IEquals(value, "deflate")) {
                    c.encoding = 2;
                } else if (!IEquals(value, "identity")) {
                    return Refused{415, "1001", "unsupported content encoding"};
                }
            } else if (IEquals(name, "Expect")) {
                if (!IEquals(value, "100-continue")) return Refused{417, "1001", "expectation failed"};
                expect_continue = true;
            } else {
                c.head += h + "\r\n";
            }
        }
        // Both framings at once is how requests are smuggled past a front.
        if (have_length && have_te) return bad;
        if (have_length && c.content_length > limits.max_body_bytes) {
            return Refused{413, "1002", "payload too large"};
        }
        c.chunked = have_te;
        return std::nullopt;
    }

    // Chunked body bytes from c.in into c.body; true when the last chunk and trailers are read.
    std::optional<Refused> DecodeChunks(Conn& c, bool& done) {
        const Refused bad{400, "1001", "bad chunked body"};
        std::size_t pos = 0;
        done = false;
        while (!done) {
            if (c.chunk_state == ChunkState::Size || c.chunk_state == ChunkState::Trailer) {
                std::size_t e = c.in.find("\r\n", pos);
                if (e == std::string::npos) {
                    if (c.in.size() - pos > 1024 && c.chunk_state == ChunkState::Size) return bad;
                    if (c.chunk_state == ChunkState::Trailer &&
                        c.trailer_bytes + (c.in.size() - pos) > limits.max_header_bytes) {
                        return Refused{431, "1002", "request header fields too large"};
                    }
                    break;
                }
                std::string line = c.in.substr(pos, e - pos);
                pos = e + 2;
                if (c.chunk_state == ChunkState::Trailer) {
                    if (line.empty()) {
                        c.chunk_state = ChunkState::Done;
                        done = true;
                        break;
                    }
                    c.trailer_bytes += line.size() + 2;
                    if (++c.trailer_count > limits.max_header_count ||
                        c.trailer_bytes > limits.max_header_bytes) {
                        return Refused{431, "1002", "request header fields too large"};
                    }
                    continue;  // trailers are read and dropped
                }
                std::string hex = Trim(line.substr(0, line.find(';')));
                if (hex.empty() || hex.size() > 15) return bad;
                std::size_t size = 0;
                for (char h : hex) {
                    int v = (h >= '0' && h <= '9')   ? h - '0'
                            : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                            : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                     : -1;
                    if (v < 0) return bad;
                    size = size * 16 + static_cast<std::size_t>(v);
                }
                if (size > limits.max_body_bytes || c.body.size() + size > limits.max_body_bytes) {
                    return Refused{413, "1002", "payload too large"};
                }
                if (size == 0) {
                    c.chunk_state = ChunkState::Trailer;
                } else {
                    c.chunk_left = size;
                    c.chunk_state = ChunkState::Data;
                }
            } else if (c.chunk_state == ChunkState::Data) {
                std::size_t n = std::min(c.chunk_left, c.in.size() - pos);
                if (n == 0) break;
                c.body.append(c.in, pos, n);
                pos += n;
                c.chunk_left -= n;
                if (c.chunk_left == 0) c.chunk_state = ChunkState::DataEnd;
            } else if (c.chunk_state == ChunkState::DataEnd) {
                if (c.in.size() - pos < 2) break;
                if (c.in.compare(pos, 2, "\r\n") != 0) return bad;
                pos += 2;
                c.chunk_state = ChunkState::Size;
            }
        }
        c.in.erase(0, pos);
        return std::nullopt;
    }

    // Moves the connection's request forward with what has been read.
    void Advance(Conn& c) {
        for (;;) {
            if (c.closed) return;
            switch (c.state) {
                case State::Idle: {
                    // Empty lines between requests are allowed.
                    std::size_t skip = 0;
                    while (skip < c.in.size() && (c.in[skip] == '\r' || c.in[skip] == '\n')) ++skip;
                    c.in.erase(0, skip);
                    if (c.in.empty()) return;
                    ResetRequest(c);
                    c.state = State::Head;
                    // A new connection's first request runs on the clock started by the accept.
                    if (c.served) c.deadline = Clock::now() + limits.request_timeout;
                    break;
                }
                case State::Head: {
                    std::size_t from = c.head_scan > 3 ? c.head_scan - 3 : 0;
                    std::size_t end = c.in.find("\r\n\r\n", from);
                    if (end == std::string::npos) {
                        c.head_scan = c.in.size();
                        std::size_t first = c.in.find("\r\n");
                        if (first == std::string::npos && c.in.size() > limits.max_request_line) {
                            return Refuse(c, {414, "1001", "URI too long"});
                        }
                        if (c.in.size() > limits.max_header_bytes) {
                            return Refuse(c, {431, "1002", "request header fields too large"});
                        }
                        return;
                    }
                    if (end + 4 > limits.max_header_bytes) {
                        return Refuse(c, {431, "1002", "request header fields too large"});
                    }
                    bool expect_continue = false;
                    auto refused = ParseHead(c, c.in.substr(0, end), expect_continue);
                    if (refused) return Refuse(c, *refused);
                    c.in.erase(0, end + 4);
                    bool has_body = c.chunked || c.content_length > 0;
                    if (expect_continue && has_body && c.in.empty()) {
                        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                        // The socket's buffer is empty here; a short write only costs the
                        // client its wait for the 100.
                        (void)!::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
                    }
                    c.state = State::Body;
                    break;
                }
                case State::Body: {
                    if (c.chunked) {
                        bool done = false;
                        auto refused = DecodeChunks(c, done);
                        if (refused) return Refuse(c, *refused);
                        if (!done) return;
                    } else {
                        if (c.in.size() < c.content_length) return;
                        c.body = c.in.substr(0, c.content_length);
                        c.in.erase(0, c.content_length);
                    }
                    return Dispatch(c);
                }
                case State::Busy:
                case State::Writing:
                case State::Draining:
                    return;
            }
        }
    }

    void Dispatch(Conn& c) {
        if (c.encoding != 0) {
            std::string decoded;
            int rc = InflateBounded(c.body, c.encoding == 1, limits.max_body_bytes, decoded);
            if (rc == 1) return Refuse(c, {413, "1002", "payload too large"});
            if (rc != 0) return Refuse(c, {400, "1001", "body does not decode"});
            c.body = std::move(decoded);
        }
        FrontRequest req;
        req.bytes = c.head;
        if (!c.body.empty() || c.method == "POST" || c.method == "PUT" || c.method == "PATCH") {
            req.bytes += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        }
        req.bytes += "\r\n";
        req.bytes += c.body;
        req.path = c.path;
        req.peer_ip = c.peer_ip;
        req.peer_port = c.peer_port;
        c.body.clear();
        c.state = State::Busy;
        std::uint64_t id = c.id;
        WorkerPool& lane = sign_in_lane && sign_in_lane(c.path) ? *sign_in_workers : *workers;
        lane.Post([this, id, r = std::move(req)] {
            FrontResponse res;
            try {
                res = handler(r);
            } catch (...) {
                res.bytes = ErrorResponse(500, "1006", "internal error");
                res.keep_alive = false;
            }
            {
                std::lock_guard<std::mutex> g(done_mu);
                done.emplace_back(id, std::move(res));
            }
            Wake();
        });
    }

    void OnWritable(Conn& c) {
        while (c.out_pos < c.out.size()) {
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
        c.state = State::Idle;
        c.served = true;
        c.idle_since = Clock::now();
        c.deadline = c.idle_since + limits.keep_alive;
        Advance(c);  // a pipelined request may already be here
    }

    void OnReadable(Conn& c) {
        char buf[65536];
        for (int round = 0; round < 8 && !c.closed; ++round) {
            if (c.state == State::Busy || c.state == State::Writing) return;
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Close(c);  // a half-sent request is dropped with its client
            if (c.state == State::Draining) continue;
            c.in.append(buf, static_cast<std::size_t>(n));
            Advance(c);
        }
    }

    void OnTimeout(Conn& c) {
        if (c.state == State::Head || c.state == State::Body) {
            return Refuse(c, {408, "1001", "request timeout"}, false);
        }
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
                    accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            if (conns.size() >= limits.max_connections && !EvictIdle()) {
                static const std::string kBusy = ErrorResponse(503, "1006", "too many connections");
                (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
                ::close(fd);
                continue;
            }
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto c = std::make_unique<Conn>();
            c->id = next_id++;
            c->fd = fd;
            char ip[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
            c->peer_ip = ip;
            c->peer_port = ntohs(addr.sin_port);
            c->idle_since = Clock::now();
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
            if (c->state == State::Idle && c->in.empty()) {
                if (!idle || c->idle_since < idle->idle_since) idle = c.get();
            } else if ((c->state == State::Head || c->state == State::Body) &&
                       (!partial || c->deadline < partial->deadline)) {
                partial = c.get();
            }
        }
        Conn* victim = idle ? idle : partial;
        if (!victim) return false;
        Close(*victim);
        conns.erase(victim->id);
        return true;
    }

    void TakeCompletions() {
        std::vector<std::pair<std::uint64_t, FrontResponse>> ready;
        {
            std::lock_guard<std::mutex> g(done_mu);
            ready.swap(done);
        }
        for (auto& [id, res] : ready) {
            auto it = conns.find(id);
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
                if (events == 0) continue;
                fds.push_back({c->fd, events, 0});
                polled.push_back(c.get());
            }
            if (!listening) next = std::min(next, accept_paused_until);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait) + 1));
            if (rc < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                char drain[256];
                while (::read(wake_r, drain, sizeof drain) > 0) {
                }
            }
            if (stop.load()) break;
            std::size_t base = listening ? 2 : 1;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                short rev = fds[base + i].revents;
                Conn& c = *polled[i];
                if (c.closed || rev == 0) continue;
                if (rev & POLLOUT) OnWritable(c);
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
                if (!c->closed && c->state != State::Busy && c->deadline <= now) OnTimeout(*c);
            }
            for (auto it = conns.begin(); it != conns.end();) {
                if (it->second->closed)
                    it = conns.erase(it);
                else
                    ++it;
            }
        }
        for (auto& [id, c] : conns) Close(*c);
        conns.clear();
    }
};

HttpFront::HttpFront(FrontLimits limits, Handler handler, LaneSelector sign_in_lane, Refusal on_refusal)
    : impl_(std::make_unique<Impl>(limits, std::move(handler), std::move(sign_in_lane),
                                   std::move(on_refusal))) {}

HttpFront::~HttpFront() {
    Stop();
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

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
    if (!m.loop.joinable()) return;
    m.stop = true;
    m.Wake();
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
