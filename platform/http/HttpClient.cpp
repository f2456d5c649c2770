#include "platform/http/HttpClient.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include <orb/platform/Log.h>
#include <orb/platform/Settings.h>
#include "platform/http/CurlHttpRequest.h"

namespace ORB::Platform::Http {

namespace {

constexpr long kMaxConnectionsPerHost = 6;
constexpr std::chrono::milliseconds kDefaultConnectTimeout{20000};
constexpr std::chrono::milliseconds kDefaultTotalTimeout{60000};

struct Client {
    // Shared with sending threads.
    std::mutex mutex;
    std::vector<std::shared_ptr<CurlHttpRequest>> queue;  // guarded by mutex
    HttpClient::UserAgentProvider userAgent;              // guarded by mutex
    std::atomic<std::size_t> inFlight{0};
    std::atomic<bool> queued{false};
    std::atomic<bool> abortsRequested{false};
    std::atomic<long long> connectTimeoutMs{kDefaultConnectTimeout.count()};
    std::atomic<long long> totalTimeoutMs{kDefaultTotalTimeout.count()};

    // The pump's own.
    CURLM* multi = nullptr;
    std::vector<std::shared_ptr<CurlHttpRequest>> intake;
    std::vector<std::shared_ptr<CurlHttpRequest>> active;
    std::vector<CurlHttpRequest*> dirty;
    bool inProcess = false;
    bool inShutdown = false;
    bool shutdownDeferred = false;
};

// Never destroyed: requests held by other process-wide objects may outlive static
// destruction, and libcurl must not be torn down under them.
Client& TheClient() {
    static Client* client = new Client();
    return *client;
}

// Ends a request: off the active list, libcurl resources freed, completion delivered.
void Finish(Client& c, const std::shared_ptr<CurlHttpRequest>& request, HttpRequestState state,
            bool isActive) {
    std::shared_ptr<CurlHttpRequest> keep = request;
    if (isActive) {
        const std::size_t index = keep->activeIndex;
        if (index != c.active.size() - 1) {
            c.active[index] = std::move(c.active.back());
            c.active[index]->activeIndex = index;
        }
        c.active.pop_back();
    }
    keep->ReleaseTransfer(c.multi);
    c.inFlight.fetch_sub(1, std::memory_order_acq_rel);
    keep->Complete(state);
}

bool EnsureMulti(Client& c) {
    if (c.multi) return true;
    c.multi = curl_multi_init();
    if (!c.multi) return false;
    curl_multi_setopt(c.multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
    c.dirty.reserve(64);
    return true;
}

TransferConfig CurrentConfig(Client& c) {
    HttpClient::UserAgentProvider provider;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        provider = c.userAgent;
    }
    TransferConfig config;
    if (provider) {
        try {
            config.userAgent = provider();
        } catch (const std::exception& e) {
            Log::Error(std::string("HTTP user agent could not be built: ") + e.what());
        }
        // The value goes into a header line as it is.
        if (config.userAgent.find_first_of("\r\n") != std::string::npos) config.userAgent.clear();
    }
    config.caBundle = Settings::Instance().Get("ca_bundle");
    config.connectTimeout = std::chrono::milliseconds(c.connectTimeoutMs.load(std::memory_order_relaxed));
    config.totalTimeout = std::chrono::milliseconds(c.totalTimeoutMs.load(std::memory_order_relaxed));
    return config;
}

void StartQueued(Client& c, CurlHttpRequest::SteadyTime now) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.intake.swap(c.queue);
    }
    if (c.intake.empty()) return;
    const bool haveMulti = EnsureMulti(c);
    const TransferConfig config = CurrentConfig(c);
    for (auto& request : c.intake) {
        if (request->AbortRequested()) {
            Finish(c, request, HttpRequestState::Aborted, false);
        } else if (!haveMulti || !request->StartTransfer(c.multi, config, now)) {
            Finish(c, request, HttpRequestState::Error, false);
        } else {
            request->activeIndex = c.active.size();
            c.active.push_back(std::move(request));
        }
    }
    c.intake.clear();
}

// Backwards, so that Finish's swap-remove only moves entries already looked at.
template <class Pick>
void FinishWhere(Client& c, Pick pick) {
    for (std::size_t i = c.active.size(); i-- > 0;) {
        if (i >= c.active.size()) continue;
        if (auto state = pick(*c.active[i])) Finish(c, c.active[i], *state, true);
    }
}

