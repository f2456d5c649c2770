#pragma once
// A loopback HTTP server in a child process (so its work does not share the
// benchmark's threads or heap) that answers every GET with a chunked body that never
// ends: one 16-byte chunk per connection every `interval`, the connections' turns
// spread evenly over the interval. It listens on `ports` ports, so a client that
// keeps at most 6 connections per host can have 6 x ports transfers on the wire.
// Fork it before the benchmark starts any thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ORB::Bench {

class ForkedDripServer {
  public:
    ForkedDripServer(int ports, std::chrono::milliseconds interval) {
        std::vector<int> listeners;
        for (int i = 0; i < ports; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof addr;
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
                throw std::runtime_error("drip server: cannot listen");
            listeners.push_back(fd);
            ports_.push_back(ntohs(addr.sin_port));
        }
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("drip server: fork failed");
        if (pid_ == 0) {
            Serve(listeners, interval);
            _exit(0);
        }
        for (int fd : listeners) close(fd);
    }
    ~ForkedDripServer() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ForkedDripServer(const ForkedDripServer&) = delete;
    ForkedDripServer& operator=(const ForkedDripServer&) = delete;

    // The URL of transfer i: the ports taken in turn.
    std::string Url(std::size_t i) const {
        return "http://127.0.0.1:" + std::to_string(ports_[i % ports_.size()]) + "/drip";
    }

  private:
    struct Connection {
        int fd = -1;
        std::string request;
        bool answering = false;
    };

    [[noreturn]] static void Serve(const std::vector<int>& listeners, std::chrono::milliseconds interval) {
        signal(SIGPIPE, SIG_IGN);
        const int ep = epoll_create1(0);
        for (int fd : listeners) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = static_cast<std::uint64_t>(fd) | (1ull << 40);  // a listener
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        std::vector<Connection> conns(65536);
        std::vector<int> answering;
        std::size_t turn = 0;
        const char head[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
        const char chunk[] = "10\r\n0123456789abcdef\r\n";
        using Clock = std::chrono::steady_clock;
        auto nextTick = Clock::now();
        const auto tick = std::chrono::milliseconds(1);
        epoll_event events[256];
        for (;;) {
            // Rounded up: the server sleeps until the next tick instead of spinning.
            const auto wait =
                std::chrono::duration_cast<std::chrono::microseconds>(nextTick - Clock::now()).count();
            const int n = epoll_wait(ep, events, 256, wait > 0 ? static_cast<int>((wait + 999) / 1000) : 0);
            for (int i = 0; i < n; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                const int fd = static_cast<int>(tag & 0xffffffffu);
                if (tag >> 40) {
                    for (;;) {
                        const int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (c < 0) break;
                        const int one = 1;
                        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        if (static_cast<std::size_t>(c) >= conns.size()) {
                            close(c);
                            continue;
                        }
                        conns[static_cast<std::size_t>(c)] = Connection{c, {}, false};
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        ev.data.u64 = static_cast<std::uint64_t>(c);
                        epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                    }
                    continue;
                }
                Connection& conn = conns[static_cast<std::size_t>(fd)];
                char buffer[4096];
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    // Out of the turns before the number can come back with a new
                    // connection, which must not get chunks before its head.
                    if (conn.answering) answering.erase(std::find(answering.begin(), answering.end(), fd));
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    conn = Connection{};
                    continue;
                }
                if (conn.answering) continue;
                conn.request.append(buffer, static_cast<std::size_t>(got));
                if (conn.request.find("\r\n\r\n") != std::string::npos) {
                    conn.answering = true;
                    if (write(fd, head, sizeof head - 1) < 0) continue;
                    answering.push_back(fd);
                }
            }
            if (Clock::now() < nextTick) continue;
            nextTick += tick;
            // Each tick serves the share of connections whose turn it is, so every
            // connection gets one chunk per interval.
            const std::size_t ticks = static_cast<std::size_t>(interval / tick);
            const std::size_t share = (answering.size() + ticks - 1) / (ticks ? ticks : 1);
            for (std::size_t k = 0; k < share && !answering.empty(); ++k) {
                turn = (turn + 1) % answering.size();
                if (write(answering[turn], chunk, sizeof chunk - 1) < 0) {
                }
            }
        }
    }

    std::vector<int> ports_;
    pid_t pid_ = -1;
};

}  // namespace ORB::Bench
