// The HTTP client beside its baselines, measured in the same run:
//   - an idle Engine::Frame() against the cheapest possible "anything to do?" check
//     (one atomic load behind a call) and against one curl_multi_perform on an idle
//     multi handle, with the heap allocations per call;
//   - form POST round trips through Http2::Post on loopback against the same round
//     trips on one kept-alive libcurl easy handle (goal: ratio at most 1.15), and
//     against that handle on a multi handle pumped in a loop as the SDK is;
//   - one Engine::Frame() with 1,000 transfers in flight, served by a server in
//     another process, against the same epoll + curl_multi_socket_action loop written
//     by hand on raw libcurl (the goal row), and against one curl_multi_perform over
//     the same 1,000 transfers at two data rates; five interleaved runs of each;
//   - the longest frame while a burst of 1,000 requests queued at once is worked off.
// The rows for `make bench` (scripts/run-bench.sh) are printed after the table.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <orb/orb.h>

#include "support/BenchTable.h"
#include "support/ForkedDripServer.h"
#include "support/Interleaved.h"
#include "support/InterleavedMain.h"
#include "support/TempDesktopHost.h"

#include "platform/ProcessWide.h"
#include "platform/http/HttpClient.h"

// ---- every heap allocation of the process is counted --------------------------------
// The replacements pair malloc with free themselves; GCC cannot see that once it
// inlines them into callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

// A loopback server on its own thread (the round trip's peer).
class Server {
  public:
    explicit Server(int threads) {
        server_.new_task_queue = [threads] {
            return new httplib::ThreadPool(static_cast<std::size_t>(threads));
        };
        // Headers and body go out as two writes; without this a delayed ACK stalls each answer.
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_max_count(1000000);
        server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_param_value("user"), "text/plain");
        });
        server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The desktop host a game gets, on a temporary data folder.
    static ORB::Platform::Internal::ProcessWide<ORB::Bench::TempDesktopHost> host(
        [] { return new ORB::Bench::TempDesktopHost(); });
    host.Get();
    ORB::Engine::Startup();
}

// ---- idle frame ------------------------------------------------------------------------

void BM_IdleFrame(benchmark::State& state) {
    Setup();
    const auto before = gAllocations.load();
    for (auto _ : state) ORB::Engine::Frame();
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) /
                                                       static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleFrame);

std::atomic<int> gWork{0};
__attribute__((noinline)) bool AnythingToDo() {
    return gWork.load(std::memory_order_acquire) != 0;
}

// The floor of any idle frame: one call, one atomic load.
void BM_OneAtomicLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AnythingToDo());
}
BENCHMARK(BM_OneAtomicLoad);

void BM_RawIdleMultiPerform(benchmark::State& state) {
    Setup();
    CURLM* multi = curl_multi_init();
    int running = 0;
    curl_multi_perform(multi, &running);
    const auto before = gAllocations.load();
    for (auto _ : state) {
        curl_multi_perform(multi, &running);
        benchmark::DoNotOptimize(running);
    }
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) /
                                                       static_cast<double>(state.iterations()));
    curl_multi_cleanup(multi);
}
BENCHMARK(BM_RawIdleMultiPerform);

// ---- form POST round trips ------------------------------------------------------------

Server& FormServer() {
    static ORB::Platform::Internal::ProcessWide<Server> server([] { return new Server(8); });
    return server.Get();
}

const ORB::StringMap& Form() {
    static const ORB::StringMap form{
        {"client_id", "kq:0.0.1"}, {"user", "BENCH_ACCOUNT"}, {"scope", "a b&c"}};
    return form;
}
// The server answers with the "user" field.
const std::string kFormAnswer = "BENCH_ACCOUNT";

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The form url-encoded with libcurl's own escaping, per request as the SDK does it.
std::string EncodedForm(CURL* easy) {
    std::string form;
    for (const auto& field : Form()) {
        char* name = curl_easy_escape(easy, field.first.c_str(), static_cast<int>(field.first.size()));
        char* value = curl_easy_escape(easy, field.second.c_str(), static_cast<int>(field.second.size()));
        if (!form.empty()) form += '&';
        form += std::string(name) + "=" + value;
        curl_free(name);
        curl_free(value);
    }
    return form;
}

