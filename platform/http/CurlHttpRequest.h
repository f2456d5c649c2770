#pragma once
// The libcurl-backed HttpRequest. The building half (fields, headers, body,
// callbacks) belongs to the thread that creates and sends the request; after Send()
// only the pump (HttpClient::Process) touches it, including the libcurl handles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include <orb/platform/HttpRequest.h>

namespace ORB::Platform::Http {

// What the pump hands each transfer it starts.
struct TransferConfig {
    std::string userAgent;  // "" sends none
    std::string caBundle;   // "" uses the system store
    // With no caBundle: the host's CA folder, and its certificates as one PEM text.
    std::string caFolder;
    std::shared_ptr<const std::string> caCertificates;
    // A buffered body may not grow past this; a streamed one (SetStreamFragment) is
    // the game's to keep.
    std::size_t maxResponseBytes;
};

class CurlHttpRequest final : public HttpRequest, public std::enable_shared_from_this<CurlHttpRequest> {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    CurlHttpRequest(std::string url, HttpMethod method, OnFinished onFinished);
    ~CurlHttpRequest() override;

    // ---- HttpRequest -----------------------------------------------------------
    void AddField(const std::string& name, const std::string& value) override;
    void SetHeader(const std::string& name, const std::string& value) override;
    void AddHeader(const std::string& name, const std::string& value) override;
    void SetRawData(std::vector<std::uint8_t> data) override;
    void SetDownloadProgress(OnProgress cb) override;
    void SetUploadProgress(OnProgress cb) override;
    void SetStreamFragment(OnFragment cb) override;
    void Send() override;
    void Abort() override;
    const std::string& Url() const override { return url_; }
    HttpMethod Method() const override { return method_; }
    HttpRequestState State() const override { return state_.load(std::memory_order_acquire); }
    const HttpException* Exception() const override { return exception_ ? &*exception_ : nullptr; }

    // ---- pump side (HttpClient only) ---------------------------------------------
    bool AbortRequested() const { return abortRequested_.load(std::memory_order_acquire); }
    // The connection and whole-request deadlines, counted from when the pump took the
    // request in (a request waiting for its turn is timed too).
    void ArmDeadlines(std::chrono::milliseconds connect, std::chrono::milliseconds total, SteadyTime sent);
    // Sets up `easy` (a new handle, or a reused one cleared with curl_easy_reset) for
    // this request (headers written now, with userAgent when the request sets none)
    // and adds it to multi; libcurl gets what is left of the deadlines. The request
    // holds the handle until ReleaseTransfer, even when this fails. False, with the
    // exception recorded, when easy is null or libcurl refuses.
    bool StartTransfer(CURLM* multi, CURL* easy, const TransferConfig& config, SteadyTime now);
    // Puts the same easy handle back on the multi handle for the one GET retry.
    bool RestartTransfer(CURLM* multi, SteadyTime now);
    // Detaches from multi, frees what the transfer allocated (the mime only now, after
    // its transfer is over) and hands back the easy handle, still holding this
    // request's options (null when it had none): the client clears it before any reuse.
    CURL* ReleaseTransfer(CURLM* multi);

    // The state a transfer that libcurl reports done ends in; nullopt when it is the
    // one GET retry (a connection that failed before any response).
    std::optional<HttpRequestState> Conclude(CURLcode code);

    // Connection deadline passed without a connection (queued requests included), or
    // the whole-request deadline passed: the state to end in, if any.
    std::optional<HttpRequestState> DeadlineState(SteadyTime now) const;
    // The earliest time DeadlineState() may return a state.
    SteadyTime NextDeadline() const {
        return connected_ ? totalDeadline_ : std::min(connectDeadline_, totalDeadline_);
    }

    // Delivers progress and buffered body fragments gathered during the last
    // curl_multi_perform.
    void DeliverProgress();
    bool dirty = false;  // listed for DeliverProgress in this pass

    // Sets the final state and calls the completion callback once; then drops every
    // callback so whatever they captured is released.
    void Complete(HttpRequestState state);

    std::size_t activeIndex = 0;  // position in the client's active list
    std::string hostKey;          // "scheme://host:port" its connection slots are counted by

  private:
    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int OnTransferInfo(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                              curl_off_t ulnow);
    static int OnPrereq(void* self, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
                        int conn_local_port);

    void MarkDirty();
    CURLcode ConfigureBody(bool& hasBody, bool& rawBody);
    bool BuildHeaders(const std::string& userAgent, bool hasBody, bool rawBody);
    void ResetResponse();
    void RecordError(CURLcode code);
    bool HasHeader(const std::string& name) const;

    // Immutable after construction.
    const std::string url_;
    const HttpMethod method_;

    // Built before Send().
    OnFinished onFinished_;
    OnProgress onDownloadProgress_;
    OnProgress onUploadProgress_;
    OnFragment onFragment_;
    std::vector<std::pair<std::string, std::string>> fields_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::vector<std::uint8_t>> rawData_;

    std::atomic<HttpRequestState> state_{HttpRequestState::Initial};
    std::atomic<bool> abortRequested_{false};
    std::optional<HttpException> exception_;

    // Transfer (pump thread only).
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    curl_mime* mime_ = nullptr;
    std::string formBody_;
    bool onMulti_ = false;
    bool retried_ = false;
    bool connected_ = false;
    bool responseStarted_ = false;
    bool tooLarge_ = false;
    std::size_t maxResponseBytes_ = 0;
    // libcurl reads the CA blob without copying it: it lives as long as the handle.
    std::shared_ptr<const std::string> caCertificates_;
    std::chrono::milliseconds connectSpan_{0};
    std::chrono::milliseconds totalSpan_{0};
    SteadyTime connectDeadline_{};
    SteadyTime totalDeadline_{};
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    // Response.
    HttpResponse response_;
    std::vector<std::uint8_t> fragmentBuffer_;
    std::int64_t downloaded_ = 0, downloadTotal_ = 0, uploaded_ = 0, uploadTotal_ = 0;
    std::int64_t sentDownloaded_ = -1, sentDownloadTotal_ = -1, sentUploaded_ = -1, sentUploadTotal_ = -1;
};

// Implemented by the client (HttpClient.cpp).
void Enqueue(std::shared_ptr<CurlHttpRequest> request);
void NoteAbortRequested();
void NoteDirty(CurlHttpRequest* request);

// Form-field encoding rules shared with the tests.
// "longer than 256 characters": characters counted the way the game's strings count
// them (UTF-16 code units of the UTF-8 text).
std::size_t TextLength(const std::string& utf8);
constexpr std::size_t kMaxUrlEncodedValueLength = 256;
std::string UrlEncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace ORB::Platform::Http
