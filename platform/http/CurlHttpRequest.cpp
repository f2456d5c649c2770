/*
 * Carries one HTTP request through libcurl, from its collected fields and headers to a completion
 * callback. The setters work until Send moves the state from Initial to Queued and hands the
 * request to the client. On the pump thread StartTransfer then configures the easy handle, and
 * libcurl's static callbacks fill the response and the progress counters, which DeliverProgress
 * passes on outside libcurl. Conclude turns libcurl's result into a final state or asks for a
 * retry through RestartTransfer, and Complete publishes the state and runs the callback.
 * ReleaseTransfer gives the easy handle back.
 */
#include "platform/http/CurlHttpRequest.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <limits>

#include <orb/platform/Log.h>
#include <orb/platform/UrlEncoding.h>

namespace ORB::Platform {

namespace {

// The prefix must be given in lower case, since only the text's characters are folded.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// libcurl alone takes "http:/host" (one slash) for "http://host/"; a URL the SDK
// sends must spell out its authority.
bool IsAbsoluteHttpUrl(const std::string& url) {
    // libcurl gets the URL through c_str(), so a NUL inside would cut it short and another address
    // than the given one would be requested.
    if (url.find('\0') != std::string::npos) return false;
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return false;
    CURLU* handle = curl_url();
    if (!handle) return false;
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (ok) {
        char* host = nullptr;
        // A successful parse is not enough, there must be a non-empty host too. libcurl allocates
        // the host string, so it is freed with curl_free, which accepts null when the lookup
        // failed.
        ok = curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && host[0] != '\0';
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return ok;
}

}  // namespace

std::shared_ptr<HttpRequest> HttpRequest::Create(const std::string& url, HttpMethod method,
                                                 OnFinished onFinished) {
    // The caller gets null for a refused URL, and onFinished is then dropped without being called.
    if (!IsAbsoluteHttpUrl(url)) return nullptr;
    return std::make_shared<Http::CurlHttpRequest>(url, method, std::move(onFinished));
}

}  // namespace ORB::Platform

namespace ORB::Platform::Http {

namespace {

// A game callback that throws must not tear the pump apart half-way.
template <class F>
void Guarded(const char* what, F&& call) noexcept {
    try {
        call();
    } catch (const std::exception& e) {
        Log::Error(std::string("HTTP ") + what + " callback raised an exception: " + e.what());
    } catch (...) {
        Log::Error(std::string("HTTP ") + what + " callback raised an exception");
    }
}

bool SameHeaderName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A line break in a header would let a value smuggle further headers or a body.
bool IsValidHeader(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    for (char c : name) {
        // Compared as unsigned, bytes from 0x80 up fall under the upper limit's test, so a
        // non-ASCII name is refused just like one with a space or a control character.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ':') return false;
    }
    // The length 3 is spelled out because the set contains a NUL, at which a plain literal would
    // end.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool AcceptHeader(const std::string& name, const std::string& value) {
    if (IsValidHeader(name, value)) return true;
    // The value may be a secret: only a printable name goes into the log.
    const bool printable = std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    Log::Warning("HTTP header \"" + (printable ? name : std::string("?")) +
                 "\" dropped: invalid name or a line break in its value");
    return false;
}

const char* MethodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Head:
            return "HEAD";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Delete:
            return "DELETE";
        case HttpMethod::Patch:
            return "PATCH";
        case HttpMethod::Merge:
            return "MERGE";
        case HttpMethod::Options:
            return "OPTIONS";
    }
    return "GET";
}

// HTTP/2 has no reason phrase; the standard one stands in.
const char* StandardReason(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // The message stays empty for a status not listed, such as 418.
        default:
            return "";
    }
}

// Failures of the connection itself, before any byte of a response: the ones a GET
// is retried for once.
bool IsConnectionFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_GOT_NOTHING:
        // Send and receive errors can also strike in the middle of a response, so the code alone
        // does not prove that nothing arrived; Conclude checks responseStarted_ as well.
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// Sorts a libcurl code into the kind stored in HttpException. Certificate and handshake problems
// are Tls, a host or proxy not found or not reached is Connect, and the rest is Transfer,
// including options that libcurl refused. Timeouts do not get here, because Conclude turns them
// into states of their own first.
HttpFailureKind FailureKind(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return HttpFailureKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpFailureKind::Tls;
        default:
            return HttpFailureKind::Transfer;
    }
}

}  // namespace

