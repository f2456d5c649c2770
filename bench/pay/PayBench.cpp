// The product-list merge grows linearly with the number of products; one order-file
// operation on a list of 1,000 stored records.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>

#include <orb/platform/FileWriter.h>

#include "support/QuietHost.h"

#include "sdk/pay/OrderStore.h"
#include "sdk/pay/ProductListMerge.h"

namespace {

using ORB::Json;

std::string BuyListText(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"product_id", "p" + std::to_string(i)},
                        {"cp_product", "cp." + std::to_string(i)},
                        {"provider", "gplay"},
                        {"title", "Product " + std::to_string(i)},
                        {"price", "0.99"}});
    return ORB::JsonUtil::Write(Json{{"buy_list", list}});
}

// The store answers in the reverse order: a scan from the front would be worst-case.
std::string StoreText(int n) {
    Json details = Json::array();
    for (int i = n - 1; i >= 0; --i)
        details.push_back({{"product_id", "cp." + std::to_string(i)},
                           {"formatted_price", "$0.99"},
                           {"price_country", "USD"}});
    return ORB::JsonUtil::Write(details);
}

void BM_ProductListMerge(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string buyList = BuyListText(n);
    const std::string store = StoreText(n);
    for (auto _ : state) {
        ORB::PayProductList::BuyList list;
        ORB::PayProductList::ParseBuyList(buyList, list);
        auto merged = ORB::PayProductList::Merge(list, store);
        benchmark::DoNotOptimize(merged.data());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ProductListMerge)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

struct OrderFileFixture {
    explicit OrderFileFixture(int records) {
        char tmpl[] = "/tmp/orb-pay-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ORB::Platform::SetHost(std::make_shared<ORB::Bench::QuietHost>(dir));
        ORB::BuyItemInfo info;
        info.ClientID = "kq:0.0.1";
        info.Provider = "gplay";
        info.CPProduct = "kq.gem.60";
        info.Quantity = "1";
        info.PayToken = std::string(384, 't');  // a pay token of the real length
        // Records as order creation stores them.
        ORB::PayOrderStore::AddCreatedOrder("orb100000", info, ORB::PayOrderStore::NowUnixSeconds());
        const Json record = ORB::PayOrderStore::GetOrderDict()->at("orb100000");
        Json all = Json::object();
        for (int i = 0; i < records; ++i) all["orb" + std::to_string(100000 + i)] = record;
        ORB::PayOrderStore::SaveOrderDict(&all);
    }
    ~OrderFileFixture() {
        ORB::Platform::FileWriter::Flush();  // queued writes land before the folder goes
        ORB::Platform::SetHost(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::string dir;
};

// Verification's lookup of one stored record, the list in memory.
void BM_OrderLookup(benchmark::State& state) {
    OrderFileFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ORB::PayOrderStore::GetOrderInfoFromList("orb100100"));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderLookup)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// Adding one order to 1,000, as the main thread pays for it: the change in memory and
// handed to the writer thread, which serialises and writes the file with fsync.
void BM_OrderAdd1000(benchmark::State& state) {
    OrderFileFixture fixture(1000);
    ORB::BuyItemInfo info;
    info.CPProduct = "kq.gem.300";
    int next = 0;
    for (auto _ : state) {
        const std::string id = "extra" + std::to_string(next++);
        ORB::PayOrderStore::AddCreatedOrder(id, info, 0);
        state.PauseTiming();
        ORB::PayOrderStore::DeleteOrder(id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OrderAdd1000)->Unit(benchmark::kMicrosecond);

}  // namespace
