#pragma once
// The HTTP client's pump: libcurl's multi interface driven once per frame from the
// main thread. Requests are queued from any thread (HttpRequest::Send); only
// Process() touches libcurl handles and every callback is delivered from it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace ORB::Platform::HttpClient {

// Idempotent; Engine::Startup() and the first Send() call it. Checks once that the
// libcurl build resolves names asynchronously (a warning is logged otherwise).
void Start();

// One non-blocking pass: hands queued requests to libcurl, lets libcurl work on the
// sockets that are ready (epoll, curl_multi_socket_action) and on its due timer, and
// delivers progress, fragment and completion callbacks on this thread. At most a few
// new transfers are handed to libcurl per call, oldest first, and no more per host
// than it has connections (6), so a burst of requests sent at once is spread over
// the next frames; a lone request, or one a callback sends, goes out in the same call
// (a few passes at most).
// Nothing happens (and nothing is allocated) while no request is in flight.
// A buffered response body larger than the setting "http_max_response_bytes"
// (default 8 MiB) ends the request in Error.
void Process();

// Aborts every request in flight (each completes once, state Aborted, delivered by
// this call on this thread) and frees the multi handle and its connections.
// Start() (or the next Send()) revives the client.
void Shutdown();

// Requests sent and not yet completed.
std::size_t InFlight();

// Easy handles: made since the client (re)started, and kept now for the next requests.
// Pump thread; for tests.
struct HandleCounts {
    std::size_t made = 0;
    std::size_t idle = 0;
};
HandleCounts Handles();

// The frame's "anything to do?" check, inline: one atomic load.
extern std::atomic<std::size_t> gInFlight;
inline bool Idle() {
    return gInFlight.load(std::memory_order_acquire) == 0;
}

// The "User-Agent" of a request that sets none. Called on the pump thread when the
// request's headers are written, so it sees the app identity of that moment. The SDK
// core installs it; with none installed no User-Agent header is sent.
using UserAgentProvider = std::function<std::string()>;
void SetUserAgentProvider(UserAgentProvider provider);

// Connection set-up limit (default 20 s, ends in ConnectionTimedOut, also for a
// request still waiting for a connection slot) and whole-request limit (default
// 60 s, ends in TimedOut). Tests shorten them; a change applies to requests the pump
// takes in afterwards. Both count from then, so time spent waiting for a turn counts.
void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
void ResetTimeouts();

}  // namespace ORB::Platform::HttpClient
