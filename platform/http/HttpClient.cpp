#include "platform/http/HttpClient.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include <orb/platform/Host.h>
#include <orb/platform/Log.h>
#include <orb/platform/Settings.h>
#include "platform/ProcessWide.h"
#include "platform/http/CaFolder.h"
#include "platform/http/CurlHttpRequest.h"
#include "platform/settings/SettingKeys.h"

namespace ORB::Platform::HttpClient {
// Namespace scope and constant-initialised: the idle frame reads it without a guard.
std::atomic<std::size_t> gInFlight{0};
}  // namespace ORB::Platform::HttpClient

namespace ORB::Platform::Http {

namespace {

constexpr long kMaxConnectionsPerHost = 6;
constexpr std::chrono::milliseconds kDefaultConnectTimeout{20000};
constexpr std::chrono::milliseconds kDefaultTotalTimeout{60000};
constexpr std::size_t kDefaultMaxResponseBytes = 8u * 1024u * 1024u;
// Sockets looked at per pass; more ready ones wait for the next pass (level-triggered).
constexpr int kMaxEvents = 256;
// Passes per Process() in which requests started by callbacks are handed to libcurl:
// a chain of callbacks that keep sending cannot hold the frame.
constexpr int kMaxPasses = 4;
// New transfers handed to libcurl per Process(): setting one up costs tens of
// microseconds, so a burst of requests queued at once is spread over the next frames
// instead of landing in one. A lone request leaves in the frame it was sent.
constexpr int kMaxStartsPerProcess = 8;
// Finished transfers' easy handles kept for the next requests: setting up a new one
// costs more than the rest of a request's set-up. Each holds about 20 KB of buffers.
constexpr std::size_t kMaxIdleHandles = 8;
// Idle connections the multi handle keeps open: six for each of a few hosts. (By
// default libcurl keeps four per transfer still on it, so a lone request would keep
// only four.)
constexpr long kMaxKeptConnections = 4 * kMaxConnectionsPerHost;

struct Client {
    // Shared with sending threads.
    std::mutex mutex;
    std::vector<std::shared_ptr<CurlHttpRequest>> queue;  // guarded by mutex
    HttpClient::UserAgentProvider userAgent;              // guarded by mutex
    std::atomic<bool> queued{false};
    std::atomic<bool> abortsRequested{false};
    std::atomic<long long> connectTimeoutMs{kDefaultConnectTimeout.count()};
    std::atomic<long long> totalTimeoutMs{kDefaultTotalTimeout.count()};

