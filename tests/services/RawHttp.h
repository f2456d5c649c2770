#pragma once

// Plain sockets for what httplib::Client cannot send (chunked or gzip bodies,
// header floods, bytes trickled slowly) and for tests holding more than
// FD_SETSIZE descriptors (httplib's client waits with select()).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace orb::services::testing {

struct RawAnswer {
    int status = 0;  // 0: no complete status line
    std::string head;
    std::string body;
    bool closed = false;  // the server closed the connection
};

class RawConnection {
  public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    RawConnection(RawConnection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

    bool ok() const { return fd_ >= 0; }

    // False once the peer stops taking bytes (closed or reset).
    bool Send(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One answer (Content-Length framed), or what arrived before `timeout` or the close.
    RawAnswer Read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        RawAnswer a;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto head_end = buf_.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                a.head = buf_.substr(0, head_end + 2);
                if (a.head.compare(0, 9, "HTTP/1.1 ") == 0 && a.head.size() > 12) {
                    a.status = std::stoi(a.head.substr(9, 3));
                }
                std::size_t length = 0;
                auto cl = Lower(a.head).find("\r\ncontent-length:");
                if (cl != std::string::npos) length = std::stoul(a.head.substr(cl + 17));
                if (a.status == 100) {  // interim answer: the real one follows
                    buf_.erase(0, head_end + 4);
                    a = RawAnswer();
                    continue;
                }
                if (buf_.size() >= head_end + 4 + length) {
                    a.body = buf_.substr(head_end + 4, length);
                    buf_.erase(0, head_end + 4 + length);
                    return a;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                a.closed = true;
                break;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
        a.status = 0;
        return a;
    }

    // True when the server has closed (EOF or reset) within `timeout`.
    bool ClosedWithin(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
        }
    }

  private:
    static std::string Lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    int fd_ = -1;
    std::string buf_;
};

// Raises the open-file limit to the hard limit while it lives (for tests holding
// many sockets); the previous limit comes back afterwards.
class RaisedFileLimit {
  public:
    RaisedFileLimit() {
        saved_ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        if (saved_ok_ && saved_.rlim_cur < saved_.rlim_max) {
            rlimit r = saved_;
            r.rlim_cur = r.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
    }
    ~RaisedFileLimit() {
        if (saved_ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    RaisedFileLimit(const RaisedFileLimit&) = delete;
    RaisedFileLimit& operator=(const RaisedFileLimit&) = delete;

  private:
    rlimit saved_{};
    bool saved_ok_ = false;
};

inline std::string FormPost(const std::string& path, const std::string& form,
                            const std::string& extra_headers = "") {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           extra_headers + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

}  // namespace orb::services::testing
