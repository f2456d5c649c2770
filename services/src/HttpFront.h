#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RequestReader.h"

namespace orb::services::detail {

// What the front may hold and wait for; beyond these a request is answered with
// 408, 413, 414 or 431 and its connection closed.
struct FrontLimits {
    ReaderLimits reader;
    std::size_t max_connections = 1024;
    // From the first byte of a request (or the accept) to its last body byte.
    std::chrono::milliseconds request_timeout{10000};
    // Between the end of a response and the first byte of the next request.
    std::chrono::milliseconds keep_alive{1000};
    std::chrono::milliseconds write_timeout{5000};
    int workers = 16;
    int sign_in_workers = 4;
};

// One complete, size-checked request, and where it came from.
struct FrontRequest {
    ReadRequest request;
    std::string peer_ip;
    int peer_port = 0;
};

struct FrontResponse {
    std::string bytes;
    bool keep_alive = false;  // false: the connection is closed once written
};

// Accepts loopback connections and reads requests with a poll loop (a RequestReader
// per connection): no worker thread ever waits for a client. Only complete requests
// reach the workers, on one of two lanes so that password hashing cannot hold up
// everything else; the connection cap and the deadlines are kept here.
class HttpFront {
  public:
    using Handler = std::function<FrontResponse(const FrontRequest&)>;
    using LaneSelector = std::function<bool(const std::string& path)>;  // true: sign-in lane
    using RefusalLog = std::function<void(const std::string& method, const std::string& path, int status)>;

    HttpFront(FrontLimits limits, Handler handler, LaneSelector sign_in_lane, RefusalLog on_refusal);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Listens on 127.0.0.1:port (0: an ephemeral port). The bound port, -1 on failure.
    int Bind(int port);
    void Start();
    // Closes every connection and joins the threads; requests being handled finish first.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orb::services::detail
