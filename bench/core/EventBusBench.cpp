// The event bus and the notification channel at 10, 1,000 and 100,000 listeners:
// registering each, firing once, removing each, reported per listener. The baseline
// is the plain structure for the same work, a vector of entries with a
// std::unordered_map from listener to position (removed entries compacted away once
// half are gone), run interleaved with the SDK. Listeners leave oldest first and in a
// scrambled order; the table rows are the scrambled order. Each figure is the median
// of five repetitions: at 100,000 one repetition is only a few iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <orb/core/V3SDKManager.h>

#include "sdk/engine/ProcessReset.h"
#include "support/BenchTable.h"
#include "support/InterleavedMain.h"

namespace {

using ORB::NotificationMethod;
using ORB::V3EventArgs;
using ORB::V3NotificationType;
using ORB::V3SDKManager;

// The order listeners leave in: as they came (range(1) == 0), or scrambled.
std::vector<std::size_t> LeavingOrder(std::size_t n, bool scrambled) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The fixed seed gives the SDK and the baseline the same scrambled order at each size, so
    // their figures differ by the structure and not by the shuffle.
    if (scrambled) std::shuffle(order.begin(), order.end(), std::mt19937(42));
    return order;
}

// Every listener of a run points at one shared counter, so Finish can check the total without
// visiting them.
struct Listener {
    std::uint64_t* hits;
    void OnNotification(V3NotificationType, const std::any&) { ++*hits; }
};

// The baseline: entries in order, a hash map to their positions, compaction at half.
template <class Key, class Value, class Hash = std::hash<Key>>
class PlainList {
  public:
    // The position is stored before the append, when entries_.size() is still the slot the new
    // entry will take. Keys must be distinct while listed: emplace keeps an existing position, so
    // a second entry under the same key could not be reached by Remove.
    void Add(const Key& key, Value value) {
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
    }
    // An unknown key is ignored.
    void Remove(const Key& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return;
        // The slot is emptied rather than erased, so the positions held in index_ for later
        // entries stay right and a removal costs no shifting.
        entries_[it->second].second = Value();
        index_.erase(it);
        // With 10 entries the sixth removal compacts (12 > 10) and leaves 4; the third after that
        // (6 > 4) leaves 1, and the last (2 > 1) leaves none. A list whose keys have all left is
        // therefore truly empty for the next iteration.
        if (++removed_ * 2 > entries_.size()) Compact();
    }
    // Calls go out in the order of adding, past emptied slots. The callback must not add or remove
    // entries, since either can invalidate the running iteration.
    template <class F>
    void ForEach(const F& f) const {
        for (const auto& entry : entries_)
            if (entry.second) f(entry.second);
    }

  private:
    void Compact() {
        entries_.erase(
            std::remove_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.second; }),
            entries_.end());
        // Erasing moved the survivors forward, so every stored position is rebuilt. Their relative
        // order is kept.
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
        removed_ = 0;
    }
    // A listed key's position in index_ points at its live entry here; removed_ counts the emptied
    // slots since the last compaction.
    std::vector<std::pair<Key, Value>> entries_;
    std::unordered_map<Key, std::size_t, Hash> index_;
    std::size_t removed_ = 0;
};

// Call this after the timing loop, when iterations() is final: 1,000 listeners over 3 iterations
// must give 3,000 hits. Items are counted per listener, so the reported rate is too.
void Finish(benchmark::State& state, std::uint64_t hits) {
    // Every listener was called once per iteration.
    if (hits != static_cast<std::uint64_t>(state.iterations()) * static_cast<std::uint64_t>(state.range(0)))
        state.SkipWithError("a listener was not called");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// range(0) listeners register for one named event, the event fires once, all leave.
void BM_EventListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    V3SDKManager& m = V3SDKManager::Manager();
    // Only the addresses matter: each element gives its listener a distinct key to be removed by,
    // and the characters are never read.
    std::vector<char> listeners(n);
    const auto leaving = LeavingOrder(n, state.range(1) != 0);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i)
            m.RegisterEvent(
                "Bench", [&hits](const std::optional<V3EventArgs>&) { ++hits; }, &listeners[i]);
        m.FireEvent("Bench");
        // Everyone must leave before the next iteration, or the next firing would reach the
        // earlier registrations as well and the hit count would be too high.
        for (std::size_t i : leaving) m.UnregisterEvent("Bench", &listeners[i]);
    }
    Finish(state, hits);
    // Done outside the timing loop, so the reset is not part of the figure.
    ORB::Internal::ResetProcessState();
}

