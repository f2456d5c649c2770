// JsonUtil::Parse on documents shaped like the local order file: one object keyed by
// order id, one record object per order. Reading it must grow linearly with the number
// of orders; nlohmann's plain parser (std::map objects, no order kept) is measured in
// the same run as the yardstick.
#include <benchmark/benchmark.h>

#include <string>

#include <orb/platform/Json.h>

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

}  // namespace
