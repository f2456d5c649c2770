// The HTTP client beside raw libcurl, measured in the same run:
//   - an idle Engine::Frame() / HttpClient::Process() against one curl_multi_perform
//     on an idle multi handle, with the heap allocations per call;
//   - a form POST round trip through Http2::Post on loopback against the same request
//     made with raw libcurl multi (goal: ratio at most 1.10);
//   - one Process() call with 100 requests in flight (goal: p99 under 1 ms).
// The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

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
#include <vector>

#include <orb/orb.h>

#include "support/MemoryHost.h"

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

using ORB::Bench::MemoryHost;

// A loopback server on its own thread.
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
        // Answers slowly and never ends within a run: a few bytes every 5 ms.
        server_.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                if (stopping_) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                sink.write("0123456789abcdef", 16);
                return !stopping_.load();
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    std::thread thread_;
};

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ORB::Platform::SetHost(std::make_shared<MemoryHost>());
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

void BM_IdleProcess(benchmark::State& state) {
    Setup();
    const auto before = gAllocations.load();
    for (auto _ : state) ORB::Platform::HttpClient::Process();
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) /
                                                       static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleProcess);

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

// ---- form POST round trip ---------------------------------------------------------------

Server& FormServer() {
    static Server* server = new Server(8);
    return *server;
}

const ORB::StringMap& Form() {
    static const ORB::StringMap form{
        {"client_id", "kq:0.0.1"}, {"user", "BENCH_ACCOUNT"}, {"scope", "a b&c"}};
    return form;
}

void BM_Http2PostRoundTrip(benchmark::State& state) {
    Setup();
    const std::string url = FormServer().Url("/form");
    const auto before = gAllocations.load();
    for (auto _ : state) {
        bool done = false;
        ORB::Http2::Post(url, Form(), [&](bool ok, const std::string&, const std::optional<std::string>&) {
            if (!ok) std::abort();
            done = true;
        });
        while (!done) ORB::Engine::Frame();
    }
    state.counters["allocs/req"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Http2PostRoundTrip)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The same request as Http2::Post sends, built with libcurl directly: a fresh easy
// handle per request on one kept-alive multi handle, the same options and headers.
void BM_RawCurlPostRoundTrip(benchmark::State& state) {
    Setup();
    const std::string url = FormServer().Url("/form");
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    const std::string agent = "User-Agent: ORB (SDKCore:v21.5.13)Android ";
    const auto before = gAllocations.load();
    for (auto _ : state) {
        CURL* easy = curl_easy_init();
        std::string body, form;
        for (const auto& field : Form()) {
            char* name = curl_easy_escape(easy, field.first.c_str(), static_cast<int>(field.first.size()));
            char* value = curl_easy_escape(easy, field.second.c_str(), static_cast<int>(field.second.size()));
            if (!form.empty()) form += '&';
            form += std::string(name) + "=" + value;
            curl_free(name);
            curl_free(value);
        }
        curl_slist* headers = curl_slist_append(nullptr, agent.c_str());
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60000L);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_multi_add_handle(multi, easy);
        bool done = false;
        while (!done) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    if (msg->data.result != CURLE_OK) std::abort();
                    done = true;
                }
            }
        }
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        benchmark::DoNotOptimize(body);
    }
    state.counters["allocs/req"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) /
                                                      static_cast<double>(state.iterations()));
    curl_multi_cleanup(multi);
}
BENCHMARK(BM_RawCurlPostRoundTrip)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

// ---- 100 requests in flight -------------------------------------------------------------

// Runs one pumping pass per iteration, a frame every millisecond (so data has arrived
// on many connections each time), and reports the percentiles of a pass's cost.
template <class Pass>
void TimeFrames(benchmark::State& state, Pass pass) {
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = Clock::now();
        pass();
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    auto percentile = [&](double p) {
        return micros.empty()
                   ? 0.0
                   : micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
}

// 17 servers (6 connections each, one host:port per server) so that all 100 requests
// are on the wire, each receiving a trickle of data.
void BM_Process100InFlight(benchmark::State& state) {
    Setup();
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < 17; ++i) servers.push_back(std::make_unique<Server>(8));
    int completed = 0;
    for (int i = 0; i < 100; ++i) {
        ORB::Http2::Get(servers[static_cast<std::size_t>(i % 17)]->Url("/drip"),
                        [&](bool, const std::string&, const std::optional<std::string>&) { ++completed; });
    }
    // Let every connection come up first.
    const auto warm = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warm) ORB::Engine::Frame();

    TimeFrames(state, [] { ORB::Platform::HttpClient::Process(); });
    state.counters["in_flight"] = static_cast<double>(ORB::Platform::HttpClient::InFlight());
    ORB::Platform::HttpClient::Shutdown();
    benchmark::DoNotOptimize(completed);
}
BENCHMARK(BM_Process100InFlight)->UseManualTime()->Iterations(3000);

// The same 100 transfers on a raw multi handle: one curl_multi_perform per frame.
void BM_RawPerform100InFlight(benchmark::State& state) {
    Setup();
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < 17; ++i) servers.push_back(std::make_unique<Server>(8));
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    std::vector<CURL*> easies;
    std::vector<std::string> bodies(100);
    for (int i = 0; i < 100; ++i) {
        CURL* easy = curl_easy_init();
        const std::string url = servers[static_cast<std::size_t>(i % 17)]->Url("/drip");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i)]);
        curl_multi_add_handle(multi, easy);
        easies.push_back(easy);
    }
    int running = 0;
    const auto warm = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < warm) curl_multi_perform(multi, &running);

    TimeFrames(state, [&] {
        curl_multi_perform(multi, &running);
        int left = 0;
        while (curl_multi_info_read(multi, &left)) {
        }
    });
    state.counters["in_flight"] = running;
    for (CURL* easy : easies) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
}
BENCHMARK(BM_RawPerform100InFlight)->UseManualTime()->Iterations(3000);

// ---- ratios after the table ----------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Repeated benchmarks are compared by their medians (the machine may be busy).
        for (const auto& run : runs) {
            if ((run.run_type == Run::RT_Iteration && run.repetitions <= 1) || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [this](const char* a, const char* b) {
            auto x = times_.find(a), y = times_.find(b);
            if (x == times_.end() || y == times_.end() || y->second <= 0) return;
            std::printf("ratio %-28s / %-32s = %.3f\n", a, b, x->second / y->second);
        };
        ratio("BM_IdleFrame", "BM_RawIdleMultiPerform");
        ratio("BM_IdleProcess", "BM_RawIdleMultiPerform");
        ratio("BM_Http2PostRoundTrip", "BM_RawCurlPostRoundTrip");
        ratio("BM_Process100InFlight", "BM_RawPerform100InFlight");
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // The SDK and raw runs take turns, so a busy machine weighs on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    const bool given = std::any_of(args.begin() + 1, args.end(), [](const char* a) {
        return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    });
    if (!given) args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
