// One anonymous login + authorize against the in-process sandbox, sent with raw
// libcurl on one kept-alive connection (as the SDK's client does).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "orb/services/Sandbox.h"

namespace {

// libcurl may deliver a body in several pieces, so each is appended; returning any count other
// than size * n makes it abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Owns one easy handle for its whole life; reusing it across Post calls lets libcurl keep the
// connection open between requests. Copying is deleted because two owners would clean up the same
// handle twice.
class Poster {
  public:
    Poster() : curl_(curl_easy_init()) {
        if (!curl_) throw std::runtime_error("curl_easy_init failed");
    }
    ~Poster() { curl_easy_cleanup(curl_); }
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    // Percent-encodes a form value, so "kq:0.0.1" becomes "kq%3A0.0.1". The result is copied
    // because libcurl's buffer must be released with curl_free.
    std::string Escape(const std::string& s) {
        char* e = curl_easy_escape(curl_, s.c_str(), static_cast<int>(s.size()));
        std::string out(e);
        curl_free(e);
        return out;
    }

    // Form POST (or a body of contentType); returns the body, throws on a transport
    // error or a non-200 status.
    std::string Post(const std::string& url, const std::string& form, const char* contentType = nullptr) {
        std::string body;
        curl_slist* headers = nullptr;
        if (contentType)
            headers = curl_slist_append(headers, (std::string("Content-Type: ") + contentType).c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // libcurl keeps only this pointer, so form must stay alive until curl_easy_perform
        // returns.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(curl_);
        // The handle outlives the list, so it lets go of it before the list is freed; otherwise it
        // would hold a dangling pointer. Both steps precede the throws, so a failed request still
        // frees the list.
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK) throw std::runtime_error("request failed");
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) throw std::runtime_error("status " + std::to_string(status) + ": " + body);
        return body;
    }

  private:
    CURL* curl_;
};

void BM_AnonymousLoginAndAuthorize(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    orb::services::SandboxConfig config = orb::services::SandboxConfig::Default();
    config.keep_alive_seconds = 5;
    orb::services::Sandbox sandbox(config);
    sandbox.Start();
    {
        // This scope destroys the Poster, and with it the connection, before the sandbox stops and
        // before curl_global_cleanup, which must come after every easy handle is gone.
        Poster http;
        const std::string auth2 = sandbox.ServiceUrl("auth2");
        const std::string cid = http.Escape("kq:0.0.1");
        const std::string login = "client_id=" + cid +
                                  "&client_key=Hq4Lm7ZpWc&device_id=BENCH_DEVICE&user=BENCH_ACCOUNT"
                                  "&password=580947&scope=" +
                                  http.Escape("auth,pay,message") + "&udid=BENCH_UDID";
        const std::string authorize = "client_id=" + cid + "&user=" + http.Escape("anonymous:BENCH_ACCOUNT") +
                                      "&password=580947&scope=" + http.Escape("auth,pay,message") +
                                      "&device_id=BENCH_DEVICE&udid=BENCH_UDID&iso_country_code=";
        // One iteration is two sequential requests, so the reported time is their sum; the strings
        // above are built once, outside the timing.
        for (auto _ : state) {
            std::string a = http.Post(auth2 + "/authorize_anonymous?client_id=kq:0.0.1", login);
            std::string b = http.Post(auth2 + "/authorize?client_id=kq:0.0.1", authorize);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
        }
        // Post checks only the status, so one more authorize after the timed loop confirms that
        // the reply really carries a non-empty jwt; a missing one counts as empty.
        if (nlohmann::json::parse(http.Post(auth2 + "/authorize?client_id=kq:0.0.1", authorize))
                .value("jwt", "")
                .empty()) {
            state.SkipWithError("no account token");
        }
    }
    sandbox.Stop();
    curl_global_cleanup();
}
BENCHMARK(BM_AnonymousLoginAndAuthorize)->Unit(benchmark::kMillisecond);

// A build-config report whose object has many members: the sandbox's JSON reader
// must stay linear in the number of keys (an order-keeping reader that searches the
// members on every insert is quadratic: 20,000 keys took seconds).
void BM_BuildConfigWideObject(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    orb::services::SandboxConfig config = orb::services::SandboxConfig::Default();
    config.keep_alive_seconds = 5;
    // With 20,000 keys the body built below is 208,891 bytes, which fits within this value.
    config.max_body_bytes = 1024 * 1024;
    orb::services::Sandbox sandbox(config);
    sandbox.Start();
    {
        std::string body = "{";
        // The comma goes before every member but the first: a range of 2 gives {"k0":0,"k1":0}.
        for (long i = 0; i < state.range(0); ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
        body += "}";
        Poster http;
        const std::string url = sandbox.BaseUrl() + "/beta/sdk";
        for (auto _ : state) benchmark::DoNotOptimize(http.Post(url, body, "application/json"));
        // Counts keys rather than requests, so the rates of the 1,000 and 20,000 key runs can be
        // compared directly: linear parsing keeps them close, quadratic parsing makes the larger
        // run's rate drop.
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }
    sandbox.Stop();
    curl_global_cleanup();
}
BENCHMARK(BM_BuildConfigWideObject)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