// One easy handle with the options every request of the series shares (the SDK's
// headers and limits), set once.
struct RawPoster {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string form, body;

    explicit RawPoster(const std::string& url) {
        headers = curl_slist_append(nullptr, "User-Agent: ORB (SDKCore:v21.5.13)Android ");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60000L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    }
    ~RawPoster() {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
    RawPoster(const RawPoster&) = delete;
    RawPoster& operator=(const RawPoster&) = delete;
    // This request's body.
    void Prepare() {
        form = EncodedForm(easy);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form.c_str());
        body.clear();
    }
};

// The best raw practice for a series of round trips: curl_easy_perform again and again
// on one easy handle, which keeps its connection open between them. It blocks in
// poll() while the server answers.
bool KeptAlivePost(RawPoster& raw) {
    raw.Prepare();
    return curl_easy_perform(raw.easy) == CURLE_OK && raw.body == kFormAnswer;
}

// The same easy handle on a multi handle pumped in a loop without waiting, as a game's
// frames pump the SDK: what a non-blocking client pays on raw libcurl.
bool PumpedPost(RawPoster& raw, CURLM* multi) {
    raw.Prepare();
    curl_multi_add_handle(multi, raw.easy);
    CURLcode result = CURLE_RECV_ERROR;
    for (bool done = false; !done;) {
        int running = 0, left = 0;
        curl_multi_perform(multi, &running);
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            result = msg->data.result;
            done = true;
        }
    }
    curl_multi_remove_handle(multi, raw.easy);
    return result == CURLE_OK && raw.body == kFormAnswer;
}

// Http2::Post with Frame() called in a loop until its callback has the answer.
bool SdkPost(const std::string& url) {
    bool done = false, answered = false;
    ORB::Http2::Post(url, Form(), [&](bool ok, const std::string&, const std::optional<std::string>& body) {
        answered = ok && body == kFormAnswer;
        done = true;
    });
    while (!done) ORB::Engine::Frame();
    return answered;
}

void PostRoundTripRows() {
    Setup();
    const std::string url = FormServer().Url("/form");
    RawPoster kept(url), pumped(url);
    CURLM* multi = curl_multi_init();
    constexpr int kRepetitions = 7, kCalls = 400;
    constexpr int kEach = 2 * (kRepetitions * kCalls + 1);  // both rows, and the warm-up calls
    int sdkDone = 0, keptDone = 0, pumpedDone = 0;
    auto sdk = [&] { sdkDone += SdkPost(url); };
    const auto vsKept =
        ORB::Bench::Interleave(kRepetitions, kCalls, sdk, [&] { keptDone += KeptAlivePost(kept); });
    const auto vsPumped =
        ORB::Bench::Interleave(kRepetitions, kCalls, sdk, [&] { pumpedDone += PumpedPost(pumped, multi); });
    curl_multi_cleanup(multi);
    if (sdkDone != kEach || 2 * keptDone != kEach || 2 * pumpedDone != kEach) {
        std::fprintf(stderr, "round trips answered in full: SDK %d, kept-alive %d, pumped %d of %d, %d, %d\n",
                     sdkDone, keptDone, pumpedDone, kEach, kEach / 2, kEach / 2);
        std::abort();
    }
    using ORB::Bench::Shown;
    auto side = [](const ORB::Bench::Spread& wall, const ORB::Bench::Spread& cpu) {
        return Shown(wall, 1e6, "us") + ", CPU " + Shown(cpu, 1e6, "us");
    };
    // Wall time only: the SDK side's CPU time is its wall time (it pumps without waiting),
    // the easy handle's excludes the time it sleeps in poll().
    char range[96];
    std::snprintf(range, sizeof range, " [ratio range %.2f-%.2f]", vsKept.ratio.low, vsKept.ratio.high);
    ORB::Bench::TableRow(
        "Http2::Post \u00f7 kept-alive easy handle",
        Shown(vsKept.sdk, 1e6, "us") +
            ": Http2::Post of a 3-field form, Frame() in a loop until answered (goal <= 1.15)",
        Shown(vsKept.baseline, 1e6, "us") +
            ": curl_easy_perform again on one easy handle, same form and server" + range,
        vsKept.ratio.median);
    char cpuRatio[96];
    std::snprintf(cpuRatio, sizeof cpuRatio, " [CPU ratio %.2f, %.2f-%.2f; wall ratio range %.2f-%.2f]",
                  vsPumped.cpuRatio.median, vsPumped.cpuRatio.low, vsPumped.cpuRatio.high, vsPumped.ratio.low,
                  vsPumped.ratio.high);
    ORB::Bench::TableRow("Http2::Post \u00f7 raw libcurl pumped the same way (reported)",
                         side(vsPumped.sdk, vsPumped.sdkCpu) + ": Http2::Post, Frame() in a loop",
                         side(vsPumped.baseline, vsPumped.baselineCpu) +
                             ": one reused easy handle on a multi handle, curl_multi_perform in a loop" +
                             cpuRatio,
                         vsPumped.ratio.median);
}

