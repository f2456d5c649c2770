#pragma once
// Http2's completion mapping and URL error text, shared with the tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/core/StringMap.h>
#include <orb/platform/HttpRequest.h>

namespace ORB::Internal {

struct TextOutcome {
    bool success = false;
    std::string message;
    std::optional<std::string> content;
    // A 503 or 429 that said when to come back (Retry-After); callers that try again
    // wait at least this long.
    std::optional<std::chrono::seconds> retryAfter;
};
// The completion of a request for callers that retry: the outcome with its refusal.
using OutcomeCallBack = std::function<void(const TextOutcome& outcome)>;

struct DataOutcome {
    bool success = false;
    std::string message;
    std::optional<std::vector<std::uint8_t>> data;
};

// The outcome of a completed request as RequestCallBack reports it.
TextOutcome MapCompletion(const Platform::HttpRequest& request, const Platform::HttpResponse* response);
// The same for GetWithDownloadData: bytes on success, the body text as the message
// of a non-success status.
DataOutcome MapDownloadCompletion(const Platform::HttpRequest& request,
                                  const Platform::HttpResponse* response);

// What failed in a completed request, beside the texts of the outcome: pay reports it
// typed to the game. Kind None: the request succeeded.
struct CompletionDetail {
    enum class Kind { None, Connect, TimeOut, Tls, HttpStatus, Transfer, Aborted };
    Kind kind = Kind::None;
    int httpStatus = 0;  // for HttpStatus
};
CompletionDetail DetailOf(const Platform::HttpRequest& request, const Platform::HttpResponse* response);
// The kind's name, as reports show it: "Connect", "TimeOut", "Tls", "HttpStatus",
// "Transfer", "Aborted"; "" for None.
const char* KindName(CompletionDetail::Kind kind);

// The detail of the completion whose callback runs on this thread now, or nullptr
// outside one (a failure reported before anything was sent has none). Valid only
// during the callback, like errno: a caller reads it before anything else completes.
const CompletionDetail* CurrentCompletion();

// Makes detail the current one for its lifetime (nested completions restore the outer).
class CurrentCompletionScope {
  public:
    explicit CurrentCompletionScope(const CompletionDetail* detail);
    ~CurrentCompletionScope();
    CurrentCompletionScope(const CurrentCompletionScope&) = delete;
    CurrentCompletionScope& operator=(const CurrentCompletionScope&) = delete;

  private:
    const CompletionDetail* previous_;
};

// Http2::CreateRequest and the form Http2::Post with the whole outcome.
std::shared_ptr<Platform::HttpRequest> CreateRequest(const std::string& url, Platform::HttpMethod method,
                                                     OutcomeCallBack callBack);
void PostForOutcome(const std::string& url, const StringMap& param, OutcomeCallBack callBack);

// The URL error text of a rejected URL.
std::string UrlErrorMessage(const std::string& url);

}  // namespace ORB::Internal
