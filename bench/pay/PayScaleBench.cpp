// The main thread's cost of one change to the two pay files, at 10, 100, 1,000, 10,000
// and 100,000 records, each record carrying a 384-character pay token as a device
// holds it. A change is what the purchase path makes: an order added then deleted in
// the local order list, a completed payment saved then removed (with the turn that
// hands it to the writer thread). Each size has its own data folder; the repetitions
// take the sizes in turn, SDK and baseline interleaved, so the 100,000 ÷ 100 row
// compares figures taken side by side (the completed-payment sizes go one after the
// other, see there). Figures are the main thread's CPU time. The baseline is the raw form of the same work:
// a hash map by id changed in place and the change handed to a writer under a mutex.
// After the measurement every folder's file is read back to prove the records were
// written.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <orb/core/ThreadManager.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>

#include "pay/PayRecords.h"
#include "support/BenchTable.h"
#include "support/Interleaved.h"
#include "support/QuietHost.h"

#include "sdk/pay/OrderStore.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"

namespace {

using ORB::Json;
using ORB::Bench::kTokenLength;
using ORB::Bench::Payment;
using ORB::Bench::Spread;
using ORB::Bench::SpreadOf;
using ORB::Bench::Token;

constexpr int kSizes[] = {10, 100, 1000, 10000, 100000};
constexpr int kRepetitions = 7;
constexpr int kChangesPerRepetition = 200;

using ORB::Bench::QuietHost;

// One data folder per size; using it makes the stores (re)read its files, untimed.
struct Folder {
    Folder() {
        char tmpl[] = "/tmp/orb-payscale-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        host = std::make_shared<QuietHost>(dir);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    void Use() const { ORB::Platform::SetHost(host); }
    std::string dir;
    std::shared_ptr<QuietHost> host;
};

ORB::BuyItemInfo Info(int i) {
    ORB::BuyItemInfo info;
    info.ClientID = "kq:0.0.1";
    info.AccountID = "100001";
    info.ServerID = "1";
    info.Provider = "gplay";
    info.ProductID = "1001";
    info.CPProduct = "kq.gem.60";
    info.Quantity = "1";
    info.CharacterID = "1";
    info.PayToken = Token(i);
    return info;
}

// The raw form of a store: records by id, and the changes a writer thread would take.
template <typename Record>
struct RawStore {
    std::unordered_map<std::string, Record> byId;
    std::mutex mutex;
    std::vector<std::pair<std::string, Record>> posted;
    void Put(const std::string& id, const Record& r) {
        byId[id] = r;
        std::lock_guard<std::mutex> lock(mutex);
        posted.emplace_back(id, r);
    }
    void Erase(const std::string& id) {
        byId.erase(id);
        std::lock_guard<std::mutex> lock(mutex);
        posted.emplace_back(id, Record());
    }
};

// The main thread's own CPU time: the writer thread serialises on other cores, and on a
// shared machine wall time would mostly measure who else ran.
double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double SecondsPerCall(int calls, const std::function<void()>& side) {
    const double start = ThreadSeconds();
    for (int i = 0; i < calls; ++i) side();
    return (ThreadSeconds() - start) / calls;
}

struct SizeFigures {
    std::vector<double> sdk, baseline;
};

// Per repetition, every size in turn (the order reversed every other repetition): the
// SDK's changes and the baseline's, which one first alternating.
template <typename Prepare, typename SdkChange, typename RawChange>
std::vector<SizeFigures> Measure(std::vector<Folder>& folders, Prepare prepare, SdkChange sdk,
                                 RawChange raw) {
    const int sizes = static_cast<int>(folders.size());
    std::vector<SizeFigures> figures(sizes);
    for (int rep = 0; rep < kRepetitions; ++rep) {
        for (int k = 0; k < sizes; ++k) {
            const int s = rep % 2 ? sizes - 1 - k : k;
            prepare(folders[s]);  // untimed: the folder's store is read in
            int next = 0;
            auto sdkSide = [&] { sdk(next++); };
            auto rawSide = [&, s] { raw(s, next++); };
            sdk(next++);  // warm
            if ((rep + k) % 2 == 0) {
                figures[s].sdk.push_back(SecondsPerCall(kChangesPerRepetition, sdkSide));
                figures[s].baseline.push_back(SecondsPerCall(kChangesPerRepetition, rawSide));
            } else {
                figures[s].baseline.push_back(SecondsPerCall(kChangesPerRepetition, rawSide));
                figures[s].sdk.push_back(SecondsPerCall(kChangesPerRepetition, sdkSide));
            }
        }
    }
    return figures;
}

std::string Micro(const Spread& s) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f us (%.2f-%.2f)", s.median * 1e6, s.low * 1e6, s.high * 1e6);
    return text;
}

void Report(benchmark::State& state, const char* what, const std::vector<SizeFigures>& figures,
            const std::string& row) {
    for (std::size_t s = 0; s < figures.size(); ++s) {
        const Spread sdk = SpreadOf(figures[s].sdk), raw = SpreadOf(figures[s].baseline);
        std::printf("%s at %d records: SDK %s, baseline %s\n", what, kSizes[s], Micro(sdk).c_str(),
                    Micro(raw).c_str());
        state.counters[std::string("sdk_us_") + std::to_string(kSizes[s])] = sdk.median * 1e6;
        state.counters[std::string("baseline_us_") + std::to_string(kSizes[s])] = raw.median * 1e6;
    }
    // The sizes' index: 100 is 1, 100,000 is 4.
    std::vector<double> ratios;
    for (int rep = 0; rep < kRepetitions; ++rep) ratios.push_back(figures[4].sdk[rep] / figures[1].sdk[rep]);
    const Spread ratio = SpreadOf(ratios);
    char range[64];
    std::snprintf(range, sizeof range, " (ratio %.2f-%.2f)", ratio.low, ratio.high);
    ORB::Bench::TableRow(row, Micro(SpreadOf(figures[4].sdk)) + " at 100,000" + range,
                         Micro(SpreadOf(figures[1].sdk)) + " at 100 (goal: ratio <= 1.5)", ratio.median);
}

void BM_OrderChangeByRecordCount(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Folder> folders(std::size(kSizes));
        std::vector<RawStore<Json>> raw(std::size(kSizes));
        Json record;
        for (std::size_t s = 0; s < folders.size(); ++s) {
            folders[s].Use();
            ORB::PayOrderStore::AddCreatedOrder("probe", Info(0), 1704067200);
            record = *ORB::PayOrderStore::GetOrderInfoFromList("probe");
            ORB::PayOrderStore::DeleteOrder("probe");
            Json all = Json::object();
            auto& members = all.get_ref<Json::object_t&>();
            for (int i = 0; i < kSizes[s]; ++i) {
                Json r = record;
                r["PayToken"] = Token(i);
                members.push_back({"orb" + std::to_string(i), r});
                raw[s].byId.emplace("orb" + std::to_string(i), r);
            }
            ORB::PayOrderStore::SaveOrderDict(&all);
        }
        const std::vector<SizeFigures> figures = Measure(
            folders,
            [](const Folder& f) {
                // The store reads a folder again when it comes back to it: what was
                // queued for it must be on the disk first.
                ORB::Platform::FileWriter::Flush();
                f.Use();
                ORB::PayOrderStore::GetOrderInfoFromList("orb0");
            },
            [](int n) {
                const std::string id = "extra" + std::to_string(n);
                ORB::PayOrderStore::AddCreatedOrder(id, Info(n), 1704067200);
                ORB::PayOrderStore::DeleteOrder(id);
            },
            [&raw, &record](int s, int n) {
                const std::string id = "extra" + std::to_string(n);
                raw[s].Put(id, record);
                raw[s].Erase(id);
            });
        // The work happened: each file holds its records, the last change included.
        ORB::Platform::FileWriter::Flush();
        for (std::size_t s = 0; s < folders.size(); ++s) {
            const Json onDisk = ORB::JsonUtil::Parse(
                ORB::Platform::ReadWholeFile(folders[s].dir + "/" + ORB::PayOrderStore::ORB_ORDER_LIST)
                    .value_or(""));
            if (!onDisk.is_object() || onDisk.size() != static_cast<std::size_t>(kSizes[s]) ||
                onDisk.at("orb0").at("PayToken") != Token(0))
                state.SkipWithError("the order list on the disk does not hold its records");
        }
        Report(state, "order change", figures, "order change, 100,000 records ÷ 100 records");
        ORB::PayOrderStore::ResetForTesting();
        ORB::Platform::SetHost(nullptr);
    }
}
BENCHMARK(BM_OrderChangeByRecordCount)->Iterations(1)->Unit(benchmark::kSecond);