// Counts from the lead bytes alone, without checking that the text is valid UTF-8. "a" is one byte
// and one unit, "é" is two bytes and one unit, and a four-byte emoji is two units.
std::size_t TextLength(const std::string& utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // outside the BMP: a surrogate pair
    }
    return units;
}

std::string UrlEncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& field : fields) {
        // Even a field with empty name and value adds "=", so an empty body can only mean the
        // first field. Order and duplicates are kept: a=1 and a=2 give "a=1&a=2".
        if (!body.empty()) body += '&';
        body += EncodeFormComponent(field.first);
        body += '=';
        body += EncodeFormComponent(field.second);
    }
    return body;
}

CurlHttpRequest::CurlHttpRequest(std::string url, HttpMethod method, OnFinished onFinished)
    : url_(std::move(url)), method_(method), onFinished_(std::move(onFinished)) {}

CurlHttpRequest::~CurlHttpRequest() {
    // The pump releases every transfer before it lets go of a request; this only
    // covers a handle that never reached a multi handle.
    if (easy_ && !onMulti_) curl_easy_cleanup(easy_);
    // Freed after the easy handle, which refers to the mime and the header list until it is
    // cleaned up.
    if (mime_) curl_mime_free(mime_);
    if (headerList_) curl_slist_free_all(headerList_);
}

// ---- building (before Send) --------------------------------------------------------

void CurlHttpRequest::AddField(const std::string& name, const std::string& value) {
    // This check is no lock; it relies on one thread both building and sending the request. After
    // Send, or after an Abort before it, the call is silently ignored, as in the other setters.
    if (State() != HttpRequestState::Initial) return;
    fields_.emplace_back(name, value);
}

void CurlHttpRequest::SetHeader(const std::string& name, const std::string& value) {
    if (State() != HttpRequestState::Initial || !AcceptHeader(name, value)) return;
    // Earlier entries of that name go, whatever their case, and the new one joins at the end of
    // the list. A header refused by AcceptHeader never gets this far, so the old entry survives
    // it.
    headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                  [&](const auto& h) { return SameHeaderName(h.first, name); }),
                   headers_.end());
    headers_.emplace_back(name, value);
}

void CurlHttpRequest::AddHeader(const std::string& name, const std::string& value) {
    if (State() != HttpRequestState::Initial || !AcceptHeader(name, value)) return;
    // Earlier entries of the same name stay, so a header can go out several times.
    headers_.emplace_back(name, value);
}

// Non-empty raw data takes precedence over fields in ConfigureBody, while an empty vector counts
// as no raw data.
void CurlHttpRequest::SetRawData(std::vector<std::uint8_t> data) {
    if (State() != HttpRequestState::Initial) return;
    rawData_ = std::move(data);
}

void CurlHttpRequest::SetDownloadProgress(OnProgress cb) {
    if (State() == HttpRequestState::Initial) onDownloadProgress_ = std::move(cb);
}

void CurlHttpRequest::SetUploadProgress(OnProgress cb) {
    if (State() == HttpRequestState::Initial) onUploadProgress_ = std::move(cb);
}

// A fragment callback switches the response from buffered to streamed: OnWrite then leaves the
// response's Data empty, and the size bound does not apply.
void CurlHttpRequest::SetStreamFragment(OnFragment cb) {
    if (State() == HttpRequestState::Initial) onFragment_ = std::move(cb);
}

void CurlHttpRequest::Send() {
    HttpRequestState expected = HttpRequestState::Initial;
    // A request goes out once; a second Send() (or one after Abort()) does nothing.
    if (!state_.compare_exchange_strong(expected, HttpRequestState::Queued, std::memory_order_acq_rel))
        return;
    // shared_from_this needs a shared_ptr that already owns the request, as Create sets up; an
    // instance on the stack could not be sent.
    Enqueue(shared_from_this());
}

void CurlHttpRequest::Abort() {
    // Set before the state is examined, so the pump finds the flag once NoteAbortRequested has
    // told it to look.
    abortRequested_.store(true, std::memory_order_release);
    HttpRequestState expected = HttpRequestState::Initial;
    // Never sent: nothing to report, it simply will not go out.
    if (state_.compare_exchange_strong(expected, HttpRequestState::Aborted, std::memory_order_acq_rel))
        return;
    // The failed exchange has left the actual state in expected. A request under way is only
    // flagged here, since its handle belongs to the pump thread; one that has already ended is
    // left alone.
    if (expected == HttpRequestState::Queued || expected == HttpRequestState::Processing)
        NoteAbortRequested();
}

