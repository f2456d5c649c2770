#pragma once
// Http2's completion mapping and URL error text, shared with the tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <orb/platform/HttpRequest.h>

namespace ORB::Http2Internal {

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

// The URL error text of a rejected URL.
std::string UrlErrorMessage(const std::string& url);

}  // namespace ORB::Http2Internal
