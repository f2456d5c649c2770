#pragma once
/// @file
/// The SDK's thin layer over the HTTP client: one call, one request, one callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/core/StringMap.h>
#include <orb/platform/HttpRequest.h>

namespace ORB {

/// The SDK's thin layer over the HTTP client: one call, one request, one completion,
/// on the main thread from Engine::Frame(). Success is a 2xx or 304 status ("Request
/// success"); a failure reports the status message, or "Connection Timed Out!",
/// "Processing the request Timed Out!", "Request Aborted!" or "Request Finished with
/// Error! " and what failed (for example "Failed to connect to ...").
class Http2 {
  public:
    /// content is absent for transport failures, time-outs and aborts.
    using RequestCallBack = std::function<void(bool success, const std::string& message,
                                               const std::optional<std::string>& content)>;
    /// Completion of a download: the body bytes on success.
    using DownloadDataCallBack = std::function<void(bool success, const std::string& message,
                                                    const std::optional<std::vector<std::uint8_t>>& data)>;
    /// Download progress: bytes so far and the total (-1 when unknown).
    using DownloadProgress = std::function<void(std::int64_t downloaded, std::int64_t length)>;
    /// Each fragment of a streamed download as it arrives.
    using DownloadStreaming =
        std::function<void(const std::uint8_t* dataFragment, std::int32_t dataFragmentLength)>;
    /// Upload progress: bytes so far and the total.
    using UploadProgress = std::function<void(std::int64_t uploaded, std::int64_t length)>;

    /// Form POST; no body when param is empty.
    static void Post(const std::string& url, const StringMap& param, RequestCallBack callBack);
    /// Raw-body POST (UTF-8 bytes of rawData) with the given headers.
    static void Post(const std::string& url, const std::string& rawData, RequestCallBack callBack,
                     const StringMap& headers);
    /// POST of raw bytes with headers; one completion.
    static void Post(const std::string& url, const std::vector<std::uint8_t>& rawData,
                     RequestCallBack callBack, const StringMap& headers, UploadProgress uploadProgress);
    /// GET with headers; one completion.
    static void Get(const std::string& url, RequestCallBack callBack, const StringMap& headers = {});
    /// GET with progress and streaming callbacks; one completion.
    static void Get(const std::string& url, RequestCallBack callBack, DownloadProgress downloadProgress,
                    DownloadStreaming downloadStreaming, const StringMap& headers);
    /// GET whose body is handed over as bytes; one completion.
    static void GetWithDownloadData(const std::string& url, DownloadDataCallBack callBack,
                                    DownloadProgress downloadProgress, DownloadStreaming downloadStreaming,
                                    const StringMap& headers);
    /// A request with the completion mapping attached, not yet sent; nullptr (after
    /// reporting the URL error through callBack) when the URL is rejected.
    static std::shared_ptr<Platform::HttpRequest> CreateRequest(const std::string& url,
                                                                Platform::HttpMethod method,
                                                                RequestCallBack callBack);
};

}  // namespace ORB