// ---- transfer (pump thread) ---------------------------------------------------------

bool CurlHttpRequest::HasHeader(const std::string& name) const {
    return std::any_of(headers_.begin(), headers_.end(),
                       [&](const auto& h) { return SameHeaderName(h.first, name); });
}

// Chooses the body's form and the libcurl options for the method; the two flags tell BuildHeaders
// what was chosen. GET and HEAD ignore fields and raw data. For the other methods raw data comes
// first, then the fields as a URL-encoded form. A single value over the limit turns all fields
// into multipart: 256 units still go into the form, 257 do not.
CURLcode CurlHttpRequest::ConfigureBody(bool& hasBody, bool& rawBody) {
    hasBody = false;
    rawBody = false;
    if (method_ == HttpMethod::Get) return curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    if (method_ == HttpMethod::Head) return curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);

    CURLcode rc = CURLE_OK;
    // Not null even without a body, because libcurl takes null POSTFIELDS as a sign to fetch the
    // data from a read callback.
    const char* data = "";
    curl_off_t size = 0;
    if (rawData_ && !rawData_->empty()) {
        hasBody = rawBody = true;
        data = reinterpret_cast<const char*>(rawData_->data());
        size = static_cast<curl_off_t>(rawData_->size());
    } else if (!fields_.empty()) {
        hasBody = true;
        const bool multipart = std::any_of(fields_.begin(), fields_.end(), [](const auto& f) {
            return TextLength(f.second) > kMaxUrlEncodedValueLength;
        });
        if (multipart) {
            // Stored in the member at once, so that ReleaseTransfer frees it even when one of the
            // returns below leaves it half built.
            mime_ = curl_mime_init(easy_);
            if (!mime_) return CURLE_OUT_OF_MEMORY;
            for (const auto& field : fields_) {
                curl_mimepart* part = curl_mime_addpart(mime_);
                if (!part) return CURLE_OUT_OF_MEMORY;
                if ((rc = curl_mime_name(part, field.first.c_str())) != CURLE_OK) return rc;
                // The value is passed with its length and may contain NUL bytes, whereas the name
                // ends at its first one. libcurl copies both.
                if ((rc = curl_mime_data(part, field.second.data(), field.second.size())) != CURLE_OK)
                    return rc;
            }
            rc = curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_);
            // MIMEPOST makes the transfer a POST; for the other methods only the word on the
            // request line is replaced.
            if (rc == CURLE_OK && method_ != HttpMethod::Post)
                rc = curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, MethodName(method_));
            return rc;
        }
        // Kept in a member because POSTFIELDS stores just the pointer: a local string would be
        // gone by the time libcurl sends it. For the same reason rawData_ must not change during
        // the transfer.
        formBody_ = UrlEncodeForm(fields_);
        data = formBody_.data();
        size = static_cast<curl_off_t>(formBody_.size());
    }

    // Without a body these two run as a GET under another name and so carry no Content-Length. A
    // DELETE without fields says nothing about a length, while an empty PATCH takes the other
    // branch and says 0.
    if (!hasBody && (method_ == HttpMethod::Delete || method_ == HttpMethod::Options)) {
        rc = curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
        // POST semantics; a body-less POST/PUT/PATCH still says Content-Length: 0.
        rc = curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, size);
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, data);
    }
    if (rc == CURLE_OK && method_ != HttpMethod::Post)
        rc = curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, MethodName(method_));
    return rc;
}