// ---- 1,000 transfers in flight -------------------------------------------------------

constexpr int kInFlight = 1000;
constexpr int kDripPorts = 170;  // 6 connections per host: all 1,000 on the wire
constexpr std::chrono::milliseconds kFrameGap{4};
// Two loads, the frames 4 ms apart: every transfer receives a chunk every 50 ms
// (about a tenth of the sockets ready in a frame) or every 250 ms (about a fiftieth).
constexpr std::chrono::milliseconds kBusyInterval{50};
constexpr std::chrono::milliseconds kQuietInterval{250};

// Forked in main(), before any thread.
ORB::Bench::ForkedDripServer* gBusyDrip = nullptr;
ORB::Bench::ForkedDripServer* gQuietDrip = nullptr;
ORB::Bench::ForkedDripServer& Drip(const benchmark::State& state) {
    return state.range(0) == kBusyInterval.count() ? *gBusyDrip : *gQuietDrip;
}

// Runs one frame per iteration, a few milliseconds apart (so data has arrived on some
// of the connections each time), and reports the percentiles of a frame's cost.
// The frame's wall time and the thread's CPU time are both kept (p50 of each).
template <class Pass>
void TimeFrames(benchmark::State& state, Pass pass) {
    std::vector<double> micros, cpuMicros;
    micros.reserve(1 << 16);
    cpuMicros.reserve(1 << 16);
    for (auto _ : state) {
        std::this_thread::sleep_for(kFrameGap);
        const double cpu = ORB::Bench::ThreadCpuSeconds();
        const auto start = Clock::now();
        pass();
        const std::chrono::duration<double> took = Clock::now() - start;
        cpuMicros.push_back((ORB::Bench::ThreadCpuSeconds() - cpu) * 1e6);
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
    }
    auto percentile = [](std::vector<double>& values, double p) {
        std::sort(values.begin(), values.end());
        return values.empty()
                   ? 0.0
                   : values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
    };
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
    state.counters["cpu_p50_us"] = percentile(cpuMicros, 0.50);
}

void BM_Frame1000InFlight(benchmark::State& state) {
    Setup();
    int completed = 0;
    for (int i = 0; i < kInFlight; ++i) {
        ORB::Http2::Get(Drip(state).Url(static_cast<std::size_t>(i)),
                        [&](bool, const std::string&, const std::optional<std::string>&) { ++completed; });
    }
    // Let every connection come up first.
    const auto warm = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < warm) {
        ORB::Engine::Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TimeFrames(state, [] { ORB::Engine::Frame(); });
    state.counters["in_flight"] = static_cast<double>(ORB::Platform::HttpClient::InFlight());
    ORB::Platform::HttpClient::Shutdown();
    if (completed != kInFlight) state.SkipWithError("a transfer ended early or was not aborted once");
}
// Five repetitions of each side, which random interleaving runs in a shuffled order.
constexpr int kInFlightRepetitions = 5;

BENCHMARK(BM_Frame1000InFlight)
    ->UseManualTime()
    ->Iterations(1000)
    ->Repetitions(kInFlightRepetitions)
    ->Arg(kBusyInterval.count())
    ->Arg(kQuietInterval.count());

// The same 1,000 transfers on a raw multi handle, with every connection up.
struct RawTransfers {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> easies;
    std::vector<std::string> bodies = std::vector<std::string>(kInFlight);