    // The pump's own.
    CURLM* multi = nullptr;
    int epoll = -1;  // the sockets libcurl wants watched, with what for
    // libcurl's own timer (CURLMOPT_TIMERFUNCTION): when it wants to be called back.
    bool timerArmed = false;
    CurlHttpRequest::SteadyTime timerDue{};
    // The earliest connection/request deadline of any active transfer (or earlier):
    // the active list is scanned only once it has passed.
    CurlHttpRequest::SteadyTime nextDeadlineScan = CurlHttpRequest::SteadyTime::max();
    epoll_event events[kMaxEvents] = {};
    std::vector<std::shared_ptr<CurlHttpRequest>> intake;
    // Sent and not yet handed to libcurl, oldest first: over this Process()'s budget,
    // or their host already has a transfer on each of its connections. (Transfers
    // libcurl holds waiting for a connection make every later pass of it slower.)
    std::deque<std::shared_ptr<CurlHttpRequest>> waiting;
    int startsLeft = 0;
    // Transfers on libcurl per "scheme://host:port", and whether a slot freed or a
    // request arrived since the waiting list was last looked through.
    std::unordered_map<std::string, long> onLibcurl;
    bool waitingMayStart = false;
    std::vector<std::shared_ptr<CurlHttpRequest>> active;
    std::vector<CurlHttpRequest*> dirty;
    // Easy handles off the multi handle, cleared of every option, ready for reuse.
    std::vector<CURL*> idleHandles;
    std::size_t handlesMade = 0;
    bool inProcess = false;
    bool inShutdown = false;
    bool shutdownDeferred = false;
};

void ShutDown(Client& c);

CURL* TakeHandle(Client& c) {
    if (c.idleHandles.empty()) {
        ++c.handlesMade;
        return curl_easy_init();
    }
    CURL* easy = c.idleHandles.back();
    c.idleHandles.pop_back();
    return easy;
}

// curl_easy_reset drops everything the last request set (URL, method, body, headers,
// time-outs, callbacks and their pointers) and keeps only caches (DNS, TLS sessions);
// the connections stay with the multi handle.
void GiveBackHandle(Client& c, CURL* easy) {
    if (!easy) return;
    if (c.idleHandles.size() >= kMaxIdleHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    c.idleHandles.push_back(easy);
}

// Never destroyed: requests held by other process-wide objects may outlive static
// destruction, and libcurl must not be torn down under them. A reset aborts what is in
// flight; a request sent after that stays with the old client, so the new one counts
// from zero.
Client& TheClient() {
    static Internal::ProcessWide<Client> client(
        [] {
            HttpClient::gInFlight.store(0, std::memory_order_release);
            return new Client();
        },
        &ShutDown);
    return client.Get();
}

// Ends a request: off the active list, libcurl resources freed, completion delivered.
void Finish(Client& c, const std::shared_ptr<CurlHttpRequest>& request, HttpRequestState state,
            bool isActive) {
    std::shared_ptr<CurlHttpRequest> keep = request;
    if (isActive) {
        auto slot = c.onLibcurl.find(keep->hostKey);
        if (slot != c.onLibcurl.end() && --slot->second <= 0) c.onLibcurl.erase(slot);
        c.waitingMayStart = true;
        const std::size_t index = keep->activeIndex;
        if (index != c.active.size() - 1) {
            c.active[index] = std::move(c.active.back());
            c.active[index]->activeIndex = index;
        }
        c.active.pop_back();
    }
    GiveBackHandle(c, keep->ReleaseTransfer(c.multi));
    HttpClient::gInFlight.fetch_sub(1, std::memory_order_acq_rel);
    keep->Complete(state);
}

// CURLMOPT_SOCKETFUNCTION: keeps the epoll set equal to what libcurl waits for.
int OnSocket(CURL*, curl_socket_t socket, int what, void* clientp, void* socketp) {
    auto& c = *static_cast<Client*>(clientp);
    if (what == CURL_POLL_REMOVE) {
        if (socketp) epoll_ctl(c.epoll, EPOLL_CTL_DEL, socket, nullptr);
        curl_multi_assign(c.multi, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    int op = socketp ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(c.epoll, op, socket, &event) != 0) {
        // A number libcurl reuses for a new socket, or one the kernel dropped with its close.
        op = (errno == EEXIST) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(c.epoll, op, socket, &event) != 0) {
            Log::Error("HTTP client could not watch a socket (epoll_ctl failed)");
            return -1;
        }
    }
    // Any non-null value marks the socket as registered.
    if (!socketp) curl_multi_assign(c.multi, socket, &c);
    return 0;
}

// CURLMOPT_TIMERFUNCTION: -1 disarms, 0 means as soon as possible.
int OnTimer(CURLM*, long timeoutMs, void* clientp) {
    auto& c = *static_cast<Client*>(clientp);
    c.timerArmed = timeoutMs >= 0;
    if (c.timerArmed)
        c.timerDue = timeoutMs == 0 ? CurlHttpRequest::SteadyTime::min()
                                    : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

bool EnsureMulti(Client& c) {
    if (c.multi) return true;
    c.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (c.epoll < 0) return false;
    c.multi = curl_multi_init();
    if (!c.multi) {
        close(c.epoll);
        c.epoll = -1;
        return false;
    }
    curl_multi_setopt(c.multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
    curl_multi_setopt(c.multi, CURLMOPT_MAXCONNECTS, kMaxKeptConnections);
    curl_multi_setopt(c.multi, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(c.multi, CURLMOPT_SOCKETDATA, static_cast<void*>(&c));
    curl_multi_setopt(c.multi, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(c.multi, CURLMOPT_TIMERDATA, static_cast<void*>(&c));
    c.timerArmed = false;
    c.nextDeadlineScan = CurlHttpRequest::SteadyTime::max();
    c.dirty.reserve(64);
    return true;
}

void FreeMulti(Client& c) {
    for (CURL* easy : c.idleHandles) curl_easy_cleanup(easy);
    c.idleHandles.clear();
    if (c.multi) {
        curl_multi_cleanup(c.multi);  // closes the kept-alive connections
        c.multi = nullptr;
    }
    if (c.epoll >= 0) {
        close(c.epoll);
        c.epoll = -1;
    }
    c.timerArmed = false;
    c.nextDeadlineScan = CurlHttpRequest::SteadyTime::max();
}

std::size_t MaxResponseBytes() {
    const std::string text = Settings::Instance().Get(SettingKeys::HttpMaxResponseBytes);
    if (text.empty()) return kDefaultMaxResponseBytes;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value == 0 || text[0] == '-' ||
        value > std::numeric_limits<std::size_t>::max()) {
        Log::Warning("Setting \"http_max_response_bytes\" is not a positive number of bytes: " + text +
                     "; using " + std::to_string(kDefaultMaxResponseBytes));
        return kDefaultMaxResponseBytes;
    }
    return static_cast<std::size_t>(value);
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
    config.caBundle = Settings::Instance().Get(SettingKeys::CaBundle);
    if (config.caBundle.empty()) {
        config.caFolder = GetHost().SystemCaFolder();
        if (!config.caFolder.empty()) config.caCertificates = CaFolderCertificates(config.caFolder);
    }
    config.maxResponseBytes = MaxResponseBytes();
    return config;
}

// Backwards, so that Finish's swap-remove only moves entries already looked at.
template <class Pick>
void FinishWhere(Client& c, Pick pick) {
    for (std::size_t i = c.active.size(); i-- > 0;) {
        if (i >= c.active.size()) continue;
        if (auto state = pick(*c.active[i])) Finish(c, c.active[i], *state, true);
    }
}

// "scheme://host:port" of a URL (as written): libcurl's connection limit is per host.
std::string HostKey(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    return url.substr(0, url.find_first_of("/?#", from));
}

// Hands waiting requests to libcurl, oldest first, while this Process() has budget
// and their host a free connection slot. An aborted one ends without costing any.
void StartQueued(Client& c, CurlHttpRequest::SteadyTime now) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.intake.swap(c.queue);
    }
    const std::chrono::milliseconds connect{c.connectTimeoutMs.load(std::memory_order_relaxed)};
    const std::chrono::milliseconds total{c.totalTimeoutMs.load(std::memory_order_relaxed)};
    for (auto& request : c.intake) {
        request->hostKey = HostKey(request->Url());
        request->ArmDeadlines(connect, total, now);
        c.waiting.push_back(std::move(request));
        c.waitingMayStart = true;
    }
    c.intake.clear();
    if (!c.waitingMayStart || c.startsLeft <= 0) return;
    c.waitingMayStart = false;
    const bool haveMulti = EnsureMulti(c);
    std::optional<TransferConfig> config;
    std::deque<std::shared_ptr<CurlHttpRequest>> kept;
    while (!c.waiting.empty()) {
        std::shared_ptr<CurlHttpRequest> request = std::move(c.waiting.front());
        c.waiting.pop_front();
        if (request->AbortRequested()) {
            Finish(c, request, HttpRequestState::Aborted, false);
            continue;
        }
        long& onHost = c.onLibcurl[request->hostKey];
        if (c.startsLeft <= 0 || onHost >= kMaxConnectionsPerHost) {
            // Over the budget the rest may start next time without a slot freeing.
            if (c.startsLeft <= 0) c.waitingMayStart = true;
            kept.push_back(std::move(request));
            if (c.startsLeft <= 0) break;
            continue;
        }
        --c.startsLeft;
        if (!config) config = CurrentConfig(c);
        if (!haveMulti || !request->StartTransfer(c.multi, TakeHandle(c), *config, now)) {
            Finish(c, request, HttpRequestState::Error, false);
        } else {
            ++onHost;
            request->activeIndex = c.active.size();
            if (request->NextDeadline() < c.nextDeadlineScan) c.nextDeadlineScan = request->NextDeadline();
            c.active.push_back(std::move(request));
        }
    }
    // Kept ones stay ahead of those not looked at, so the order of sending holds.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) c.waiting.push_front(std::move(*it));
    for (auto it = c.onLibcurl.begin(); it != c.onLibcurl.end();)
        it = it->second == 0 ? c.onLibcurl.erase(it) : std::next(it);
}

// Requests still waiting for their turn whose abort was asked for end now.
void FinishAbortedWaiting(Client& c) {
    std::deque<std::shared_ptr<CurlHttpRequest>> kept;
    std::vector<std::shared_ptr<CurlHttpRequest>> aborted;
    for (auto& request : c.waiting) {
        if (request->AbortRequested())
            aborted.push_back(std::move(request));
        else
            kept.push_back(std::move(request));
    }
    c.waiting.swap(kept);
    for (auto& request : aborted) Finish(c, request, HttpRequestState::Aborted, false);
}

// Transfers libcurl does not time (waiting for a connection slot) end here; the scan
// runs only once the earliest deadline has passed.
void ScanDeadlines(Client& c, CurlHttpRequest::SteadyTime now) {
    // The waiting list is in the order requests came in, so the first is due first.
    while (!c.waiting.empty()) {
        const auto state = c.waiting.front()->DeadlineState(now);
        if (!state) break;
        std::shared_ptr<CurlHttpRequest> request = std::move(c.waiting.front());
        c.waiting.pop_front();
        Finish(c, request, *state, false);
    }
    if (now < c.nextDeadlineScan) return;
    FinishWhere(c, [now](const CurlHttpRequest& r) { return r.DeadlineState(now); });
    c.nextDeadlineScan = CurlHttpRequest::SteadyTime::max();
    for (const auto& request : c.active)
        if (request->NextDeadline() < c.nextDeadlineScan) c.nextDeadlineScan = request->NextDeadline();
}

// Lets libcurl work on the sockets that are ready now and on its timer if it is due:
// the cost follows the ready sockets, not the transfers in flight.
void Drive(Client& c) {
    int running = 0;
    const int ready = epoll_wait(c.epoll, c.events, kMaxEvents, 0);
    for (int i = 0; i < ready; ++i) {
        const std::uint32_t got = c.events[i].events;
        const int mask = ((got & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((got & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                         ((got & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
        curl_multi_socket_action(c.multi, c.events[i].data.fd, mask, &running);
    }
    if (c.timerArmed && std::chrono::steady_clock::now() >= c.timerDue) {
        c.timerArmed = false;
        curl_multi_socket_action(c.multi, CURL_SOCKET_TIMEOUT, 0, &running);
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
        } else if (request->NextDeadline() < c.nextDeadlineScan) {
            c.nextDeadlineScan = request->NextDeadline();
        }
    }
}

void ShutDown(Client& c) {
    if (c.inProcess) {
        // Called from a callback inside Process(): done as soon as the pass ends.
        c.shutdownDeferred = true;
        return;
    }
    if (c.inShutdown) return;
    c.inShutdown = true;

    std::vector<std::shared_ptr<CurlHttpRequest>> aborted;
    aborted.swap(c.active);
    aborted.insert(aborted.end(), std::make_move_iterator(c.waiting.begin()),
                   std::make_move_iterator(c.waiting.end()));
    c.waiting.clear();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        aborted.insert(aborted.end(), std::make_move_iterator(c.queue.begin()),
                       std::make_move_iterator(c.queue.end()));
        c.queue.clear();
        c.queued.store(false, std::memory_order_release);
    }
    for (auto& request : aborted) GiveBackHandle(c, request->ReleaseTransfer(c.multi));
    c.dirty.clear();
    // Every host's connection slots are free again: the revived client starts from none.
    c.onLibcurl.clear();
    FreeMulti(c);
    c.abortsRequested.store(false, std::memory_order_release);
    c.inShutdown = false;

    for (auto& request : aborted) {
        HttpClient::gInFlight.fetch_sub(1, std::memory_order_acq_rel);
        request->Complete(HttpRequestState::Aborted);
    }
}

}  // namespace

void Enqueue(std::shared_ptr<CurlHttpRequest> request) {
    HttpClient::Start();
    Client& c = TheClient();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        HttpClient::gInFlight.fetch_add(1, std::memory_order_acq_rel);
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
    // The idle frame: one atomic load, no lock, no allocation.
    if (HttpClient::gInFlight.load(std::memory_order_acquire) == 0) return;
    Client& c = TheClient();
    // A callback that pumps again (or a shutdown in progress) must not re-enter.
    if (c.inProcess || c.inShutdown) return;
    c.inProcess = true;
    c.startsLeft = Http::kMaxStartsPerProcess;

    for (int pass = 1;; ++pass) {
        const auto now = std::chrono::steady_clock::now();
        if (c.queued.exchange(false, std::memory_order_acq_rel) || !c.waiting.empty())
            Http::StartQueued(c, now);

        if (c.abortsRequested.exchange(false, std::memory_order_acq_rel)) {
            Http::FinishWhere(c, [](const Http::CurlHttpRequest& r) -> std::optional<HttpRequestState> {
                if (r.AbortRequested()) return HttpRequestState::Aborted;
                return std::nullopt;
            });
            Http::FinishAbortedWaiting(c);
        }
        Http::ScanDeadlines(c, now);

        if (!c.active.empty()) {
            Http::Drive(c);
            // Progress and fragments go out after libcurl returns, so a callback can do
            // anything the game likes (send, abort) without re-entering libcurl.
            for (std::size_t i = 0; i < c.dirty.size(); ++i) c.dirty[i]->DeliverProgress();
            c.dirty.clear();
            Http::CollectDone(c, now);
        }
        // A request a callback just sent goes out in this frame, not the next one; so
        // does one libcurl wants to start at once (a connection slot just freed).
        const bool startNow = (c.queued.load(std::memory_order_acquire) && c.startsLeft > 0) ||
                              (c.timerArmed && c.timerDue == Http::CurlHttpRequest::SteadyTime::min());
        if (pass >= Http::kMaxPasses || c.shutdownDeferred || !startNow) break;
    }

    c.inProcess = false;
    if (c.shutdownDeferred) {
        c.shutdownDeferred = false;
        Shutdown();
    }
}

void Shutdown() {
    Http::ShutDown(TheClient());
}

std::size_t InFlight() {
    TheClient();  // after a reset, the new client's count
    return gInFlight.load(std::memory_order_acquire);
}

HandleCounts Handles() {
    const Client& c = TheClient();
    return HandleCounts{c.handlesMade, c.idleHandles.size()};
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
