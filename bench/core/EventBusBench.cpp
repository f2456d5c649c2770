// The event bus and the notification channel at 10, 1,000 and 100,000 listeners:
// registering each, firing once, removing each, reported per listener. The cost per
// listener should stay flat (goal: at most 2x between 10 and 100,000 listeners).
// Listeners leave oldest first (the goal rows) and, reported beside, in a scrambled
// order, where each removal needs a lookup in the list's index. Each figure is the
// median of five repetitions: at 100,000 one repetition is only a few iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <any>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <orb/core/V3SDKManager.h>

#include "support/BenchTable.h"

namespace {

using ORB::NotificationMethod;
using ORB::V3EventArgs;
using ORB::V3NotificationType;
using ORB::V3SDKManager;

// The order listeners leave in: as they came (range(1) == 0), or scrambled.
std::vector<std::size_t> LeavingOrder(std::size_t n, bool scrambled) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (scrambled) std::shuffle(order.begin(), order.end(), std::mt19937(42));
    return order;
}

struct Listener {
    std::uint64_t* hits;
    void OnNotification(V3NotificationType, const std::any&) { ++*hits; }
};

// range(0) listeners register for one named event, the event fires once, all leave.
void BM_EventListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    V3SDKManager& m = V3SDKManager::Manager();
    std::vector<char> listeners(n);
    const auto leaving = LeavingOrder(n, state.range(1) != 0);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i)
            m.RegisterEvent(
                "Bench", [&hits](const std::optional<V3EventArgs>&) { ++hits; }, &listeners[i]);
        m.FireEvent("Bench");
        for (std::size_t i : leaving) m.UnregisterEvent("Bench", &listeners[i]);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    ORB::Internal::ResetEventBus();
}
BENCHMARK(BM_EventListeners)
    ->ArgsProduct({{10, 1000, 100000}, {0, 1}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same through RegistNotificationListener / PushNotification / RemoveNotification.
void BM_NotificationListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    V3SDKManager& m = V3SDKManager::Manager();
    std::uint64_t hits = 0;
    std::vector<Listener> listeners(n, Listener{&hits});
    const auto leaving = LeavingOrder(n, state.range(1) != 0);
    for (auto _ : state) {
        for (auto& l : listeners)
            m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::OnNotification));
        m.PushNotification(V3NotificationType::Level1);
        for (std::size_t i : leaving)
            m.RemoveNotification(NotificationMethod::Bind(&listeners[i], &Listener::OnNotification));
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    ORB::Internal::ResetEventBus();
}
BENCHMARK(BM_NotificationListeners)
    ->ArgsProduct({{10, 1000, 100000}, {0, 1}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

class RowReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            // args is "<listeners>/<scrambled>"
            const std::string& args = run.run_name.args;
            const std::size_t slash = args.find('/');
            const double perListener = run.GetAdjustedRealTime() / std::stod(args.substr(0, slash));
            perListener_[run.run_name.function_name + "/" + args.substr(slash + 1)][args.substr(0, slash)] =
                perListener;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        using ORB::Bench::Fixed;
        for (const char* name : {"BM_EventListeners", "BM_NotificationListeners"}) {
            for (const char* order : {"0", "1"}) {
                auto& at = perListener_[std::string(name) + "/" + order];
                if (at["10"] <= 0 || at["100000"] <= 0) continue;
                std::string what = std::string(name) == "BM_EventListeners"
                                       ? "RegisterEvent + FireEvent + UnregisterEvent"
                                       : "RegistNotificationListener + PushNotification + RemoveNotification";
                what += std::string(order) == "0"
                            ? " per listener, oldest leaves first, 100,000 vs 10 (goal <= 2)"
                            : " per listener, leaving in a scrambled order, 100,000 vs 10";
                ORB::Bench::TableRow(what,
                                     Fixed(at["100000"], 1, "ns") + " at 100,000 (" +
                                         Fixed(at["1000"], 1, "ns") + " at 1,000)",
                                     Fixed(at["10"], 1, "ns") + " at 10 listeners", at["100000"] / at["10"]);
            }
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> perListener_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