// Lists the caller's headers in their order, then adds defaults for those the caller did not set.
// False means that libcurl ran out of memory; the part built so far stays in headerList_, where
// ReleaseTransfer frees it.
bool CurlHttpRequest::BuildHeaders(const std::string& userAgent, bool hasBody, bool rawBody) {
    auto append = [this](const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact. Assigning its
        // result straight to headerList_ would lose that list.
        curl_slist* next = curl_slist_append(headerList_, line.c_str());
        if (!next) return false;
        headerList_ = next;
        return true;
    };
    for (const auto& header : headers_) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (!append(header.second.empty() ? header.first + ";" : header.first + ": " + header.second))
            return false;
    }
    if (!userAgent.empty() && !HasHeader("User-Agent") && !append("User-Agent: " + userAgent)) return false;
    // libcurl would wait for "100 Continue" before a large body; our peers answer directly.
    if (hasBody && !HasHeader("Expect") && !append("Expect:")) return false;
    // The form encoding brings its own content type; a raw body or no body gets none
    // unless the caller gave one (libcurl would otherwise claim a form).
    const bool bodyMethod = method_ != HttpMethod::Get && method_ != HttpMethod::Head;
    // A name with a bare colon tells libcurl to leave out the header it would add by itself;
    // "Expect:" above works the same way. Multipart keeps libcurl's own Content-Type, which
    // carries the boundary the receiver needs.
    if (bodyMethod && !mime_ && (!hasBody || rawBody) && !HasHeader("Content-Type") &&
        !append("Content-Type:"))
        return false;
    return true;
}

// Clears what one attempt gathered, for the first start and the retry alike. retried_ is left out
// on purpose: clearing it would let a failing GET be retried without end.
void CurlHttpRequest::ResetResponse() {
    response_ = HttpResponse{};
    fragmentBuffer_.clear();
    responseStarted_ = false;
    tooLarge_ = false;
    connected_ = false;
    errorBuffer_[0] = '\0';
    downloaded_ = downloadTotal_ = uploaded_ = uploadTotal_ = 0;
    // -1 differs from the zeroed counters, so the first delivery reports even 0 of 0.
    sentDownloaded_ = sentDownloadTotal_ = sentUploaded_ = sentUploadTotal_ = -1;
}

void CurlHttpRequest::ArmDeadlines(std::chrono::milliseconds connect, std::chrono::milliseconds total,
                                   SteadyTime sent) {
    // The spans are kept beside the deadlines because RestartTransfer counts them afresh. With
    // spans of 5 s and 30 s, a request sent at 100 s has its deadlines at 105 s and 130 s.
    connectSpan_ = connect;
    totalSpan_ = total;
    connectDeadline_ = sent + connect;
    totalDeadline_ = sent + total;
}

bool CurlHttpRequest::StartTransfer(CURLM* multi, CURL* easy, const TransferConfig& config, SteadyTime now) {
    ResetResponse();
    // Stored before anything can fail, so that ReleaseTransfer can hand the handle back after an
    // error too.
    easy_ = easy;
    if (!easy_) {
        exception_ = HttpException{"libcurl could not create a transfer", "curl_easy_init failed"};
        return false;
    }

    CURLcode rc = CURLE_OK;
    // The first option that fails stops the rest, as later calls see rc and do nothing. One check
    // after the whole setup therefore covers them all and reports the original error.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, option, value);
    };
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_ERRORBUFFER, errorBuffer_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl times what is left of the deadlines armed when the request was sent.
    auto left = [now](SteadyTime deadline) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // A deadline already passed becomes 1 ms rather than 0, which libcurl reads as its default
        // connect timeout or as no total limit. A request that waited 2 s of a 5 s connect span
        // gets 3000.
        return static_cast<long>(std::max<decltype(ms)>(ms, 1));
    };
    set(CURLOPT_CONNECTTIMEOUT_MS, left(connectDeadline_));
    set(CURLOPT_TIMEOUT_MS, left(totalDeadline_));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Copied from the config because OnWrite and Conclude need it later.
    maxResponseBytes_ = config.maxResponseBytes;
    // A declared length over the bound is refused before any of the body arrives.
    if (!onFragment_) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxResponseBytes_));
    // A bundle takes precedence, and the folder is then not looked at. When both are empty no CA
    // option is set and libcurl's default applies.
    if (!config.caBundle.empty()) {
        set(CURLOPT_CAINFO, config.caBundle.c_str());
    } else if (!config.caFolder.empty()) {
        set(CURLOPT_CAPATH, config.caFolder.c_str());
        // OpenSSL looks a CA folder up by subject-hash file names; Android names its
        // files by the older hash, so the certificates also come as one in-memory PEM.
        caCertificates_ = config.caCertificates;
        if (caCertificates_ && !caCertificates_->empty()) {
            // The struct can be a local, since libcurl copies it when the option is set; with
            // NOCOPY only the bytes it points to have to stay, and caCertificates_ holds them.
            curl_blob blob{const_cast<char*>(caCertificates_->data()), caCertificates_->size(),
                           CURL_BLOB_NOCOPY};
            set(CURLOPT_CAINFO_BLOB, &blob);
        }
    }
    set(CURLOPT_WRITEFUNCTION, &CurlHttpRequest::OnWrite);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &CurlHttpRequest::OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &CurlHttpRequest::OnPrereq);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    // libcurl's progress reports are off by default and are switched on only when a callback wants
    // them.
    if (onDownloadProgress_ || onUploadProgress_) {
        set(CURLOPT_XFERINFOFUNCTION, &CurlHttpRequest::OnTransferInfo);
        set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
        set(CURLOPT_NOPROGRESS, 0L);
    }
    bool hasBody = false, rawBody = false;
    // The body comes before the headers, because BuildHeaders depends on both flags and on mime_.
    if (rc == CURLE_OK) rc = ConfigureBody(hasBody, rawBody);
    if (rc == CURLE_OK && !BuildHeaders(config.userAgent, hasBody, rawBody)) rc = CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK && headerList_) rc = curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    if (rc != CURLE_OK) {
        RecordError(rc);
        return false;
    }

    // Comes last, once the handle is fully configured. If it fails, onMulti_ stays false and
    // ReleaseTransfer does not try to remove the handle.
    if (curl_multi_add_handle(multi, easy_) != CURLM_OK) {
        exception_ = HttpException{"libcurl refused the transfer", "curl_multi_add_handle failed"};
        return false;
    }
    onMulti_ = true;
    return true;
}

