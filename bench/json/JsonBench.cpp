// JsonUtil::Parse on documents shaped like the local order file: one object keyed by
// order id, one record object per order. Reading it must grow linearly with the number
// of orders; nlohmann's plain parser (std::map objects, no order kept) is measured in
// the same run as the yardstick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <orb/platform/Json.h>

#include "support/BenchTable.h"
#include "support/Interleaved.h"

namespace {

using ORB::Json;

std::string OrderFile(int records) {
    Json record = Json::object();
    const char* keys[] = {"ClientID",    "Provider",     "CPProduct", "Quantity", "CPOrderID",
                          "CharacterId", "ServerId",     "ProductID", "Price",    "Currency",
                          "ExtInfo",     "ORDER_CANCEL", "ORDER_TIME"};
    for (const char* key : keys) record[key] = std::string("value of ") + key;
    Json dict = Json::object();
    for (int i = 0; i < records; ++i) dict["orb" + std::to_string(100000 + i)] = record;
    return ORB::JsonUtil::Write(dict);
}

// One flat object with many members: the member lookup alone.
std::string WideObject(int members) {
    Json dict = Json::object();
    for (int i = 0; i < members; ++i) dict["k" + std::to_string(i)] = i;
    return ORB::JsonUtil::Write(dict);
}

// An array of records: each record ending must not cost a scan of the array.
std::string RecordArray(int records) {
    Json list = Json::array();
    for (int i = 0; i < records; ++i) list.push_back(Json{{"id", i}, {"name", "n" + std::to_string(i)}});
    return ORB::JsonUtil::Write(list);
}

// A discovery answer of about 1 MB: many service entries, each with the members the
// SDK reads and a few it ignores (weights, tags, a region block).
std::string DiscoveryAnswer(int entries) {
    Json servers = Json::object();
    for (int i = 0; i < entries; ++i) {
        Json entry = Json::object();
        entry["schema"] = "https";
        entry["host"] = "svc" + std::to_string(i) + ".eu-west.orb.example";
        entry["https_port"] = i % 2 ? Json(443) : Json("8443");
        entry["path"] = "/v" + std::to_string(i % 3 + 1);
        entry["weight"] = 0.25 * (i % 4);
        entry["tags"] = Json::array({"primary", "tls", i % 5 == 0 ? "canary" : "stable"});
        entry["region"] = Json{{"name", "eu-west-" + std::to_string(i % 7)}, {"healthy", i % 11 != 0}};
        servers["service-" + std::to_string(i)] = std::move(entry);
    }
    Json answer = Json::object();
    answer["code"] = 0;
    answer["servers"] = std::move(servers);
    return ORB::JsonUtil::Write(answer);
}

template <std::string (*Make)(int)>
void BM_Parse(benchmark::State& state) {
    const std::string text = Make(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ORB::JsonUtil::Parse(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <std::string (*Make)(int)>
void BM_PlainNlohmann(benchmark::State& state) {
    const std::string text = Make(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Parse<OrderFile>)
    ->Name("Parse/OrderFile")
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_PlainNlohmann<OrderFile>)
    ->Name("PlainNlohmann/OrderFile")
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Parse<WideObject>)
    ->Name("Parse/WideObject")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_PlainNlohmann<WideObject>)
    ->Name("PlainNlohmann/WideObject")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Parse<RecordArray>)
    ->Name("Parse/RecordArray")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The table's row: the same 1 MB text through both parsers, interleaved.
void DiscoveryRow() {
    constexpr int kEntries = 5100;
    const std::string text = DiscoveryAnswer(kEntries);
    std::size_t sdkEntries = 0, plainEntries = 0;
    const auto paired = ORB::Bench::Interleave(
        7, 10, [&] { sdkEntries = ORB::JsonUtil::Parse(text)["servers"].size(); },
        [&] { plainEntries = nlohmann::json::parse(text)["servers"].size(); });
    if (sdkEntries != kEntries || plainEntries != kEntries) {
        std::fprintf(stderr, "discovery answer read as %zu / %zu entries, not %d\n", sdkEntries, plainEntries,
                     kEntries);
        return;
    }
    const std::string size = ORB::Bench::Fixed(static_cast<double>(text.size()) / 1e6, 2, "MB");
    ORB::Bench::TableRow(
        "JsonUtil::Parse \u00f7 nlohmann::json::parse, 1 MB (goal <= 1.1)",
        ORB::Bench::Shown(paired.sdk, 1e3, "ms") + ": JsonUtil::Parse, " + size + " discovery answer",
        ORB::Bench::Shown(paired.baseline, 1e3, "ms") + ": nlohmann::json::parse, same text",
        paired.ratio.median);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    DiscoveryRow();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