// The completed-payment file past 20,000 records or 32 MB is over the reader's bounds
// (set aside as damaged when read), so the sizes here are not read back in turn: each is
// built by the store's own saves and measured while it stays in memory, the sizes one
// after the other, SDK and baseline interleaved within each.
void BM_PaymentChangeByRecordCount(benchmark::State& state) {
    auto& store = ORB::Gplay::CompletedPaymentStore::Shared();
    const ORB::Gplay::PayRecord extra = Payment(1000000);
    const std::string extraToken = ORB::Gplay::Get(extra, "purchase_token");
    for (auto _ : state) {
        std::vector<SizeFigures> figures;
        for (int size : kSizes) {
            std::vector<Folder> folder(1);
            folder[0].Use();
            std::vector<RawStore<ORB::Gplay::PayRecord>> raw(1);
            for (int i = 0; i < size; ++i) {
                store.Save(Payment(i));
                raw[0].byId.emplace(Token(i), Payment(i));
            }
            ORB::ThreadManager::Update();  // the turn's one write
            figures.push_back(Measure(
                folder, [](const Folder&) {},
                [&store, &extra, &extraToken](int) {
                    store.Save(extra);
                    store.RemoveByToken(extraToken);
                    ORB::ThreadManager::Update();  // the turn hands the changes to the writer
                },
                [&raw, &extra, &extraToken](int, int) {
                    raw[0].Put(extraToken, extra);
                    raw[0].Erase(extraToken);
                })[0]);
            // The work happened: the file holds every record's token and not the extra one
            // (checked by its bytes: past the bounds it would not be read).
            store.ResetForTesting();
            const std::string bytes =
                ORB::Platform::ReadWholeFile(folder[0].dir + "/ORB_GPLAY_PATH").value_or("");
            if (bytes.size() < size * kTokenLength || bytes.find(Token(size - 1)) == std::string::npos ||
                bytes.find(extraToken) != std::string::npos)
                state.SkipWithError("the completed-payment file does not hold its records");
        }
        Report(state, "payment change", figures, "payment change, 100,000 ÷ 100");
        ORB::Platform::SetHost(nullptr);
    }
}
BENCHMARK(BM_PaymentChangeByRecordCount)->Iterations(1)->Unit(benchmark::kSecond);

