/*
 * Builds HTTP requests, sends them and turns each completion into a success flag, a message and
 * content for the callback. A call first installs the user agent and checks the URL, then creates
 * the request with a completion lambda, adds body, headers and progress hooks, and sends it last.
 * For the text calls the lambda also publishes a typed detail in a thread-local pointer while the
 * callback runs. A rejected URL is reported through the same callback before the call returns, so
 * a null request means the failure has already been told.
 */
#include <orb/core/Http2.h>

#include <mutex>
#include <utility>

#include <orb/platform/Clock.h>

#include "platform/Callbacks.h"
#include "platform/ProcessWide.h"
#include "platform/http/RetryAfter.h"
#include "sdk/core/Http2Internal.h"
#include "sdk/core/UserAgent.h"

namespace ORB {

namespace Internal {

namespace {

using Platform::HttpRequestState;

bool IsSuccessStatus(int status) {
    // 304 lies outside the 2xx range but counts as success; 302 and 404 do not.
    return (status >= 200 && status <= 299) || status == 304;
}

// The texts every state but Finished reports, shared by both mappings.
std::string FailureMessage(const Platform::HttpRequest& request) {
    switch (request.State()) {
        case HttpRequestState::Error: {
            const Platform::HttpException* exception = request.Exception();
            if (!exception) return "Request Finished with Error! No Exception";
            return "Request Finished with Error! " + exception->Message + "\n" + exception->StackTrace;
        }
        case HttpRequestState::Aborted:
            return "Request Aborted!";
        case HttpRequestState::ConnectionTimedOut:
            return "Connection Timed Out!";
        case HttpRequestState::TimedOut:
            return "Processing the request Timed Out!";
        // Also reached by a Finished request that came without a response, since both mappings
        // send that case here.
        default:
            return "http2 unknown error!";
    }
}

// Http2 accepts what begins with "http" (so "https" too); anything else is reported
// without building a request.
bool AcceptsUrl(const std::string& url) {
    return url.compare(0, 4, "http") == 0;
}

}  // namespace

TextOutcome MapCompletion(const Platform::HttpRequest& request, const Platform::HttpResponse* response) {
    // Finished alone is not enough, because the branch reads the response; without one the request
    // counts as failed.
    if (request.State() == HttpRequestState::Finished && response) {
        if (IsSuccessStatus(response->StatusCode))
            return {true, "Request success", response->DataAsText(), {}};
        // The server answered, so the body is kept as content beside the status message. The
        // current time is passed in because Retry-After may be a date, which has to be turned into
        // a wait from now.
        return {false, response->Message, response->DataAsText(),
                Platform::Http::RetryAfterOf(*response, Platform::GetClock().Now())};
    }
    return {false, FailureMessage(request), std::nullopt, {}};
}

DataOutcome MapDownloadCompletion(const Platform::HttpRequest& request,
                                  const Platform::HttpResponse* response) {
    if (request.State() == HttpRequestState::Finished && response) {
        if (IsSuccessStatus(response->StatusCode)) return {true, "Request success", response->Data};
        // The body becomes the message here and data stays empty, so an error page is not mistaken
        // for downloaded bytes.
        return {false, response->DataAsText(), std::nullopt};
    }
    return {false, FailureMessage(request), std::nullopt};
}

// Follows the same success test as the mappings, so Kind::None goes with a successful outcome. For
// example, 304 gives None with status 0, 404 gives HttpStatus with 404, and Finished without a
// response gives Transfer.
CompletionDetail DetailOf(const Platform::HttpRequest& request, const Platform::HttpResponse* response) {
    using Kind = CompletionDetail::Kind;
    switch (request.State()) {
        case HttpRequestState::Finished:
            if (!response) return {Kind::Transfer, 0};
            if (IsSuccessStatus(response->StatusCode)) return {};
            return {Kind::HttpStatus, response->StatusCode};
        // Connecting too slowly and answering too slowly are one kind here; FailureMessage still
        // tells them apart.
        case HttpRequestState::ConnectionTimedOut:
        case HttpRequestState::TimedOut:
            return {Kind::TimeOut, 0};
        case HttpRequestState::Aborted:
            return {Kind::Aborted, 0};
        case HttpRequestState::Error: {
            const Platform::HttpException* exception = request.Exception();
            if (!exception) return {Kind::Transfer, 0};
            // Only connection and TLS failures have kinds of their own; other exceptions are
            // reported as Transfer.
            switch (exception->Kind) {
                case Platform::HttpFailureKind::Connect:
                    return {Kind::Connect, 0};
                case Platform::HttpFailureKind::Tls:
                    return {Kind::Tls, 0};
                default:
                    return {Kind::Transfer, 0};
            }
        }
        default:
            return {Kind::Transfer, 0};
    }
}

const char* KindName(CompletionDetail::Kind kind) {
    using Kind = CompletionDetail::Kind;
    switch (kind) {
        case Kind::Connect:
            return "Connect";
        case Kind::TimeOut:
            return "TimeOut";
        case Kind::Tls:
            return "Tls";
        case Kind::HttpStatus:
            return "HttpStatus";
        case Kind::Transfer:
            return "Transfer";
        case Kind::Aborted:
            return "Aborted";
        case Kind::None:
            break;
    }
    // Reached for None and for a value outside the enum, so the result is never a null pointer.
    return "";
}

namespace {
// One pointer per thread, so callbacks running at once on different threads do not see each
// other's detail. It does not own what it points to.
thread_local const CompletionDetail* tCurrent = nullptr;
}  // namespace

// The old pointer is saved in the initialiser, before the body overwrites it. With scopes A then
// B, leaving B brings A's detail back, which requires scopes to end in reverse order on the thread
// that opened them.
CurrentCompletionScope::CurrentCompletionScope(const CompletionDetail* detail) : previous_(tCurrent) {
    tCurrent = detail;
}
CurrentCompletionScope::~CurrentCompletionScope() {
    tCurrent = previous_;
}

const CompletionDetail* CurrentCompletion() {
    return tCurrent;
}

std::string UrlErrorMessage(const std::string& url) {
    return "error : url error -> url = " + url;
}

}  // namespace Internal

namespace {

// Requests sent before anything touched V3SDKManager still carry the SDK's agent.
void InstallUserAgent() {
    // Again after a process reset: the HTTP client it went to is a new one.
    static Platform::Internal::ProcessWide<std::once_flag> once([] { return new std::once_flag(); });
    // call_once lets simultaneous first requests install the provider once, and the others wait
    // until it is in place.
    std::call_once(once.Get(), [] { Core::InstallUserAgentProvider(); });
}

template <class Callback>
void ReportUrlError(const Callback& callBack, const std::string& url) {
    // A callback may start another request with a bad URL. Without this null scope, the report for
    // that URL would show the detail of the outer completion.
    Internal::CurrentCompletionScope none(nullptr);
    Platform::CallIfSet(callBack, false, Internal::UrlErrorMessage(url), std::nullopt);
}

void SetHeaders(Platform::HttpRequest& request, const StringMap& headers) {
    for (const auto& header : headers) request.SetHeader(header.first, header.second);
}

}  // namespace

std::shared_ptr<Platform::HttpRequest> Internal::CreateRequest(const std::string& url,
                                                               Platform::HttpMethod method,
                                                               OutcomeCallBack callBack) {
    // Runs before the request is created, so that even the first one goes out with the agent.
    InstallUserAgent();
    // Captures by reference, which is sound because it is called only before this function
    // returns.
    auto reportUrlError = [&callBack, &url] {
        CurrentCompletionScope none(nullptr);
        if (callBack) callBack(TextOutcome{false, UrlErrorMessage(url), std::nullopt, {}});
    };
    if (!AcceptsUrl(url)) {
        reportUrlError();
        return nullptr;
    }
    // callBack is copied, not moved, because reportUrlError needs it again if Create returns null.
    auto onFinished = [callBack](Platform::HttpRequest& request, const Platform::HttpResponse* response) {
        if (!callBack) return;
        // The detail stays readable during the callback for the callers that read it.
        const CompletionDetail detail = DetailOf(request, response);
        // Declared after detail, so it is destroyed first and the pointer is restored before
        // detail goes away. The scope also ends if the callback throws.
        CurrentCompletionScope scope(&detail);
        callBack(MapCompletion(request, response));
    };
    auto request = Platform::HttpRequest::Create(url, method, std::move(onFinished));
    // Begins with "http" but is no absolute URL ("http:/x", "http//x"): the same report.
    if (!request) reportUrlError();
    // The request has not been sent: the caller finishes setting it up and calls Send.
    return request;
}

void Internal::PostForOutcome(const std::string& url, const StringMap& param, OutcomeCallBack callBack) {
    auto request = CreateRequest(url, Platform::HttpMethod::Post, std::move(callBack));
    // The callback has already received the URL error, so returning quietly avoids a second
    // report.
    if (!request) return;
    for (const auto& field : param) request->AddField(field.first, field.second);
    request->Send();
}

std::shared_ptr<Platform::HttpRequest> Http2::CreateRequest(const std::string& url,
                                                            Platform::HttpMethod method,
                                                            RequestCallBack callBack) {
    // Stays empty when there is no callback. Wrapping an empty one would make onOutcome look set,
    // and calling it would throw.
    Internal::OutcomeCallBack onOutcome;
    if (callBack)
        onOutcome = [callBack = std::move(callBack)](const Internal::TextOutcome& outcome) {
            // The public callback has three arguments, so retryAfter is dropped here; callers that
            // need it use Internal::PostForOutcome.
            callBack(outcome.success, outcome.message, outcome.content);
        };
    return Internal::CreateRequest(url, method, std::move(onOutcome));
}

void Http2::Post(const std::string& url, const StringMap& param, RequestCallBack callBack) {
    auto request = CreateRequest(url, Platform::HttpMethod::Post, std::move(callBack));
    if (!request) return;
    for (const auto& field : param) request->AddField(field.first, field.second);
    request->Send();
}

void Http2::Post(const std::string& url, const std::string& rawData, RequestCallBack callBack,
                 const StringMap& headers) {
    // The text is copied byte for byte, embedded zero bytes included. The vector selects the
    // overload below, and nullptr means no upload progress.
    Post(url, std::vector<std::uint8_t>(rawData.begin(), rawData.end()), std::move(callBack), headers,
         nullptr);
}

void Http2::Post(const std::string& url, const std::vector<std::uint8_t>& rawData, RequestCallBack callBack,
                 const StringMap& headers, UploadProgress uploadProgress) {
    auto request = CreateRequest(url, Platform::HttpMethod::Post, std::move(callBack));
    if (!request) return;
    // An empty body is left unset, and the POST is still sent.
    if (!rawData.empty()) request->SetRawData(rawData);
    SetHeaders(*request, headers);
    // Hooks and headers are set before Send, so they are in place when the transfer begins.
    if (uploadProgress) request->SetUploadProgress(std::move(uploadProgress));
    request->Send();
}

void Http2::Get(const std::string& url, RequestCallBack callBack, const StringMap& headers) {
    // The two nullptrs stand for no progress and no streaming, and they pick the longer overload.
    Get(url, std::move(callBack), nullptr, nullptr, headers);
}

void Http2::Get(const std::string& url, RequestCallBack callBack, DownloadProgress downloadProgress,
                DownloadStreaming downloadStreaming, const StringMap& headers) {
    auto request = CreateRequest(url, Platform::HttpMethod::Get, std::move(callBack));
    if (!request) return;
    SetHeaders(*request, headers);
    if (downloadProgress) request->SetDownloadProgress(std::move(downloadProgress));
    if (downloadStreaming) request->SetStreamFragment(std::move(downloadStreaming));
    request->Send();
}

// Has its own path because the shared CreateRequest delivers text, while this callback receives
// the bytes. The steps are repeated in the same order: agent, URL check, creation, setup, send.
void Http2::GetWithDownloadData(const std::string& url, DownloadDataCallBack callBack,
                                DownloadProgress downloadProgress, DownloadStreaming downloadStreaming,
                                const StringMap& headers) {
    InstallUserAgent();
    if (!Internal::AcceptsUrl(url)) {
        ReportUrlError(callBack, url);
        return;
    }
    // callBack is copied so that the original can still report a failed creation below.
    auto onFinished = [callBack](Platform::HttpRequest& request, const Platform::HttpResponse* response) {
        if (!callBack) return;
        const Internal::DataOutcome outcome = Internal::MapDownloadCompletion(request, response);
        callBack(outcome.success, outcome.message, outcome.data);
    };
    auto request = Platform::HttpRequest::Create(url, Platform::HttpMethod::Get, std::move(onFinished));
    // Catches a URL that passes the prefix test but cannot be turned into a request, such as
    // "http:/x".
    if (!request) {
        ReportUrlError(callBack, url);
        return;
    }
    SetHeaders(*request, headers);
    if (downloadProgress) request->SetDownloadProgress(std::move(downloadProgress));
    if (downloadStreaming) request->SetStreamFragment(std::move(downloadStreaming));
    request->Send();
}

}  // namespace ORB