void BM_PlainEventListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    using Callback = std::function<void(const std::optional<V3EventArgs>&)>;
    // Declared outside the loop, so the vector's capacity carries over from one iteration to the
    // next.
    PlainList<const void*, Callback> list;
    std::vector<char> listeners(n);
    const auto leaving = LeavingOrder(n, state.range(1) != 0);
    std::uint64_t hits = 0;
    const std::optional<V3EventArgs> none;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i)
            list.Add(&listeners[i], [&hits](const std::optional<V3EventArgs>&) { ++hits; });
        list.ForEach([&none](const Callback& callback) { callback(none); });
        for (std::size_t i : leaving) list.Remove(&listeners[i]);
    }
    Finish(state, hits);
}

// The same through RegistNotificationListener / PushNotification / RemoveNotification.
void BM_NotificationListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    V3SDKManager& m = V3SDKManager::Manager();
    std::uint64_t hits = 0;
    // Sized once and never grown, because the bindings made below hold the addresses of its
    // elements.
    std::vector<Listener> listeners(n, Listener{&hits});
    const auto leaving = LeavingOrder(n, state.range(1) != 0);
    for (auto _ : state) {
        for (auto& l : listeners)
            m.RegistNotificationListener(NotificationMethod::Bind(&l, &Listener::OnNotification));
        m.PushNotification(V3NotificationType::Level1);
        // A fresh binding of the same object and method stands in for the registered one, so
        // removal relies on the two comparing equal.
        for (std::size_t i : leaving)
            m.RemoveNotification(NotificationMethod::Bind(&listeners[i], &Listener::OnNotification));
    }
    Finish(state, hits);
    ORB::Internal::ResetProcessState();
}

void BM_PlainNotificationListeners(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // The method is both key and value. A default-constructed one must test false, as that is how
    // PlainList marks an emptied slot.
    PlainList<NotificationMethod, NotificationMethod, ORB::NotificationMethodHash> list;
    std::uint64_t hits = 0;
    std::vector<Listener> listeners(n, Listener{&hits});
    const auto leaving = LeavingOrder(n, state.range(1) != 0);
    for (auto _ : state) {
        for (auto& l : listeners) {
            const NotificationMethod method = NotificationMethod::Bind(&l, &Listener::OnNotification);
            list.Add(method, method);
        }
        list.ForEach(
            [](const NotificationMethod& method) { method(V3NotificationType::Level1, std::any()); });
        for (std::size_t i : leaving)
            list.Remove(NotificationMethod::Bind(&listeners[i], &Listener::OnNotification));
    }
    Finish(state, hits);
}

// The first argument is the listener count, the second the leaving order: six combinations, of
// which only the aggregates over five repetitions are reported.
void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{10, 1000, 100000}, {0, 1}})->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_EventListeners)->Apply(Sizes);
BENCHMARK(BM_PlainEventListeners)->Apply(Sizes);
BENCHMARK(BM_NotificationListeners)->Apply(Sizes);
BENCHMARK(BM_PlainNotificationListeners)->Apply(Sizes);

class RowReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            // args is "<listeners>/<scrambled>"
            const std::string& args = run.run_name.args;
            // For "1000/1" the time is divided by 1000, so a median of 52,000 ns is stored as 52
            // ns under "BM_EventListeners/1000/1".
            perListener_[run.run_name.function_name + "/" + args] =
                run.GetAdjustedRealTime() / std::stod(args.substr(0, args.find('/')));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The rows wait until all runs are reported, since each needs both the SDK's median and the
    // baseline's.
    void Finalize() override {
        ConsoleReporter::Finalize();
        using ORB::Bench::Fixed;
        const struct {
            const char* sdk;
            const char* plain;
            const char* what;
        } rows[] = {
            {"BM_EventListeners", "BM_PlainEventListeners", "RegisterEvent + FireEvent + UnregisterEvent"},
            {"BM_NotificationListeners", "BM_PlainNotificationListeners",
             "RegistNotificationListener + PushNotification + RemoveNotification"}};
        // The first text must match the benchmark argument, as it forms the lookup key; the second
        // is for display.
        const std::pair<const char*, const char*> sizes[] = {
            {"10", "10"}, {"1000", "1,000"}, {"100000", "100,000"}};
        for (const auto& row : rows) {
            for (const auto& size : sizes) {
                const std::string args = std::string("/") + size.first + "/1";
                // operator[] yields 0 for a benchmark that was filtered out or gave no median, and
                // the next line then drops the row.
                const double sdk = perListener_[row.sdk + args], plain = perListener_[row.plain + args];
                if (sdk <= 0 || plain <= 0) continue;
                ORB::Bench::TableRow(std::string("per listener at ") + size.second + ", leaving scrambled",
                                     Fixed(sdk, 1, "ns") + ": " + row.what,
                                     Fixed(plain, 1, "ns") + ": vector + std::unordered_map", sdk / plain);
            }
        }
    }

  private:
    std::map<std::string, double> perListener_;
};

}  // namespace

int main(int argc, char** argv) {
    ORB::Bench::InitializeInterleaved(argc, argv);
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