void CollectDone(Client& c, CurlHttpRequest::SteadyTime now) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(c.multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* privateData = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
        auto* request = static_cast<CurlHttpRequest*>(privateData);
        if (!request || request->activeIndex >= c.active.size() ||
            c.active[request->activeIndex].get() != request)
            continue;
        const CURLcode code = message->data.result;
        std::shared_ptr<CurlHttpRequest> owner = c.active[request->activeIndex];
        const auto state = request->Conclude(code);
        if (state) {
            Finish(c, owner, *state, true);
        } else if (!request->RestartTransfer(c.multi, now)) {
            Finish(c, owner, HttpRequestState::Error, true);
        }
    }
}

}  // namespace

void Enqueue(std::shared_ptr<CurlHttpRequest> request) {
    HttpClient::Start();
    Client& c = TheClient();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.inFlight.fetch_add(1, std::memory_order_acq_rel);
        c.queue.push_back(std::move(request));
    }
    c.queued.store(true, std::memory_order_release);
}

void NoteAbortRequested() {
    TheClient().abortsRequested.store(true, std::memory_order_release);
}

void NoteDirty(CurlHttpRequest* request) {
    TheClient().dirty.push_back(request);
}

}  // namespace ORB::Platform::Http

namespace ORB::Platform::HttpClient {

using Http::Client;
using Http::TheClient;

void Start() {
    static std::once_flag once;
    // libcurl's global state lives as long as the process: other threads may be
    // parsing URLs while the pump shuts down and starts again.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || !(info->features & CURL_VERSION_ASYNCHDNS)) {
            Log::Warning("libcurl resolves host names synchronously: a slow DNS lookup will stall the frame");
        }
    });
}

void Process() {
    Client& c = TheClient();
    // The idle frame: one atomic load, no lock, no allocation.
    if (c.inFlight.load(std::memory_order_acquire) == 0) return;
    // A callback that pumps again (or a shutdown in progress) must not re-enter.
    if (c.inProcess || c.inShutdown) return;
    c.inProcess = true;

    auto now = std::chrono::steady_clock::now();
    if (c.queued.exchange(false, std::memory_order_acq_rel)) Http::StartQueued(c, now);

    if (c.abortsRequested.exchange(false, std::memory_order_acq_rel)) {
        Http::FinishWhere(c, [](const Http::CurlHttpRequest& r) -> std::optional<HttpRequestState> {
            if (r.AbortRequested()) return HttpRequestState::Aborted;
            return std::nullopt;
        });
    }
    // libcurl does not time a transfer that waits for a connection slot: those
    // limits are kept here.
    Http::FinishWhere(c, [now](const Http::CurlHttpRequest& r) { return r.DeadlineState(now); });

    if (!c.active.empty()) {
        int running = 0;
        curl_multi_perform(c.multi, &running);
        // Progress and fragments go out after libcurl returns, so a callback can do
        // anything the game likes (send, abort) without re-entering libcurl.
        for (std::size_t i = 0; i < c.dirty.size(); ++i) c.dirty[i]->DeliverProgress();
        c.dirty.clear();
        Http::CollectDone(c, now);
    }

    c.inProcess = false;
    if (c.shutdownDeferred) {
        c.shutdownDeferred = false;
        Shutdown();
    }
}

void Shutdown() {
    Client& c = TheClient();
    if (c.inProcess) {
        // Called from a callback inside Process(): done as soon as the pass ends.
        c.shutdownDeferred = true;
        return;
    }
    if (c.inShutdown) return;
    c.inShutdown = true;

    std::vector<std::shared_ptr<Http::CurlHttpRequest>> aborted;
    aborted.swap(c.active);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        aborted.insert(aborted.end(), std::make_move_iterator(c.queue.begin()),
                       std::make_move_iterator(c.queue.end()));
        c.queue.clear();
        c.queued.store(false, std::memory_order_release);
    }
    for (auto& request : aborted) request->ReleaseTransfer(c.multi);
    c.dirty.clear();
    if (c.multi) {
        curl_multi_cleanup(c.multi);  // closes the kept-alive connections
        c.multi = nullptr;
    }
    c.abortsRequested.store(false, std::memory_order_release);
    c.inShutdown = false;

    for (auto& request : aborted) {
        c.inFlight.fetch_sub(1, std::memory_order_acq_rel);
        request->Complete(HttpRequestState::Aborted);
    }
}

std::size_t InFlight() {
    return TheClient().inFlight.load(std::memory_order_acquire);
}

void SetUserAgentProvider(UserAgentProvider provider) {
    Client& c = TheClient();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.userAgent = std::move(provider);
}

void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
    Client& c = TheClient();
    c.connectTimeoutMs.store(connect.count(), std::memory_order_relaxed);
    c.totalTimeoutMs.store(total.count(), std::memory_order_relaxed);
}

void ResetTimeouts() {
    SetTimeouts(Http::kDefaultConnectTimeout, Http::kDefaultTotalTimeout);
}

}  // namespace ORB::Platform::HttpClient
