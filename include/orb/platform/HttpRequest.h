#pragma once
/// @file
/// The HTTP client the SDK runs on. Requests may be built and sent from any thread;
/// every callback arrives on the main thread from Engine::Frame().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ORB::Platform {

/// HTTP request methods.
enum class HttpMethod { Get = 0, Head, Post, Put, Delete, Patch, Merge, Options };

/// Where a request stands.
enum class HttpRequestState {
    Initial,             ///< built, not sent
    Queued,              ///< sent, waiting for a connection slot
    Processing,          ///< on the wire
    Finished,            ///< a response arrived (any status)
    Error,               ///< transport failure; Exception() tells
    Aborted,             ///< Abort() or client shutdown
    ConnectionTimedOut,  ///< no connection within 20 s (also while queued)
    TimedOut             // the whole request took over 60 s
};

/// A response that arrived.
struct HttpResponse {
    /// The HTTP status.
    int StatusCode = 0;
    std::string Message;  ///< reason phrase, e.g. "Not Found"
    /// The body bytes.
    std::vector<std::uint8_t> Data;
    /// The final response's header lines as received (name, value without the blanks
    /// around it), in order; those of interim and redirect responses are not kept.
    std::vector<std::pair<std::string, std::string>> Headers;
    /// The body as text.
    std::string DataAsText() const { return std::string(Data.begin(), Data.end()); }
    /// The value of the first header of that name (case-insensitive); "" when none.
    std::string Header(const std::string& name) const;
};

/// What went wrong in a request that ended in HttpRequestState::Error.
enum class HttpFailureKind : std::int32_t {
    Transfer = 0,  ///< the transfer broke, or the answer was unreadable or too large
    Connect = 1,   ///< no connection: the host name did not resolve, or connecting failed
    Tls = 2,       ///< the TLS handshake or the certificate check failed
};

/// Why a request ended in HttpRequestState::Error.
struct HttpException {
    /// What failed (libcurl's text, for example "Failed to connect to ...").
    std::string Message;
    /// Where it failed ("libcurl error 7 (Couldn't connect to server)").
    std::string StackTrace;
    /// What failed, typed.
    HttpFailureKind Kind = HttpFailureKind::Transfer;
};

/// One HTTP request of the SDK's client. Build, Send(), and hear the completion once on
/// the main thread (Engine::Frame()).
class HttpRequest {
  public:
    /// response is null unless the state is Finished.
    using OnFinished = std::function<void(HttpRequest& request, const HttpResponse* response)>;
    /// Progress: bytes so far and the total (-1 unknown).
    using OnProgress = std::function<void(std::int64_t done, std::int64_t total)>;
    /// The fragment is valid only during the call.
    using OnFragment = std::function<void(const std::uint8_t* data, std::int32_t length)>;

    /// nullptr when the URL is not an absolute http(s) URL.
    static std::shared_ptr<HttpRequest> Create(const std::string& url, HttpMethod method,
                                               OnFinished onFinished);
    virtual ~HttpRequest() = default;

    /// Adds a form field (the body is a form when fields are set).
    virtual void AddField(const std::string& name, const std::string& value) = 0;
    virtual void SetHeader(const std::string& name, const std::string& value) = 0;  ///< replaces
    virtual void AddHeader(const std::string& name, const std::string& value) = 0;  ///< one more value
    /// Sets a raw body.
    virtual void SetRawData(std::vector<std::uint8_t> data) = 0;
    /// Hears download progress on the main thread.
    virtual void SetDownloadProgress(OnProgress cb) = 0;
    /// Hears upload progress on the main thread.
    virtual void SetUploadProgress(OnProgress cb) = 0;
    /// Hears each body fragment as it arrives, on the main thread.
    virtual void SetStreamFragment(OnFragment cb) = 0;

    /// Queues the request; the client keeps it alive until its completion is delivered.
    virtual void Send() = 0;
    /// Ends the request; its completion reports Aborted.
    virtual void Abort() = 0;

    /// The URL.
    virtual const std::string& Url() const = 0;
    /// The method.
    virtual HttpMethod Method() const = 0;
    /// The state now.
    virtual HttpRequestState State() const = 0;
    /// Set for the Error state when the client recorded a cause.
    virtual const HttpException* Exception() const = 0;
};

}  // namespace ORB::Platform