bool CurlHttpRequest::RestartTransfer(CURLM* multi, SteadyTime now) {
    // libcurl starts a finished handle again only after it has been removed and added anew. Its
    // options survive this, so URL, body and headers need no second setup.
    if (onMulti_) curl_multi_remove_handle(multi, easy_);
    onMulti_ = false;
    ResetResponse();
    state_.store(HttpRequestState::Queued, std::memory_order_release);
    // The retry gets both full spans again. With a total span of 30 s, a first attempt that fails
    // 10 s after sending moves the total deadline to 40 s after sending.
    connectDeadline_ = now + connectSpan_;
    totalDeadline_ = now + totalSpan_;
    if (curl_multi_add_handle(multi, easy_) != CURLM_OK) {
        exception_ = HttpException{"libcurl refused the retry", "curl_multi_add_handle failed"};
        return false;
    }
    onMulti_ = true;
    return true;
}

CURL* CurlHttpRequest::ReleaseTransfer(CURLM* multi) {
    CURL* easy = easy_;
    // Cleared because ownership goes back to the caller; the destructor must not clean up a handle
    // that is in use elsewhere.
    easy_ = nullptr;
    if (easy && onMulti_ && multi) curl_multi_remove_handle(multi, easy);
    onMulti_ = false;
    // The mime may be freed only once no transfer can read it any more.
    if (mime_) {
        curl_mime_free(mime_);
        mime_ = nullptr;
    }
    if (headerList_) {
        curl_slist_free_all(headerList_);
        headerList_ = nullptr;
    }
    // Swapping with an empty string frees the memory, while clear() could keep the capacity. It
    // happens after the removal above, when libcurl no longer reads the form.
    std::string().swap(formBody_);
    // The handle's options still point into this request, for example at errorBuffer_, so the
    // request has to live until the handle has been cleared.
    return easy;
}

void CurlHttpRequest::RecordError(CURLcode code) {
    const char* reason = curl_easy_strerror(code);
    // The error buffer holds the more precise text but stays empty when libcurl wrote nothing
    // there; the general text for the code then stands in.
    exception_ = HttpException{
        errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : std::string(reason),
        "libcurl error " + std::to_string(static_cast<int>(code)) + " (" + reason + ")", FailureKind(code)};
}

