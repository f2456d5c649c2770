// The event bus and the notification channel at 10, 1,000 and 100,000 listeners:
// registering each, firing once, removing each, reported per listener. The cost per
// listener should stay flat (goal: at most 2x between 10 and 100,000 listeners).
#include <benchmark/benchmark.h>

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <orb/core/V3SDKManager.h>

#include "bench/support/BenchTable.h"

namespace {

using ORB::NotificationMethod;
using ORB::V3EventArgs;
using ORB::V3NotificationType;
using ORB::V3SDKManager;

struct Listener {
    std::uint64_t* hits;
    void OnNotification(V3NotificationType, const std::any&) { ++*hits; }
};

// range(0) listeners register for one named event, the event fires once, all leave.
void BM_EventListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    V3SDKManager& m = V3SDKManager::Manager();
    std::vector<char> listeners(n);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i)
            m.RegisterEvent(
                "Bench", [&hits](const std::optional<V3EventArgs>&) { ++hits; }, &listeners[i]);
        m.FireEvent("Bench");
        for (std::size_t i = 0; i < n; ++i) m.UnregisterEvent("Bench", &listeners[i]);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    ORB::Internal::ResetEventBus();
}
BENCHMARK(BM_EventListeners)->Arg(10)->Arg(1000)->Arg(100000);

// The same through RegistNotificationListener / PushNotification / RemoveNotification.
void BM_NotificationListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    V3SDKManager& m = V3SDKManager::Manager();
    std::uint64_t hits = 0;
    std::vector<Listener> listeners(n, Listener{&hits});
    for (auto _ : state) {
        for (auto& l : listeners)
            m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::OnNotification));
        m.PushNotification(V3NotificationType::Level1);
        for (auto& l : listeners)
            m.RemoveNotification(NotificationMethod::Bind(&l, &Listener::OnNotification));
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    ORB::Internal::ResetEventBus();
}
BENCHMARK(BM_NotificationListeners)->Arg(10)->Arg(1000)->Arg(100000);

class RowReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double perListener =
                run.GetAdjustedRealTime() / static_cast<double>(std::stoll(run.run_name.args));
            perListener_[run.run_name.function_name][run.run_name.args] = perListener;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        using ORB::Bench::Fixed;
        for (const char* name : {"BM_EventListeners", "BM_NotificationListeners"}) {
            auto& at = perListener_[name];
            if (at["10"] <= 0 || at["100000"] <= 0) continue;
            const std::string what =
                std::string(name) == "BM_EventListeners"
                    ? "RegisterEvent + FireEvent + UnregisterEvent"
                    : "RegistNotificationListener + PushNotification + RemoveNotification";
            ORB::Bench::TableRow(
                what + " per listener, 100,000 vs 10 (goal <= 2)",
                Fixed(at["100000"], 1, "ns") + " at 100,000 (" + Fixed(at["1000"], 1, "ns") + " at 1,000)",
                Fixed(at["10"], 1, "ns") + " at 10 listeners", at["100000"] / at["10"]);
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
