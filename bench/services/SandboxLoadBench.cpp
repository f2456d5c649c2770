// Sign-ins and a cheap authorized request against the in-process sandbox from
// many loopback clients at once, each on its own kept-alive libcurl connection.
// Every run is bounded: a fixed load time, a per-request timeout.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orb/services/Sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
// The deadline is checked only before a request starts, so the last one may finish after it, by up
// to the client's 10 s timeout. Rates are therefore divided by measured time, not by this
// constant.
constexpr auto kLoadTime = std::chrono::milliseconds(2000);

// libcurl may call this several times for one body, so each piece is appended. Returning anything
// other than the size received would make libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Wraps one libcurl easy handle, reused between requests so that its connection can stay open. A
// handle must not be used by two threads at once, so each load thread builds its own Client.
class Client {
  public:
    Client() : curl_(curl_easy_init()) {
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        // Keeps libcurl from using signals for timeouts, which is unsafe when many threads run
        // transfers.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    }
    ~Client() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    // A copy would free the same handle and header list twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The handle keeps a pointer to the list, not a copy, so the list stays in headers_ until it
    // is replaced here or the client is destroyed. The token text itself is copied by the append.
    void SetBearer(const std::string& token) {
        curl_slist_free_all(headers_);
        headers_ = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    }

    // Status of a form POST (0: transport error); the body in `body`.
    long Post(const std::string& url, const std::string& form, std::string& body) {
        // Collect only appends, so without this a reused string would still hold the previous
        // answer.
        body.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // libcurl does not copy the form. It only has to live until curl_easy_perform returns,
        // which the caller's reference ensures.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl_) != CURLE_OK) return 0;
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

  private:
    CURL* curl_;
    curl_slist* headers_ = nullptr;
};

struct Tally {
    std::vector<double> ms;
    std::int64_t errors = 0;
};

// Requests of one client until `until`; latencies of the answered ones.
template <typename Fn>
Tally Drive(Clock::time_point until, Fn&& request) {
    Tally t;
    while (Clock::now() < until) {
        auto start = Clock::now();
        bool ok = request();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Both benchmarks pass a request that is true only for status 200, so other statuses count
        // as errors along with transport failures, and their latencies are dropped.
        if (ok)
            t.ms.push_back(ms);
        else
            ++t.errors;
    }
    return t;
}

// Takes a copy because nth_element reorders it. The rank is rounded down: for 200 samples and p =
// 0.99, 0.99 * 199 = 197.01 picks index 197. The empty check also keeps size() - 1 from wrapping.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The same index always gives the same user, so the load signs in with the identities that Rig
// registered.
std::string AuthorizeForm(int i) {
    return "client_id=kq%3A0.0.1&user=anonymous%3ALOAD" + std::to_string(i) +
           "&password=580947&scope=auth&device_id=D&udid=U";
}

// A sandbox on a file database (WAL) with `accounts` identities registered.
struct Rig {
    explicit Rig(int accounts) {
        // The process id keeps concurrent runs apart. Rigs within one process share this path, so
        // one must be destroyed before the next is built.
        dir = std::filesystem::temp_directory_path() / ("orb_load_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        orb::services::SandboxConfig config = orb::services::SandboxConfig::Default();
        config.db_path = (dir / "load.db").string();
        config.keep_alive_seconds = 30;
        sandbox = std::make_unique<orb::services::Sandbox>(config);
        sandbox->Start();
        url = sandbox->ServiceUrl("auth2") + "/authorize?client_id=kq:0.0.1";
        std::string body;
        // Account 0 signs in alone first, because its answer supplies the token and account id for
        // the cheap request.
        if (Client().Post(url, AuthorizeForm(0), body) != 200)
            throw std::runtime_error("sign-in failed: " + body);
        auto first = nlohmann::json::parse(body);
        jwt = first["jwt"];
        cheap_url = sandbox->ServiceUrl("gateway") + "/characters?client_id=kq:0.0.1";
        cheap_form = "client_id=kq%3A0.0.1&account_id=" + first["account_id_str"].get<std::string>();
        std::vector<std::thread> threads;
        // Account 0 is already done, so numbering starts at 1. The 16 threads draw indices from
        // this counter, each going to one thread; with one account they have nothing to do.
        std::atomic<int> next{1};
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&] {
                Client c;
                std::string answer;
                for (int i = next++; i < accounts; i = next++) c.Post(url, AuthorizeForm(i), answer);
            });
        }
        for (auto& t : threads) t.join();
    }
    // The sandbox is stopped before the directory holding its database is removed.
    ~Rig() {
        sandbox->Stop();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::unique_ptr<orb::services::Sandbox> sandbox;
    std::string url, cheap_url, cheap_form, jwt;
};

// Pools the samples of all clients before taking percentiles, so a client with more answers weighs
// more. Only successes count towards the rate: 400 of them in 2.5 s give 160.
void Report(benchmark::State& state, const char* prefix, const std::vector<Tally>& tallies, double seconds) {
    std::vector<double> all;
    std::int64_t errors = 0;
    for (const auto& t : tallies) {
        all.insert(all.end(), t.ms.begin(), t.ms.end());
        errors += t.errors;
    }
    std::string p(prefix);
    state.counters[p + "rps"] = static_cast<double>(all.size()) / seconds;
    state.counters[p + "errors"] = static_cast<double>(errors);
    state.counters[p + "p50_ms"] = Percentile(all, 0.5);
    state.counters[p + "p99_ms"] = Percentile(all, 0.99);
}

// Sign-ins (one PBKDF2 check each, 10,000 rounds) from N clients.
void BM_SignIn(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    Rig rig(clients);
    for (auto _ : state) {
        // Sized before any thread starts, so each thread writes its own element without a lock and
        // nothing is reallocated. The elements are read only after the joins.
        std::vector<Tally> tallies(static_cast<std::size_t>(clients));
        std::vector<std::thread> threads;
        auto start = Clock::now();
        auto until = start + kLoadTime;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                Client c;
                std::string body, form = AuthorizeForm(i);
                tallies[static_cast<std::size_t>(i)] =
                    Drive(until, [&] { return c.Post(rig.url, form, body) == 200; });
            });
        }
        for (auto& t : threads) t.join();
        // Taken after the joins, so it includes thread start-up and requests that ran past the
        // deadline.
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        Report(state, "signin_", tallies, seconds);
    }
}
BENCHMARK(BM_SignIn)->ArgName("clients")->Arg(1)->Arg(50)->Arg(200)->Iterations(1)->UseManualTime();

