// Find and append on the two purchase stores, each read once and kept in memory, with
// every change written through atomically on the writer thread: the local order list
// and the completed-payment file, at 10, 100 and 1,000 records. The figures are the
// caller's (the main thread's) cost.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <orb/platform/Host.h>
#include <orb/platform/Json.h>

#include "sdk/pay/OrderStore.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"

namespace {

using ORB::Json;

class QuietHost : public ORB::Platform::DesktopHost {
  public:
    explicit QuietHost(const std::string& dir) : DesktopHost(dir), dir_(dir) {}
    std::string PersistentDataPath() override { return dir_; }
    void Log(ORB::Platform::LogLevel, const std::string&) override {}

  private:
    std::string dir_;
};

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
    info.PayToken = "pt";
    return info;
}

void FillOrders(int n) {
    for (int i = 0; i < n; ++i)
        ORB::PayOrderStore::AddCreatedOrder("orb" + std::to_string(i), Info(), 1704067200);
}

ORB::Gplay::PayRecord Payment(int i) {
    return {{"product_id", "kq.gem.60"},
            {"order_id", "orb" + std::to_string(i)},
            {"reason", ""},
            {"purchase_token", "token-" + std::to_string(i)},
            {"purchase_state", "1"},
            {"signature", std::string(344, 's')},
            {"iap_data", std::string(400, 'j')},
            {"character_id", "1"},
            {"account_id", "100001"},
            {"server_id", "1"}};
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
BENCHMARK(BM_OrderFind)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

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
BENCHMARK(BM_OrderAppend)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PaymentFind(benchmark::State& state) {
    Folder folder;
    const int n = static_cast<int>(state.range(0));
    FillPayments(n);
    const std::string last = "token-" + std::to_string(n - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(ORB::Gplay::CompletedPaymentStore::Shared().FindByToken(last));
    state.SetComplexityN(n);
}
BENCHMARK(BM_PaymentFind)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

void BM_PaymentAppend(benchmark::State& state) {
    Folder folder;
    const int n = static_cast<int>(state.range(0));
    FillPayments(n);
    const ORB::Gplay::PayRecord extra = Payment(n);
    for (auto _ : state) {
        ORB::Gplay::CompletedPaymentStore::Shared().Save(extra);
        state.PauseTiming();
        ORB::Gplay::CompletedPaymentStore::Shared().RemoveByToken(ORB::Gplay::Get(extra, "purchase_token"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaymentAppend)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
