// Find and append on the two purchase stores, each read once and kept in memory, with
// every change written through atomically on the writer thread: the local order list
// and the completed-payment file, at 10, 1,000, 10,000 and 100,000 records carrying
// 384-character pay tokens. The figures are the
// caller's (the main thread's) cost, the turn that hands the completed-payment file's
// changes to the writer included. Then two table rows: 10,000 completed payments settled
// in one frame against a hash map and one serialisation, and the peak memory of reading
// a crafted 5 MB file of a million shared references against reading its bytes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <orb/core/ThreadManager.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>

#include "pay/PayRecords.h"
#include "support/BenchTable.h"
#include "support/QuietHost.h"

#include "sdk/pay/OrderStore.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"
#include "sdk/pay/gplay/PayFileFormat.h"

namespace {

using ORB::Bench::Payment;
using ORB::Bench::Token;

using ORB::Json;

using ORB::Bench::QuietHost;

struct Folder {
    Folder() {
        char tmpl[] = "/tmp/orb-paystore-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ORB::Platform::SetHost(std::make_shared<QuietHost>(dir));
        ORB::PayOrderStore::ResetForTesting();
        ORB::Gplay::CompletedPaymentStore::Shared().ResetForTesting();
    }
    ~Folder() {
        ORB::PayOrderStore::ResetForTesting();
        ORB::Gplay::CompletedPaymentStore::Shared().ResetForTesting();
        ORB::Platform::SetHost(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::string dir;
};

ORB::BuyItemInfo Info() {
    ORB::BuyItemInfo info;
    info.ClientID = "kq:0.0.1";
    info.Provider = "gplay";
    info.CPProduct = "kq.gem.60";
    info.Quantity = "1";
    info.PayToken = std::string(384, 't');  // a pay token of the real length
    return info;
}

void FillOrders(int n) {
    for (int i = 0; i < n; ++i)
        ORB::PayOrderStore::AddCreatedOrder("orb" + std::to_string(i), Info(), 1704067200);
}

void FillPayments(int n) {
    for (int i = 0; i < n; ++i) ORB::Gplay::CompletedPaymentStore::Shared().Save(Payment(i));
}

void BM_OrderFind(benchmark::State& state) {
    Folder folder;
    const int n = static_cast<int>(state.range(0));
    FillOrders(n);
    const std::string last = "orb" + std::to_string(n - 1);
    for (auto _ : state) benchmark::DoNotOptimize(ORB::PayOrderStore::GetOrderInfoFromList(last));
    state.SetComplexityN(n);
}
BENCHMARK(BM_OrderFind)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();

// One more order: the change in memory and the file's new text, handed to the writer.
void BM_OrderAppend(benchmark::State& state) {
    Folder folder;
    FillOrders(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ORB::PayOrderStore::AddCreatedOrder("extra", Info(), 1704067200);
        state.PauseTiming();
        ORB::PayOrderStore::DeleteOrder("extra");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OrderAppend)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_PaymentFind(benchmark::State& state) {
    Folder folder;
    const int n = static_cast<int>(state.range(0));
    FillPayments(n);
    const std::string last = Token(n - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(ORB::Gplay::CompletedPaymentStore::Shared().FindByToken(last));
    state.SetComplexityN(n);
}
BENCHMARK(BM_PaymentFind)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();

void BM_PaymentAppend(benchmark::State& state) {
    Folder folder;
    const int n = static_cast<int>(state.range(0));
    FillPayments(n);
    const ORB::Gplay::PayRecord extra = Payment(n);
    for (auto _ : state) {
        ORB::Gplay::CompletedPaymentStore::Shared().Save(extra);
        ORB::ThreadManager::Update();  // the turn's one write goes to the writer thread
        state.PauseTiming();
        ORB::Gplay::CompletedPaymentStore::Shared().RemoveByToken(ORB::Gplay::Get(extra, "purchase_token"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaymentAppend)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 10,000 completed payments verified "0" in one frame (after an outage): each leaves the
// store by its order id, and the frame's turn hands one write to the writer thread. The
// baseline does the same work the plain way: a hash map from order id to record, erased
// one by one, then the file's bytes serialised once. Interleaved, 5 rounds, medians.
void BM_PaymentsSettledInOneFrame(benchmark::State& state) {
    constexpr int kRecords = 10000;
    std::vector<double> sdk, base;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            {
                Folder folder;
                FillPayments(kRecords);
                ORB::ThreadManager::Update();
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < kRecords; ++i)
                    ORB::Gplay::CompletedPaymentStore::Shared().RemoveFirstByOrderId("orb" +
                                                                                     std::to_string(i));
                ORB::ThreadManager::Update();
                sdk.push_back(MillisecondsSince(start));
                if (!ORB::Gplay::CompletedPaymentStore::Shared().Records().empty())
                    state.SkipWithError("records left");
            }
            std::unordered_map<std::string, ORB::Gplay::PayRecord> plain;
            for (int i = 0; i < kRecords; ++i) plain.emplace("orb" + std::to_string(i), Payment(i));
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRecords; ++i) plain.erase("orb" + std::to_string(i));
            std::vector<ORB::Gplay::PayRecord> left;
            for (auto& [id, record] : plain) left.push_back(record);
            benchmark::DoNotOptimize(ORB::Gplay::SerializePayFile(left));
            base.push_back(MillisecondsSince(start));
        }
    }
    const double s = Median(sdk), b = Median(base);
    state.counters["sdk_ms"] = s;
    state.counters["baseline_ms"] = b;
    ORB::Bench::TableRow("10,000 completed payments settled in one frame (ms)",
                         ORB::Bench::Fixed(s, 2, "ms") + " (store by order id, one write per turn)",
                         ORB::Bench::Fixed(b, 2, "ms") + " (hash map erase, one serialisation)", s / b);
}
BENCHMARK(BM_PaymentsSettledInOneFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// A completed-payment file whose list holds a million references to one dictionary:
// 5 MB that would decode to gigabytes.
std::string SharedReferencesFile() {
    auto i32 = [](std::int32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
        return out;
    };
    constexpr int kSlots = 1000000;
    const std::string ref = "\x09" + i32(3);  // the dictionary is object 3
    std::string s = ORB::Gplay::SerializePayFile({{{"ka", "va"}, {"kb", "vb"}}});
    s.replace(s.find("\x09" + i32(2)) + 5, 4, i32(kSlots));
    s.replace(s.find(std::string("\x07", 1) + i32(2)) + 10, 4, i32(kSlots));
    std::string refs;
    for (int i = 0; i < kSlots; ++i) refs += ref;
    return s.replace(s.find(ref + "\x0d\x03"), ref.size() + 2, refs);
}

// Peak resident memory (MB) of a fresh process that runs work.
template <typename Work>
double PeakMegabytes(Work work) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        work();
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const long kb = usage.ru_maxrss;
        if (::write(fds[1], &kb, sizeof kb) != sizeof kb) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    long kb = -1;
    if (::read(fds[0], &kb, sizeof kb) != sizeof kb) kb = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return kb < 0 ? -1 : kb / 1024.0;
}

// Reading the crafted file at pay init (the store's first use): refused over its bounds,
// set aside. Baseline: a process that only reads the file's bytes.
void BM_CraftedFilePeakMemory(benchmark::State& state) {
    Folder folder;
    const std::string path = folder.dir + "/ORB_GPLAY_PATH";
    const std::string bytes = SharedReferencesFile();
    std::vector<double> sdk, base;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            // Forgotten here, read afresh in the child (which has no writer thread to wait for).
            ORB::Gplay::CompletedPaymentStore::Shared().ResetForTesting();
            sdk.push_back(PeakMegabytes([] {
                if (!ORB::Gplay::CompletedPaymentStore::Shared().Records().empty()) ::_exit(2);
            }));
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            base.push_back(PeakMegabytes([&path] {
                std::ifstream in(path, std::ios::binary);
                std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                benchmark::DoNotOptimize(read);
            }));
        }
    }
    const double s = Median(sdk), b = Median(base);
    state.counters["sdk_MB"] = s;
    state.counters["baseline_MB"] = b;
    ORB::Bench::TableRow("pay init over a 5 MB file of 1,000,000 shared references, peak RSS",
                         ORB::Bench::Fixed(s, 1, "MB") + " (read, refused over bounds, set aside)",
                         ORB::Bench::Fixed(b, 1, "MB") + " (the file's bytes read)", s / b);
}
BENCHMARK(BM_CraftedFilePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