// The longest frame of a run, in the main thread's CPU time and in wall time.
struct Frames {
    double longestCpu = 0, longestWall = 0;
};

// Frames 1 ms apart until done(): frame(n) is the main thread's work of frame n.
Frames RunFrames(const std::function<void(int)>& frame, const std::function<bool()>& done) {
    Frames f;
    for (int n = 0;; ++n) {
        const double cpu = ThreadSeconds();
        const auto wall = std::chrono::steady_clock::now();
        frame(n);
        f.longestCpu = std::max(f.longestCpu, ThreadSeconds() - cpu);
        f.longestWall = std::max(
            f.longestWall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
        if (done()) return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The SDK's start-up read: frame 0 starts it and asks for a step once the records are
// in; every frame runs the main thread's work (ThreadManager::Update).
Frames SdkStartUpRead(const std::function<void()>& start,
                      const std::function<void(std::function<void()>)>& whenLoaded) {
    bool done = false;
    return RunFrames(
        [&](int n) {
            if (n == 0) {
                start();
                whenLoaded([&done] { done = true; });
            }
            ORB::ThreadManager::Update();
        },
        [&done] { return done; });
}

// The raw practice of the same: a thread reads and parses the file and hands the result
// over under a mutex, which the frames poll.
template <class Result>
Frames PolledThreadRead(const std::function<Result()>& read, std::optional<Result>& result) {
    std::mutex mutex;
    std::optional<Result> slot;
    std::thread reader;
    result.reset();
    const Frames f = RunFrames(
        [&](int n) {
            if (n == 0)
                reader = std::thread([&] {
                    Result parsed = read();
                    std::lock_guard<std::mutex> lock(mutex);
                    slot = std::move(parsed);
                });
            std::lock_guard<std::mutex> lock(mutex);
            if (slot) result = std::move(slot);
        },
        [&result] { return result.has_value(); });
    reader.join();
    return f;
}

// SDK and baseline interleaved, kRepetitions each; the figure is the median of the
// longest frames, in main-thread CPU time (wall time beside it).
void ReportLongestFrames(benchmark::State& state, const char* row, const std::string& sdkNote,
                         const std::string& baselineNote, const std::function<Frames()>& sdk,
                         const std::function<Frames()>& baseline) {
    std::vector<double> sdkCpu, sdkWall, baseCpu, baseWall;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        auto run = [&](bool sdkSide) {
            const Frames f = sdkSide ? sdk() : baseline();
            (sdkSide ? sdkCpu : baseCpu).push_back(f.longestCpu);
            (sdkSide ? sdkWall : baseWall).push_back(f.longestWall);
        };
        run(rep % 2 == 0);
        run(rep % 2 != 0);
    }
    auto ms = [](const Spread& s) {
        char text[96];
        std::snprintf(text, sizeof text, "%.3f ms (%.3f-%.3f)", s.median * 1e3, s.low * 1e3, s.high * 1e3);
        return std::string(text);
    };
    const Spread sc = SpreadOf(sdkCpu), sw = SpreadOf(sdkWall), bc = SpreadOf(baseCpu),
                 bw = SpreadOf(baseWall);
    std::printf("%s: SDK cpu %s wall %s; baseline cpu %s wall %s\n", row, ms(sc).c_str(), ms(sw).c_str(),
                ms(bc).c_str(), ms(bw).c_str());
    state.counters["sdk_cpu_ms"] = sc.median * 1e3;
    state.counters["sdk_wall_ms"] = sw.median * 1e3;
    ORB::Bench::TableRow(row, ms(sc) + " main-thread CPU, wall " + ms(sw) + " (" + sdkNote + ")",
                         ms(bc) + " CPU, wall " + ms(bw) + " (" + baselineNote + "; goal: SDK <= 1 ms)",
                         sc.median / bc.median);
}

// Start-up with 100,000 orders on the disk: the list is read on a thread of its own
// while the game's frames go on, and a step that needs the records (as the order check
// does) runs once it is in. The baseline parses with nlohmann::ordered_json on its
// thread. The records are checked.
void BM_LongestFrameWhileTheOrdersLoad(benchmark::State& state) {
    constexpr int kRecords = 100000;
    for (auto _ : state) {
        Folder folder;
        folder.Use();
        ORB::PayOrderStore::AddCreatedOrder("probe", Info(0), 1704067200);
        const Json record = *ORB::PayOrderStore::GetOrderInfoFromList("probe");
        ORB::PayOrderStore::ResetForTesting();
        const std::string path = folder.dir + "/" + ORB::PayOrderStore::ORB_ORDER_LIST;
        // The file is made on a thread of its own, so that the main thread's heap holds none
        // of its blocks: a game's first frames have no million freed blocks to sort.
        std::thread([&] {
            Json all = Json::object();
            auto& members = all.get_ref<Json::object_t&>();
            for (int i = 0; i < kRecords; ++i) {
                Json r = record;
                r["PayToken"] = Token(i);
                members.push_back({"orb" + std::to_string(i), r});
            }
            std::ofstream(path, std::ios::binary | std::ios::trunc) << ORB::JsonUtil::Write(all);
        }).join();
        const std::string last = "orb" + std::to_string(kRecords - 1);

        auto sdk = [&]() {
            ORB::PayOrderStore::ResetForTesting();
            const Frames f = SdkStartUpRead(ORB::PayOrderStore::StartLoading, ORB::PayOrderStore::WhenLoaded);
            // The first and last records; the count is checked once after the runs, because a
            // whole copy made and freed here would leave the next run's frames a heap of a
            // million freed blocks to sort, which a game's start-up does not have.
            if (!ORB::PayOrderStore::GetOrderInfoFromList("orb0") ||
                !ORB::PayOrderStore::GetOrderInfoFromList(last))
                state.SkipWithError("the orders were not read");
            return f;
        };
        auto baseline = [&]() {
            std::optional<Json> list;
            const Frames f = PolledThreadRead<Json>(
                [&path] {
                    std::ifstream in(path, std::ios::binary);
                    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    return Json::parse(bytes);
                },
                list);
            if (list->size() != kRecords || !list->contains(last))
                state.SkipWithError("the orders were not read");
            return f;
        };
        ReportLongestFrames(state, "longest frame while 100,000 records load, ms",
                            "order list read off the main thread", "nlohmann parse on a thread, polled", sdk,
                            baseline);
        if (ORB::PayOrderStore::GetOrderDict()->size() != kRecords)
            state.SkipWithError("the orders were not read");
        ORB::PayOrderStore::ResetForTesting();
        ORB::Platform::SetHost(nullptr);
    }
}
BENCHMARK(BM_LongestFrameWhileTheOrdersLoad)->Iterations(1)->Unit(benchmark::kSecond);

// The same for the completed-payment file at the most records its reader takes (20,000,
// 24 MB with these tokens). The baseline parses with the same reader on its thread.
void BM_LongestFrameWhileThePaymentsLoad(benchmark::State& state) {
    constexpr int kRecords = 20000;
    auto& store = ORB::Gplay::CompletedPaymentStore::Shared();
    for (auto _ : state) {
        Folder folder;
        folder.Use();
        const std::string path = ORB::Gplay::CompletedPaymentStore::Path();
        std::thread([&path] {  // off the main thread, as above
            std::vector<ORB::Gplay::PayRecord> records;
            for (int i = 0; i < kRecords; ++i) records.push_back(Payment(i));
            std::ofstream(path, std::ios::binary | std::ios::trunc) << ORB::Gplay::SerializePayFile(records);
        })
            .join();
        auto sdk = [&]() {
            store.ResetForTesting();
            const Frames f = SdkStartUpRead([&store] { store.StartLoading(); },
                                            [&store](std::function<void()> step) { store.WhenLoaded(step); });
            if (!store.FindByToken(Token(0)) || !store.FindByToken(Token(kRecords - 1)))
                state.SkipWithError("the payments were not read");
            return f;
        };
        auto baseline = [&]() {
            std::optional<ORB::Gplay::PayFileParse> parsed;
            const Frames f = PolledThreadRead<ORB::Gplay::PayFileParse>(
                [&path] { return ORB::Gplay::ParsePayFile(ORB::Platform::ReadWholeFile(path).value_or("")); },
                parsed);
            if (!parsed->ok || parsed->records.size() != kRecords)
                state.SkipWithError("the payments were not read");
            return f;
        };
        ReportLongestFrames(state, "longest frame while 20,000 payments load, ms",
                            "completed-payment file read off the main thread",
                            "the same reader on a thread, polled", sdk, baseline);
        if (store.Records().size() != kRecords) state.SkipWithError("the payments were not read");
        store.ResetForTesting();
        ORB::Platform::SetHost(nullptr);
    }
}
BENCHMARK(BM_LongestFrameWhileThePaymentsLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