std::optional<HttpRequestState> CurlHttpRequest::Conclude(CURLcode code) {
    // Tested first because a refusal in OnWrite arrives as an ordinary write error, which only
    // tooLarge_ tells apart. A declared length over the bound arrives as CURLE_FILESIZE_EXCEEDED
    // instead.
    if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED) {
        response_.Data = std::vector<std::uint8_t>();
        exception_ = HttpException{"HTTP response refused: larger than " + std::to_string(maxResponseBytes_) +
                                       " bytes (setting \"http_max_response_bytes\")",
                                   "libcurl error " + std::to_string(static_cast<int>(code)) + " (" +
                                       curl_easy_strerror(code) + ")"};
        return HttpRequestState::Error;
    }
    // Any complete HTTP response ends here, a 404 or 500 included; Error is kept for transfers
    // that failed.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        response_.StatusCode = static_cast<int>(status);
        if (response_.Message.empty()) response_.Message = StandardReason(status);
        return HttpRequestState::Finished;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // One code for both limits: a transfer that never got its connection ran out
        // of connection time, one that had it ran out of request time.
        return connected_ ? HttpRequestState::TimedOut : HttpRequestState::ConnectionTimedOut;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) return HttpRequestState::Aborted;
    // A GET can be repeated without changing anything on the server, whereas a POST may have taken
    // effect although its answer was lost. responseStarted_ keeps streamed data from being
    // delivered twice. A refused connection thus gives nullopt the first time and Error the
    // second.
    if (method_ == HttpMethod::Get && !retried_ && !responseStarted_ && IsConnectionFailure(code)) {
        retried_ = true;
        return std::nullopt;
    }
    RecordError(code);
    return HttpRequestState::Error;
}

std::optional<HttpRequestState> CurlHttpRequest::DeadlineState(SteadyTime now) const {
    // The connection limit is tested first, so it names the state when both have passed without a
    // connection. With limits of 5 s and 30 s, an unconnected request ends at 5 s and a connected
    // one at 30 s.
    if (!connected_ && now >= connectDeadline_) return HttpRequestState::ConnectionTimedOut;
    if (now >= totalDeadline_) return HttpRequestState::TimedOut;
    return std::nullopt;
}

void CurlHttpRequest::MarkDirty() {
    // Several callbacks may fire in one pass; the flag keeps the request from being listed more
    // than once until DeliverProgress clears it.
    if (dirty) return;
    dirty = true;
    NoteDirty(this);
}

void CurlHttpRequest::DeliverProgress() {
    dirty = false;
    // New upload figures or body data mark the request dirty too, so each pair is compared with
    // what was last reported. The sent values are stored before the call, so a callback that
    // throws does not get the same figures again.
    if (onDownloadProgress_ && (downloaded_ != sentDownloaded_ || downloadTotal_ != sentDownloadTotal_)) {
        sentDownloaded_ = downloaded_;
        sentDownloadTotal_ = downloadTotal_;
        Guarded("download progress", [&] { onDownloadProgress_(downloaded_, downloadTotal_); });
    }
    if (onUploadProgress_ && (uploaded_ != sentUploaded_ || uploadTotal_ != sentUploadTotal_)) {
        sentUploaded_ = uploaded_;
        sentUploadTotal_ = uploadTotal_;
        Guarded("upload progress", [&] { onUploadProgress_(uploaded_, uploadTotal_); });
    }
    if (onFragment_ && !fragmentBuffer_.empty()) {
        // The callback takes its length as a 32-bit signed integer, so a larger buffer is split.
        // 3,000,000,000 bytes arrive as one piece of 2,147,483,647 and one of 852,516,353.
        constexpr std::size_t kMaxPiece = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        for (std::size_t offset = 0; offset < fragmentBuffer_.size(); offset += kMaxPiece) {
            const std::size_t piece = std::min(kMaxPiece, fragmentBuffer_.size() - offset);
            Guarded("body fragment",
                    [&] { onFragment_(fragmentBuffer_.data() + offset, static_cast<std::int32_t>(piece)); });
        }
        fragmentBuffer_.clear();  // keeps its capacity for the next pieces
    }
}

void CurlHttpRequest::Complete(HttpRequestState state) {
    // Settled before the state is stored, so a thread that reads a final state through State()
    // also sees the matching exception.
    if (state != HttpRequestState::Error) exception_.reset();
    state_.store(state, std::memory_order_release);
    // Body fragments still in the buffer cannot be delivered after this, so DeliverProgress has to
    // run first.
    onDownloadProgress_ = nullptr;
    onUploadProgress_ = nullptr;
    onFragment_ = nullptr;
    // Moved into a local so that the member is already empty while the callback runs; another call
    // of Complete would report nothing.
    OnFinished onFinished = std::move(onFinished_);
    onFinished_ = nullptr;
    if (onFinished) {
        // The callback gets a response only for Finished and null for every other state. The
        // pointer refers to a member, so it is valid no longer than the request.
        const HttpResponse* response = state == HttpRequestState::Finished ? &response_ : nullptr;
        Guarded("completion", [&] { onFinished(*this, response); });
    }
    // Whatever the callback captured (often the request itself) goes with it.
    onFinished = nullptr;
    std::vector<std::uint8_t>().swap(fragmentBuffer_);
}

