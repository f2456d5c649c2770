#pragma once
// The HTTP client the SDK runs on. Requests may be built and sent from any thread;
// every callback arrives on the main thread from Engine::Frame().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ORB::Platform {

enum class HttpMethod { Get = 0, Head, Post, Put, Delete, Patch, Merge, Options };

enum class HttpRequestState {
    Initial,             // built, not sent
    Queued,              // sent, waiting for a connection slot
    Processing,          // on the wire
    Finished,            // a response arrived (any status)
    Error,               // transport failure; Exception() tells
    Aborted,             // Abort() or client shutdown
    ConnectionTimedOut,  // no connection within 20 s (also while queued)
    TimedOut             // the whole request took over 60 s
};

struct HttpResponse {
    int StatusCode = 0;
    std::string Message;  // reason phrase, e.g. "Not Found"
    std::vector<std::uint8_t> Data;
    std::string DataAsText() const { return std::string(Data.begin(), Data.end()); }
};

/// What went wrong in a request that ended in HttpRequestState::Error.
enum class HttpFailureKind : std::int32_t {
    Transfer = 0,  ///< the transfer broke, or the answer was unreadable or too large
    Connect = 1,   ///< no connection: the host name did not resolve, or connecting failed
    Tls = 2,       ///< the TLS handshake or the certificate check failed
};

struct HttpException {
    std::string Message;
    std::string StackTrace;
    HttpFailureKind Kind = HttpFailureKind::Transfer;
};

class HttpRequest {
  public:
    // response is null unless the state is Finished.
    using OnFinished = std::function<void(HttpRequest& request, const HttpResponse* response)>;
    using OnProgress = std::function<void(std::int64_t done, std::int64_t total)>;
    // The fragment is valid only during the call.
    using OnFragment = std::function<void(const std::uint8_t* data, std::int32_t length)>;

    // nullptr when the URL is not an absolute http(s) URL.
    static std::shared_ptr<HttpRequest> Create(const std::string& url, HttpMethod method,
                                               OnFinished onFinished);
    virtual ~HttpRequest() = default;

    virtual void AddField(const std::string& name, const std::string& value) = 0;
    virtual void SetHeader(const std::string& name, const std::string& value) = 0;  // replaces
    virtual void AddHeader(const std::string& name, const std::string& value) = 0;  // one more value
    virtual void SetRawData(std::vector<std::uint8_t> data) = 0;
    virtual void SetDownloadProgress(OnProgress cb) = 0;
    virtual void SetUploadProgress(OnProgress cb) = 0;
    virtual void SetStreamFragment(OnFragment cb) = 0;

    // Queues the request; the client keeps it alive until its completion is delivered.
    virtual void Send() = 0;
    virtual void Abort() = 0;

    virtual const std::string& Url() const = 0;
    virtual HttpMethod Method() const = 0;
    virtual HttpRequestState State() const = 0;
    // Set for the Error state when the client recorded a cause.
    virtual const HttpException* Exception() const = 0;
};

}  // namespace ORB::Platform
