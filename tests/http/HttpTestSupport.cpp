#include "HttpTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <orb/engine/Engine.h>

#include "support/Pump.h"

namespace ORB::Test {

namespace {

int BoundLoopbackSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back for the URLs.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind() failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

std::string LoopbackUrl(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

// ---- RawServer -----------------------------------------------------------------------

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = BoundLoopbackSocket(port_);
    if (::listen(listenFd_, 16) != 0) throw std::runtime_error("listen() failed");
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2() failed");
    // Started last, because Loop uses both descriptors at once. Clients that connect before it
    // runs wait in the listen backlog.
    thread_ = std::thread([this] { Loop(); });
}

RawServer::~RawServer() {
    // Loop waits in poll without a timeout, so this byte is what ends it. The join comes before
    // the closes, or the thread could poll a descriptor number that is already reused.
    const char byte = 1;
    (void)!::write(wakeFds_[1], &byte, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

std::string RawServer::Url(const std::string& path) const {
    return LoopbackUrl(port_, path);
}

std::vector<std::string> RawServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RawServer::Loop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval limit{5, 0};  // a safety net: a stuck client never hangs the server thread
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const int index = connections_.fetch_add(1);
        // Runs on this thread, so the next connection waits until the handler returns. The loop
        // closes fd, so the handler must not.
        handler_(*this, fd, index);
        ::close(fd);
    }
}

std::string RawServer::ReadRequest(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return "";
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string lower = data.substr(0, headEnd);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t length = 0;
    const std::size_t at = lower.find("\r\ncontent-length:");
    // 17 is the length of the searched text, its line break included. For "Content-Length: 5"
    // stoul skips the space and gives 5; without the header length stays 0.
    if (at != std::string::npos) length = std::stoul(lower.substr(at + 17));
    // The 4 covers the blank-line marker: with headEnd 100 and length 5 the request is complete at
    // 109 bytes. A body cut short is still recorded.
    while (data.size() < headEnd + 4 + length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(data);
    return data;
}

void RawServer::WriteAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // could end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string RawServer::OkResponse(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- RefusingPort ----------------------------------------------------------------------

RefusingPort::RefusingPort() {
    fd_ = BoundLoopbackSocket(port_);
}
RefusingPort::~RefusingPort() {
    ::close(fd_);
}
std::string RefusingPort::Url(const std::string& path) const {
    return LoopbackUrl(port_, path);
}

// ---- UnacceptingListener ----------------------------------------------------------------

UnacceptingListener::UnacceptingListener() {
    fd_ = BoundLoopbackSocket(port_);
    if (::listen(fd_, 0) != 0) throw std::runtime_error("listen() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    // Fill the accept queue (and then some); later handshakes are dropped by the kernel.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // constructor.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers_.push_back(c);
    }
    // Let the fillers' handshakes land before the client under test connects.
    pollfd p{fillers_[0], POLLOUT, 0};
    ::poll(&p, 1, 1000);
}

UnacceptingListener::~UnacceptingListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
}

std::string UnacceptingListener::Url(const std::string& path) const {
    return LoopbackUrl(port_, path);
}

// ---- pumping -------------------------------------------------------------------------

bool PumpUntilIdle(std::chrono::milliseconds limit) {
    const bool idle = PumpUntil([] { return Platform::HttpClient::InFlight() == 0; }, limit);
    // These frames run after a timeout too, but the result was fixed before them.
    for (int i = 0; i < 3; ++i) Engine::Frame();
    return idle;
}

}  // namespace ORB::Test