// ---- libcurl callbacks (inside curl_multi_perform on the pump thread) ---------------

std::size_t CurlHttpRequest::OnWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<CurlHttpRequest*>(self);
    const std::size_t n = size * count;
    request->responseStarted_ = true;
    // Returning the number of bytes offered means success, so 0 is no error for an empty piece.
    if (n == 0) return 0;
    auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (request->onFragment_) {
        // Handed to the game after curl_multi_perform returns, never from inside libcurl.
        request->fragmentBuffer_.insert(request->fragmentBuffer_.end(), bytes, bytes + n);
        request->MarkDirty();
    } else {
        // Without a declared length the bound is checked as the body arrives.
        if (n > request->maxResponseBytes_ - request->response_.Data.size()) {
            // The bound is compared with the room left, which cannot wrap because the stored body
            // never exceeds it. With a bound of 100 and 90 bytes held, 10 more are accepted and 11
            // are refused.
            request->tooLarge_ = true;
            return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
        }
        request->response_.Data.insert(request->response_.Data.end(), bytes, bytes + n);
    }
    return n;
}

std::size_t CurlHttpRequest::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<CurlHttpRequest*>(self);
    const std::size_t n = size * count;
    request->responseStarted_ = true;
    // A status line starts every response (interim, redirect, final): the last one wins.
    if (n > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        std::string reason;
        const std::size_t codeStart = line.find(' ');
        if (codeStart != std::string::npos) {
            const std::size_t reasonStart = line.find(' ', codeStart + 1);
            // "HTTP/1.1 404 Not Found" yields "Not Found". "HTTP/2 200" has no second space, so
            // the reason stays empty and Conclude fills in "OK".
            if (reasonStart != std::string::npos) reason = line.substr(reasonStart + 1);
        }
        request->response_.Message = std::move(reason);
        request->response_.Headers.clear();  // only the last response's headers count
        return n;
    }
    // "Name: value" lines; folded continuation lines (obsolete) and the blank end line
    // carry nothing the SDK reads.
    const char* colon = static_cast<const char*>(std::memchr(data, ':', n));
    if (colon && colon != data && data[0] != ' ' && data[0] != '\t') {
        const char* end = data + n;
        std::string name(static_cast<const char*>(data), colon);
        std::string value(colon + 1, end);
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!value.empty() && blank(value.back())) value.pop_back();
        std::size_t start = 0;
        while (start < value.size() && blank(value[start])) ++start;
        // A response with a flood of headers keeps only the first ones.
        if (request->response_.Headers.size() < 200)
            request->response_.Headers.emplace_back(std::move(name), value.substr(start));
    }
    return n;
}

int CurlHttpRequest::OnTransferInfo(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                    curl_off_t ulnow) {
    auto* request = static_cast<CurlHttpRequest*>(self);
    // libcurl calls this often with the same numbers; only a change puts the request on the list
    // for delivery.
    if (request->downloaded_ != dlnow || request->downloadTotal_ != dltotal || request->uploaded_ != ulnow ||
        request->uploadTotal_ != ultotal) {
        request->downloaded_ = dlnow;
        request->downloadTotal_ = dltotal;
        request->uploaded_ = ulnow;
        request->uploadTotal_ = ultotal;
        request->MarkDirty();
    }
    // Anything but 0 could make libcurl abort the transfer.
    return 0;
}

int CurlHttpRequest::OnPrereq(void* self, char*, char*, int, int) {
    auto* request = static_cast<CurlHttpRequest*>(self);
    // libcurl calls this once a connection is ready and before it sends the request. From here on
    // the connection deadline no longer counts, and a timeout is reported as TimedOut.
    request->connected_ = true;
    HttpRequestState expected = HttpRequestState::Queued;
    // A redirect can bring a second call; the exchange then fails and leaves the state as it is.
    request->state_.compare_exchange_strong(expected, HttpRequestState::Processing,
                                            std::memory_order_acq_rel);
    return CURL_PREREQFUNC_OK;
}

}  // namespace ORB::Platform::Http