    explicit RawTransfers(const ORB::Bench::ForkedDripServer& drip) {
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
        for (int i = 0; i < kInFlight; ++i) {
            CURL* easy = curl_easy_init();
            const std::string url = drip.Url(static_cast<std::size_t>(i));
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
            easies.push_back(easy);
        }
    }
    ~RawTransfers() {
        for (CURL* easy : easies) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(multi);
    }
    // Adds the transfers and runs `frame` for a while, so every connection comes up.
    template <class Frame>
    void Start(Frame frame) {
        for (CURL* easy : easies) curl_multi_add_handle(multi, easy);
        const auto warm = Clock::now() + std::chrono::milliseconds(1500);
        while (Clock::now() < warm) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Drain() {
        int left = 0;
        while (curl_multi_info_read(multi, &left)) {
        }
    }
    // Transfers that have received none of their body.
    int Starved() const {
        return static_cast<int>(
            std::count_if(bodies.begin(), bodies.end(), [](const std::string& b) { return b.empty(); }));
    }
};

// One curl_multi_perform per frame.
void BM_RawPerform1000InFlight(benchmark::State& state) {
    Setup();
    RawTransfers raw(Drip(state));
    int running = 0;
    raw.Start([&] { curl_multi_perform(raw.multi, &running); });
    TimeFrames(state, [&] {
        curl_multi_perform(raw.multi, &running);
        raw.Drain();
    });
    state.counters["in_flight"] = running;
    if (running != kInFlight || raw.Starved() > 0)
        state.SkipWithError("a transfer ended early or got no data: the baseline did less work");
}
BENCHMARK(BM_RawPerform1000InFlight)
    ->UseManualTime()
    ->Iterations(1000)
    ->Repetitions(kInFlightRepetitions)
    ->Arg(kBusyInterval.count())
    ->Arg(kQuietInterval.count());

// The floor: the same socket-action loop written by hand on raw libcurl (epoll set,
// socket and timer callbacks), so the SDK's own share of its frame shows.
struct HandLoop {
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    bool timerArmed = false;
    Clock::time_point timerDue;
    epoll_event events[256];
    ~HandLoop() { close(epoll); }

