#pragma once
// Http2's completion mapping and URL error text, shared with the tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/HttpRequest.h>

namespace ORB::Internal {

struct TextOutcome {
    bool success = false;
    std::string message;
    std::optional<std::string> content;
};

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

// The URL error text of a rejected URL.
std::string UrlErrorMessage(const std::string& url);

}  // namespace ORB::Internal
