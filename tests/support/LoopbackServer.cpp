#include "support/LoopbackServer.h"

#include <chrono>
#include <stdexcept>

namespace ORB::Test {

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes, KeepAlive keepAlive) {
    if (keepAlive == KeepAlive::Off)
        server_.set_keep_alive_max_count(1);  // "Connection: close" on every response
    else
        server_.set_keep_alive_timeout(1);
    if (routes) routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only takes effect once the accept loop runs; the listening socket already
    // queues connections, so this wait is short and never part of a test's timing.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    Stop();
}

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::StallUntilStopped() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
}

void LoopbackServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

}  // namespace ORB::Test