    static int OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
        auto& loop = *static_cast<HandLoop*>(self);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(loop.epoll, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
        event.data.fd = socket;
        if (epoll_ctl(loop.epoll, EPOLL_CTL_MOD, socket, &event) != 0)
            epoll_ctl(loop.epoll, EPOLL_CTL_ADD, socket, &event);
        return 0;
    }
    static int OnTimer(CURLM*, long ms, void* self) {
        auto& loop = *static_cast<HandLoop*>(self);
        loop.timerArmed = ms >= 0;
        loop.timerDue = Clock::now() + std::chrono::milliseconds(ms);
        return 0;
    }
    void Frame(CURLM* multi, int* running) {
        const int ready = epoll_wait(epoll, events, 256, 0);
        for (int i = 0; i < ready; ++i) {
            const std::uint32_t got = events[i].events;
            const int mask = ((got & EPOLLIN) ? CURL_CSELECT_IN : 0) |
                             ((got & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                             ((got & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
            curl_multi_socket_action(multi, events[i].data.fd, mask, running);
        }
        if (timerArmed && Clock::now() >= timerDue) {
            timerArmed = false;
            curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, running);
        }
    }
};

void BM_RawSocketAction1000InFlight(benchmark::State& state) {
    Setup();
    RawTransfers raw(Drip(state));
    HandLoop loop;
    curl_multi_setopt(raw.multi, CURLMOPT_SOCKETFUNCTION, &HandLoop::OnSocket);
    curl_multi_setopt(raw.multi, CURLMOPT_SOCKETDATA, &loop);
    curl_multi_setopt(raw.multi, CURLMOPT_TIMERFUNCTION, &HandLoop::OnTimer);
    curl_multi_setopt(raw.multi, CURLMOPT_TIMERDATA, &loop);
    int running = 0;
    raw.Start([&] { loop.Frame(raw.multi, &running); });
    TimeFrames(state, [&] {
        loop.Frame(raw.multi, &running);
        raw.Drain();
    });
    state.counters["in_flight"] = running;
    if (running != kInFlight || raw.Starved() > 0)
        state.SkipWithError("a transfer ended early or got no data: the floor did less work");
}
BENCHMARK(BM_RawSocketAction1000InFlight)
    ->UseManualTime()
    ->Iterations(1000)
    ->Repetitions(kInFlightRepetitions)
    ->Arg(kBusyInterval.count());

// ---- a burst: 1,000 requests queued at once ---------------------------------------------

constexpr int kBurst = 1000;
constexpr std::chrono::milliseconds kBurstFrameGap{2};

// The main thread's CPU time: what a frame costs, without the time a busy machine
// takes the core away (which would swamp the figure on a loaded machine).
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The longest frame (thread CPU seconds) while a burst queued in one go is worked
// off, frames kBurstFrameGap apart; `frame` runs one frame and returns how many
// requests finished.
template <class OneFrame>
double LongestBurstFrame(OneFrame frame) {
    double longest = 0;
    int finished = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (finished < kBurst && Clock::now() < giveUp) {
        const double start = ThreadSeconds();
        finished += frame();
        longest = std::max(longest, ThreadSeconds() - start);
        std::this_thread::sleep_for(kBurstFrameGap);
    }
    if (finished != kBurst) {
        std::fprintf(stderr, "burst: %d of %d requests finished\n", finished, kBurst);
        std::abort();
    }
    return longest;
}

double SdkBurst(const std::string& url) {
    int done = 0;
    for (int i = 0; i < kBurst; ++i)
        ORB::Http2::Get(url, [&](bool ok, const std::string&, const std::optional<std::string>& body) {
            if (!ok || body != "ok") std::abort();
            ++done;
        });
    return LongestBurstFrame([&] {
        const int before = done;
        ORB::Engine::Frame();
        return done - before;
    });
}

// The same burst on raw libcurl: every easy handle added at once, one
// curl_multi_perform per frame (what a game gets without a budget).
double RawBurst(const std::string& url) {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    std::vector<std::string> bodies(kBurst);
    for (int i = 0; i < kBurst; ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
        curl_multi_add_handle(multi, easy);
    }
    const double longest = LongestBurstFrame([&] {
        int running = 0, finished = 0, left = 0;
        curl_multi_perform(multi, &running);
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            if (msg->data.result != CURLE_OK) std::abort();
            curl_multi_remove_handle(multi, msg->easy_handle);
            curl_easy_cleanup(msg->easy_handle);
            ++finished;
        }
        return finished;
    });
    curl_multi_cleanup(multi);
    for (const auto& body : bodies)
        if (body != "ok") std::abort();
    return longest;
}

void BurstRow() {
    Setup();
    const std::string url = FormServer().Url("/small");
    std::vector<double> sdk, raw;
    for (int rep = 0; rep < 5; ++rep) {
        if (rep % 2 == 0) {
            sdk.push_back(SdkBurst(url));
            raw.push_back(RawBurst(url));
        } else {
            raw.push_back(RawBurst(url));
            sdk.push_back(SdkBurst(url));
        }
    }
    const auto a = ORB::Bench::SpreadOf(sdk), b = ORB::Bench::SpreadOf(raw);
    ORB::Bench::TableRow(
        "longest frame, 1,000 requests queued at once, ms of CPU (goal <= 1)",
        ORB::Bench::Shown(a, 1e3, "ms") + ": Engine::Frame(), Http2::Get x 1,000 at once",
        ORB::Bench::Shown(b, 1e3, "ms") + ": raw curl_multi_perform, 1,000 handles added at once",
        a.median / b.median);
}

// ---- the rows after the table ----------------------------------------------------------

class RowReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Repeated benchmarks are compared by their medians (the machine may be busy).
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1 && !run.error_occurred) {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
                for (const auto& counter : run.counters)
                    reps_[name][counter.first].push_back(counter.second.value);
            }
            if ((run.run_type == Run::RT_Iteration && run.repetitions <= 1) ||
                run.aggregate_name == "median") {
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
                times_[name] = run.GetAdjustedRealTime();
                for (const auto& counter : run.counters)
                    counters_[name][counter.first] = counter.second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        using ORB::Bench::Fixed;
        auto row = [this](const std::string& figure, const std::string& a, const std::string& whatA,
                          const std::string& b, const std::string& whatB, double scale, const char* unit) {
            auto x = times_.find(a), y = times_.find(b);
            if (x == times_.end() || y == times_.end() || y->second <= 0) return;
            ORB::Bench::TableRow(figure, Fixed(x->second * scale, 1, unit) + ": " + whatA,
                                 Fixed(y->second * scale, 1, unit) + ": " + whatB, x->second / y->second);
        };
        const double allocs = counters_["BM_IdleFrame"]["allocs/call"];
        const std::string idle =
            "Engine::Frame(), nothing queued or in flight, " + Fixed(allocs, 0, "allocs");
        row("idle Frame() vs the cheapest check", "BM_IdleFrame", idle, "BM_OneAtomicLoad",
            "one atomic load behind a call", 1.0, "ns");
        row("idle Frame() vs idle libcurl", "BM_IdleFrame", idle, "BM_RawIdleMultiPerform",
            "curl_multi_perform on an idle multi handle", 1.0, "ns");
        // 1,000 in flight: the frame's p50 in each repetition, median and range over them.
        auto spread = [this](const std::string& name, const char* counter) {
            return ORB::Bench::SpreadOf(reps_[name][counter]);
        };
        auto frames = [&](const std::string& name) {
            return ORB::Bench::Shown(spread(name, "p50_us"), 1.0, "us") + ", CPU " +
                   ORB::Bench::Shown(spread(name, "cpu_p50_us"), 1.0, "us");
        };
        auto ratio = [&](const std::string& a, const std::string& b, const char* counter) {
            const double y = spread(b, counter).median;
            return y > 0 ? spread(a, counter).median / y : 0.0;
        };
        const std::string busy = "/" + std::to_string(kBusyInterval.count());
        const std::string sdk = "BM_Frame1000InFlight" + busy,
                          floor = "BM_RawSocketAction1000InFlight" + busy;
        if (reps_[sdk]["p50_us"].size() >= 5 && reps_[floor]["p50_us"].size() >= 5) {
            char cpu[64];
            std::snprintf(cpu, sizeof cpu, " [CPU ratio %.2f]", ratio(sdk, floor, "cpu_p50_us"));
            ORB::Bench::TableRow(
                "frame p50, 1,000 in flight, a chunk every 50 ms \u00f7 hand-written loop (goal row)",
                frames(sdk) + ": Engine::Frame(), 5 runs",
                frames(floor) + ": epoll + curl_multi_socket_action written by hand on raw libcurl" + cpu,
                ratio(sdk, floor, "p50_us"));
        }
        const std::pair<std::chrono::milliseconds, const char*> loads[] = {
            {kBusyInterval, "a chunk per transfer every 50 ms"},
            {kQuietInterval, "a chunk per transfer every 250 ms"}};
        for (const auto& load : loads) {
            const std::string arg = "/" + std::to_string(load.first.count());
            const std::string a = "BM_Frame1000InFlight" + arg, b = "BM_RawPerform1000InFlight" + arg;
            if (reps_[a]["p50_us"].size() < 5 || reps_[b]["p50_us"].size() < 5) continue;
            ORB::Bench::TableRow(std::string("frame p50, 1,000 in flight, ") + load.second + " (reported)",
                                 frames(a) + ": Engine::Frame()",
                                 frames(b) + ": one curl_multi_perform over the same transfers",
                                 ratio(a, b, "p50_us"));
        }
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
    // Per repetition, for the repeated benchmarks.
    std::map<std::string, std::map<std::string, std::vector<double>>> reps_;
};

}  // namespace

int main(int argc, char** argv) {
    // The servers of the 1,000 transfers, forked before anything starts a thread.
    ORB::Bench::ForkedDripServer busy(kDripPorts, kBusyInterval);
    ORB::Bench::ForkedDripServer quiet(kDripPorts, kQuietInterval);
    gBusyDrip = &busy;
    gQuietDrip = &quiet;
    ORB::Bench::InitializeInterleaved(argc, argv);
    PostRoundTripRows();
    BurstRow();
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