// A character list (one database read) from 8 clients while N clients sign in.
void BM_CheapRequestUnderSignInLoad(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    constexpr int kCheapClients = 8;
    Rig rig(clients);
    for (auto _ : state) {
        std::vector<Tally> signins(static_cast<std::size_t>(clients)), cheap(kCheapClients);
        std::vector<std::thread> threads;
        auto start = Clock::now();
        auto until = start + kLoadTime;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                Client c;
                std::string body, form = AuthorizeForm(i);
                signins[static_cast<std::size_t>(i)] =
                    Drive(until, [&] { return c.Post(rig.url, form, body) == 200; });
            });
        }
        for (int i = 0; i < kCheapClients; ++i) {
            threads.emplace_back([&, i] {
                Client c;
                // All eight cheap clients share account 0's token and form.
                c.SetBearer(rig.jwt);
                std::string body;
                cheap[static_cast<std::size_t>(i)] =
                    Drive(until, [&] { return c.Post(rig.cheap_url, rig.cheap_form, body) == 200; });
            });
        }
        for (auto& t : threads) t.join();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        // Both groups ran over the same interval; the prefixes keep their counters apart.
        Report(state, "cheap_", cheap, seconds);
        Report(state, "signin_", signins, seconds);
    }
}
BENCHMARK(BM_CheapRequestUnderSignInLoad)
    ->ArgName("signin_clients")
    ->Arg(1)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // Done while there is only one thread, since global set-up is not thread-safe in every
    // libcurl. The matching cleanup runs after the benchmarks have destroyed their clients.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
