#pragma once
// The SDK's thin layer over the HTTP client: one call, one request, one callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/core/StringMap.h>
#include <orb/platform/HttpRequest.h>

namespace ORB {

class Http2 {
  public:
    // content is absent for transport failures, time-outs and aborts.
    using RequestCallBack = std::function<void(bool success, const std::string& message,
                                               const std::optional<std::string>& content)>;
    using DownloadDataCallBack = std::function<void(bool success, const std::string& message,
                                                    const std::optional<std::vector<std::uint8_t>>& data)>;
    using DownloadProgress = std::function<void(std::int64_t downloaded, std::int64_t length)>;
    using DownloadStreaming =
        std::function<void(const std::uint8_t* dataFragment, std::int32_t dataFragmentLength)>;
    using UploadProgress = std::function<void(std::int64_t uploaded, std::int64_t length)>;

    // Form POST; no body when param is empty.
    static void Post(const std::string& url, const StringMap& param, RequestCallBack callBack);
    // Raw-body POST (UTF-8 bytes of rawData) with the given headers.
    static void Post(const std::string& url, const std::string& rawData, RequestCallBack callBack,
                     const StringMap& headers);
    static void Post(const std::string& url, const std::vector<std::uint8_t>& rawData,
                     RequestCallBack callBack, const StringMap& headers, UploadProgress uploadProgress);
    static void Get(const std::string& url, RequestCallBack callBack, const StringMap& headers = {});
    static void Get(const std::string& url, RequestCallBack callBack, DownloadProgress downloadProgress,
                    DownloadStreaming downloadStreaming, const StringMap& headers);
    static void GetWithDownloadData(const std::string& url, DownloadDataCallBack callBack,
                                    DownloadProgress downloadProgress, DownloadStreaming downloadStreaming,
                                    const StringMap& headers);
    // A request with the completion mapping attached, not yet sent; nullptr (after
    // reporting the URL error through callBack) when the URL is rejected.
    static std::shared_ptr<Platform::HttpRequest> CreateRequest(const std::string& url,
                                                                Platform::HttpMethod method,
                                                                RequestCallBack callBack);
};

}  // namespace ORB
