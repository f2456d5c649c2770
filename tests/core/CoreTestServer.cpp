/*
 * Runs an httplib server on a loopback port in its own thread and keeps a copy of each request it
 * handles. The handler parses a request into a Recorded, appends it and copies the current
 * responder under one mutex, then builds the answer from the Reply that responder returns. A test
 * thread can therefore swap the responder or read the recorded requests while the server runs.
 * Stopping closes the client's connections before the server thread is joined. The free functions
 * drive engine frames while a test waits and find a port that refuses connections.
 */
#include "CoreTestServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include <orb/engine/Engine.h>

#include "platform/http/HttpClient.h"
#include "support/Pump.h"

namespace ORB::CoreTest {
namespace {

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its key or value.
// "a=1&b&c=x+y" gives {a,1}, {b,""}, {c,"x y"}: a part without '=' becomes a key with an empty
// value, and order and duplicates are kept.
Params ParseQueryText(const std::string& text) {
    Params out;
    if (text.empty()) return out;
    std::size_t start = 0;
    // The <= lets a trailing '&' yield one last empty pair. Without a further '&', end is the
    // text's size and start moves past it, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        const std::string key = eq == std::string::npos ? pair : pair.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        out.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string Recorded::Header(const std::string& name) const {
    const auto values = HeaderValues(name);
    return values.empty() ? std::string() : values.front();
}

std::vector<std::string> Recorded::HeaderValues(const std::string& name) const {
    std::vector<std::string> out;
    // The multimap compares its keys by case, while HTTP header names ignore case, so each entry
    // is compared by hand instead of using find().
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(key[i])) !=
                std::tolower(static_cast<unsigned char>(name[i])))
                same = false;
        if (same) out.push_back(value);
    }
    return out;
}

RecordingServer::RecordingServer(Responder responder)
    : server_(std::make_unique<httplib::Server>()), responder_(std::move(responder)) {
    // Runs on httplib's own threads and captures this, so the server has to be stopped before the
    // members it uses are destroyed.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Recorded r;
        r.method = req.method;
        const std::size_t q = req.target.find('?');
        r.path = req.target.substr(0, q);
        r.rawQuery = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        r.query = ParseQueryText(r.rawQuery);
        r.body = req.body;
        for (const auto& [key, value] : req.headers) r.headers.emplace(key, value);
        const std::string type = req.get_header_value("Content-Type");
        // Only the start of the type is compared, so a parameter after it such as ";
        // charset=UTF-8" or a multipart boundary does no harm.
        if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
            r.form = ParseQueryText(req.body);
        } else if (type.rfind("multipart/form-data", 0) == 0) {
            for (const auto& [key, file] : req.files) r.form.emplace_back(key, file.content);
        }
        Responder responder;
        {
            // The request is stored before it is answered, so a client holding the reply finds it
            // counted. The responder is copied here and called after the lock is released; it may
            // thus call Requests() or SetResponder() on this server without deadlocking.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(r);
            responder = responder_;
        }
        const Reply reply = responder ? responder(r) : Reply();
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        res.set_content(reply.body, reply.contentType.c_str());
    };
    const std::string all = ".*";
    server_->Get(all, handler);
    server_->Post(all, handler);
    server_->Put(all, handler);
    server_->Delete(all, handler);
    server_->Patch(all, handler);
    server_->Options(all, handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket already listens: connections wait in its backlog until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the loop runs; wait for it so Stop() can never miss it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingServer::~RecordingServer() {
    Stop();
}

void RecordingServer::Stop() {
    // After the join the thread is no longer joinable, so a second call does nothing and the
    // destructor can follow an explicit Stop().
    if (thread_.joinable()) {
        // Close the client's kept-alive connections first, so the server's connection
        // threads end at once instead of waiting out their keep-alive time.
        Platform::HttpClient::Shutdown();
        server_->stop();
        thread_.join();
    }
}

std::string RecordingServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RecordingServer::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<Recorded> RecordingServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t RecordingServer::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return Test::PumpUntil(done, limit);
}

void PumpFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        Engine::Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int ClosedPort() {
    // Bind an ephemeral port and close it without listening: connections are refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back. If a step
    // fails, the result stays 0.
    addr.sin_port = 0;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        socklen_t len = sizeof(addr);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace ORB::CoreTest
