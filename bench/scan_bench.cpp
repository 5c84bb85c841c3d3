// Scanner throughput. First the one-pass search of every hook-table row (the
// plug-in's start-up), over large executables of this machine and generated
// blocks, against the fastest of several read kernels over the same bytes at
// the same thread count and beside Hyperscan's multi-pattern database; then
// the region search against the read bandwidth of the
// same buffer, Hyperscan, a byte-by-byte search and the memchr-and-compare
// search, per host-function pattern, on noise and on two real machine-code
// corpora (the anchor table's own source and code it never saw), out of memory
// (64 MiB) and cache-resident (4 MiB). Every search is checked against the
// byte-by-byte result before it is timed. The sliced search is compared with
// the bandwidth of as many threads, the one-thread search with one thread's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/baseline_search.h"
#include "bench/corpus.h"
#include "bench/hyperscan_peer.h"
#include "hooks/hook_table.h"
#include "hooks/multi_search.h"
#include "hooks/region_search.h"

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::uint64_t RandomSeed = 20240521;

struct FScanCorpus {
    std::string Name;  // random64, code64, wine64, random4, code4
    FCorpus Corpus;
    std::vector<BytePattern> Patterns;
    std::vector<std::vector<const std::uint8_t*>> Expected;
};

// The read bandwidth at the parallelism the region search uses on a block of
// this size, so the fraction compares like with like: a plain read for the
// bandwidth rows, the fastest of the read kernels (in seconds) as yardstick.
std::size_t SearchThreads(std::size_t size) { return size < RegionSearchSliceThreshold ? 1 : RegionSearchSlices; }

std::uint64_t ReadBlock(const std::uint8_t* bytes, std::size_t size) {
    if (size < RegionSearchSliceThreshold) return SumBytes(bytes, size);
    const std::size_t slice = size / RegionSearchSlices;
    std::uint64_t sums[RegionSearchSlices] = {};
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < RegionSearchSlices; ++i) {
        const std::size_t length = i + 1 == RegionSearchSlices ? size - i * slice : slice;
        workers.emplace_back([&sums, bytes, slice, length, i] { sums[i] = SumBytes(bytes + i * slice, length); });
    }
    sums[0] = SumBytes(bytes, slice);
    std::uint64_t total = 0;
    for (std::thread& worker : workers) worker.join();
    for (std::uint64_t sum : sums) total += sum;
    return total;
}

using Totals = double[4];

void BestReadAsSearched(const std::uint8_t* bytes, std::size_t size, Totals& totals) {
    ReadWithEveryKernel(bytes, size, SearchThreads(size), totals);
}

void BestReadOnOneThread(const std::uint8_t* bytes, std::size_t size, Totals& totals) {
    ReadWithEveryKernel(bytes, size, 1, totals);
}

// The lowest of the totals that were used (a peer search fills the first only).
double LowestTotal(const Totals& totals) {
    double lowest = 0;
    for (const double t : totals) {
        if (t > 0 && (lowest == 0 || t < lowest)) lowest = t;
    }
    return lowest;
}

using SearchFn = std::vector<const std::uint8_t*> (*)(const std::uint8_t*, std::size_t, const BytePattern&);

// Each pattern sits once, a few pages apart, in the last stretch of the buffer,
// so a search that stops early gains nothing and every search reads it all.
FScanCorpus Prepare(std::string name, FCorpus corpus) {
    FScanCorpus scan{std::move(name), std::move(corpus), {}, {}};
    for (const FHookPattern& row : HookPatterns) scan.Patterns.push_back(ParsePattern(row.Text));
    const std::size_t size = scan.Corpus.Bytes.size();
    for (std::size_t i = 0; i < scan.Patterns.size(); ++i)
        PlantPattern(scan.Corpus.Bytes, size - (i + 1) * 8192 + 37, scan.Patterns[i]);
    for (const BytePattern& pattern : scan.Patterns)
        scan.Expected.push_back(ByteByByteSearch(scan.Corpus.Bytes.data(), size, pattern));
    return scan;
}

void Bandwidth(benchmark::State& state, const FScanCorpus* scan) {
    const std::uint8_t* bytes = scan->Corpus.Bytes.data();
    const std::size_t size = scan->Corpus.Bytes.size();
    for (auto _ : state) benchmark::DoNotOptimize(ReadBlock(bytes, size));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Search(benchmark::State& state, const FScanCorpus* scan, std::size_t row, SearchFn search) {
    const std::uint8_t* bytes = scan->Corpus.Bytes.data();
    const std::size_t size = scan->Corpus.Bytes.size();
    const BytePattern& pattern = scan->Patterns[row];
    if (search(bytes, size, pattern) != scan->Expected[row]) {
        state.SkipWithError("result differs from the byte-by-byte search");
        return;
    }
    for (auto _ : state) {
        auto matches = search(bytes, size, pattern);
        benchmark::DoNotOptimize(matches.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["matches"] = static_cast<double>(scan->Expected[row].size());
}

// Two timings paired iteration by iteration, the region search (first) and a
// yardstick over the same buffer (second), so their ratio is immune to the
// machine's load drifting between two separate benchmarks. Counters: ratio =
// yardstick time / search time (the fraction of the bandwidth for a read, the
// speed-up for a peer search), ref_GBps = the yardstick's rate. The
// yardstick times itself into totals (a read: one total per kernel, the
// lowest counts; a peer search: the first).
template <class Search, class Yardstick>
void Paired(benchmark::State& state, const FScanCorpus* scan, std::size_t row, Search search, Yardstick yardstick) {
    using Clock = std::chrono::steady_clock;
    const std::uint8_t* bytes = scan->Corpus.Bytes.data();
    const std::size_t size = scan->Corpus.Bytes.size();
    if (search(bytes, size) != scan->Expected[row]) {
        state.SkipWithError("result differs from the byte-by-byte search");
        return;
    }
    double searchSeconds = 0;
    double totals[4] = {};
    for (auto _ : state) {
        const auto start = Clock::now();
        auto matches = search(bytes, size);
        benchmark::DoNotOptimize(matches.data());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        searchSeconds += seconds;
        yardstick(bytes, size, totals);
    }
    const double refSeconds = LowestTotal(totals);
    const double bytesRead = static_cast<double>(state.iterations()) * static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytesRead));
    state.counters["ratio"] = refSeconds / searchSeconds;
    state.counters["ref_GBps"] = bytesRead / refSeconds / 1e9;
    state.counters["matches"] = static_cast<double>(scan->Expected[row].size());
}

// The console shows the aggregates; a file output (--benchmark_out) keeps every
// repetition, for the report's spreads.
benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b, int repetitions = 7) {
    return b->Repetitions(repetitions)->MinWarmUpTime(0.1)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

// Kept alive for the whole run, one per pattern: the benchmarks hold them.
std::vector<FHyperscanPeer*> Peers;

void Register(const FScanCorpus& scan, bool outOfCache) {
    Repeated(benchmark::RegisterBenchmark(("Bandwidth/" + scan.Name).c_str(), Bandwidth, &scan));
    for (std::size_t row = 0; row < scan.Patterns.size(); ++row) {
        const std::string suffix = "/" + scan.Name + "/" + HookPatterns[row].Name;
        const BytePattern* pattern = &scan.Patterns[row];
        auto sliced = [pattern](const std::uint8_t* b, std::size_t n) { return SearchRegion(b, n, *pattern); };
        auto oneThread = [pattern](const std::uint8_t* b, std::size_t n) {
            return SearchRegionOnOneThread(b, n, *pattern);
        };
        Repeated(benchmark::RegisterBenchmark(("SearchRegion" + suffix).c_str(), Paired<decltype(sliced),
                                              decltype(&BestReadAsSearched)>, &scan, row, sliced, &BestReadAsSearched))
            ->UseManualTime();
        Repeated(benchmark::RegisterBenchmark(("MemchrCompare" + suffix).c_str(), Search, &scan, row,
                                              SearchFn{MemchrCompareSearch}));
        if (!outOfCache) continue;
        Repeated(benchmark::RegisterBenchmark(("OneThread" + suffix).c_str(),
                                              Paired<decltype(oneThread), decltype(&BestReadOnOneThread)>, &scan, row,
                                              oneThread, &BestReadOnOneThread))
            ->UseManualTime();
        FHyperscanPeer* peer = Peers[row];
        if (SearchHyperscan(peer, scan.Corpus.Bytes.data(), scan.Corpus.Bytes.size()) != scan.Expected[row]) {
            std::fprintf(stderr, "bench_scan: Hyperscan's matches differ on %s\n", suffix.c_str());
            std::exit(1);
        }
        auto hyperscan = [peer](const std::uint8_t* b, std::size_t n, Totals& totals) {
            const auto start = std::chrono::steady_clock::now();
            auto matches = SearchHyperscan(peer, b, n);
            benchmark::DoNotOptimize(matches.data());
            totals[0] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        Repeated(benchmark::RegisterBenchmark(("Hyperscan" + suffix).c_str(),
                                              Paired<decltype(oneThread), decltype(hyperscan)>, &scan, row, oneThread,
                                              hyperscan))
            ->UseManualTime();
        Repeated(benchmark::RegisterBenchmark(("ByteByByte" + suffix).c_str(), Search, &scan, row,
                                              SearchFn{ByteByByteSearch}),
                 3);
    }
}

// ---- every row in one pass -------------------------------------------------

struct FMultiCorpus {
    std::string Name;
    FCorpus Corpus;
    std::vector<BytePattern> Patterns;
    FMultiSearch Search;
    FRowMatches Expected;  // per row, the single-pattern search's matches
};

// Each row sits once near the end, as in the per-pattern corpora; the
// expected matches are the single-pattern search's, row by row.
FMultiCorpus PrepareMulti(std::string name, FCorpus corpus) {
    FMultiCorpus scan{std::move(name), std::move(corpus), {}, {}, {}};
    for (const FHookPattern& row : HookPatterns) scan.Patterns.push_back(ParsePattern(row.Text));
    const std::size_t size = scan.Corpus.Bytes.size();
    for (std::size_t i = 0; i < scan.Patterns.size(); ++i)
        PlantPattern(scan.Corpus.Bytes, size - (i + 1) * 8192 + 37, scan.Patterns[i]);
    scan.Search = CompileMultiSearch(scan.Patterns);
    for (const BytePattern& pattern : scan.Patterns)
        scan.Expected.push_back(SearchRegion(scan.Corpus.Bytes.data(), size, pattern));
    return scan;
}

// A timed run of something over the corpus: seconds it took.
using TimedFn = std::function<double(const FMultiCorpus&)>;

template <class Fn>
TimedFn Timed(Fn fn) {
    return [fn](const FMultiCorpus& scan) {
        const auto start = std::chrono::steady_clock::now();
        auto result = fn(scan);
        benchmark::DoNotOptimize(result.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
}

// A yardstick: adds its seconds to totals (see Paired).
using YardstickFn = std::function<void(const FMultiCorpus&, Totals&)>;

YardstickFn BestRead(std::size_t threads) {
    return [threads](const FMultiCorpus& scan, Totals& totals) {
        ReadWithEveryKernel(scan.Corpus.Bytes.data(), scan.Corpus.Bytes.size(), threads, totals);
    };
}

YardstickFn Once(TimedFn fn) {
    return [fn](const FMultiCorpus& scan, Totals& totals) { totals[0] += fn(scan); };
}

// The subject and its yardstick timed back to back each iteration. Counters:
// cost = subject time / yardstick time, ratio = its inverse (for a peer
// search: how many times faster the subject is), GBps of both.
void PairedTimes(benchmark::State& state, const FMultiCorpus* scan, TimedFn subject, YardstickFn yardstick) {
    double subjectSeconds = 0;
    Totals totals = {};
    for (auto _ : state) {
        const double s = subject(*scan);
        state.SetIterationTime(s);
        subjectSeconds += s;
        yardstick(*scan, totals);
    }
    const double refSeconds = LowestTotal(totals);
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(scan->Corpus.Bytes.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["cost"] = subjectSeconds / refSeconds;
    state.counters["ratio"] = refSeconds / subjectSeconds;
    state.counters["GBps"] = bytes / subjectSeconds / 1e9;
    state.counters["ref_GBps"] = bytes / refSeconds / 1e9;
}

benchmark::internal::Benchmark* RepeatedEach(benchmark::internal::Benchmark* b) {
    return b->Repetitions(9)->MinWarmUpTime(0.1)->DisplayAggregatesOnly(true)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

std::vector<FHyperscanSet*> Sets;

void RegisterMulti(const FMultiCorpus& scan) {
    const auto* search = &scan.Search;
    auto check = [&scan](const char* what, const FRowMatches& found) {
        if (found != scan.Expected) {
            std::fprintf(stderr, "bench_scan: %s differs from the single-pattern search on %s\n", what,
                         scan.Name.c_str());
            std::exit(1);
        }
    };
    const std::uint8_t* bytes = scan.Corpus.Bytes.data();
    const std::size_t size = scan.Corpus.Bytes.size();
    check("the one-pass search", SearchRegionMulti(*search, bytes, size));
    check("the one-pass search on one thread", SearchRegionMultiOnOneThread(*search, bytes, size));
    FHyperscanSet* set = Sets.front();
    check("Hyperscan's database", SearchHyperscanSet(set, bytes, size, 1));
    check("Hyperscan's database on 4 threads", SearchHyperscanSet(set, bytes, size, RegionSearchSlices));

    const TimedFn sliced = Timed([search](const FMultiCorpus& c) {
        return SearchRegionMulti(*search, c.Corpus.Bytes.data(), c.Corpus.Bytes.size());
    });
    const TimedFn oneThread = Timed([search](const FMultiCorpus& c) {
        return SearchRegionMultiOnOneThread(*search, c.Corpus.Bytes.data(), c.Corpus.Bytes.size());
    });
    const TimedFn hyperscan1 = Timed([set](const FMultiCorpus& c) {
        return SearchHyperscanSet(set, c.Corpus.Bytes.data(), c.Corpus.Bytes.size(), 1);
    });
    const TimedFn hyperscan4 = Timed([set](const FMultiCorpus& c) {
        return SearchHyperscanSet(set, c.Corpus.Bytes.data(), c.Corpus.Bytes.size(), RegionSearchSlices);
    });
    const TimedFn perRow = Timed([](const FMultiCorpus& c) {
        std::vector<const std::uint8_t*> all;
        for (const BytePattern& pattern : c.Patterns) {
            const auto found = SearchRegion(c.Corpus.Bytes.data(), c.Corpus.Bytes.size(), pattern);
            all.insert(all.end(), found.begin(), found.end());
        }
        return all;
    });
    const std::string at = "/" + scan.Name;
    auto add = [&](const std::string& name, TimedFn subject, YardstickFn yardstick) {
        RepeatedEach(benchmark::RegisterBenchmark(name.c_str(), PairedTimes, &scan, subject, yardstick));
    };
    add("AllRows" + at + "/4_threads/read", sliced, BestRead(RegionSearchSlices));
    add("AllRows" + at + "/1_thread/read", oneThread, BestRead(1));
    add("AllRows" + at + "/1_thread/hyperscan", oneThread, Once(hyperscan1));
    add("AllRows" + at + "/4_threads/hyperscan", sliced, Once(hyperscan4));
    add("AllRows" + at + "/4_threads/eight_passes", sliced, Once(perRow));
}

FCorpus Prefix(const FCorpus& corpus, std::size_t size) {
    FCorpus prefix = corpus;
    prefix.Bytes.resize(size);
    return prefix;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    FCorpus random = MakeRandomCorpus(64 * MiB, RandomSeed);
    FCorpus code, windows;
    try {
        code = MakeCodeCorpus(64 * MiB);
        windows = MakeWindowsCodeCorpus(64 * MiB);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_scan: %s\n", error.what());
        return 1;
    }
    // The one-pass search: a 200 MiB executable of this machine's code, its
    // largest executable as it is, Windows code, and noise.
    std::vector<BytePattern> rows;
    for (const FHookPattern& row : HookPatterns) rows.push_back(ParsePattern(row.Text));
    {
        std::string error;
        Sets.push_back(CompileHyperscanSet(rows, error));
        if (Sets.back() == nullptr) {
            std::fprintf(stderr, "bench_scan: Hyperscan cannot compile the rows: %s\n", error.c_str());
            return 1;
        }
    }
    static std::vector<FMultiCorpus> multi;
    try {
        multi.push_back(PrepareMulti("elf200", MakeElfCodeCorpus(200 * MiB)));
        multi.push_back(PrepareMulti("largest_elf", MakeElfCodeCorpus(0)));
        multi.push_back(PrepareMulti("wine200", MakeWindowsCodeCorpus(200 * MiB)));
        multi.push_back(PrepareMulti("llvm64", MakeCodeCorpus(64 * MiB)));
        multi.push_back(PrepareMulti("random200", MakeRandomCorpus(200 * MiB, RandomSeed)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_scan: %s\n", error.what());
        return 1;
    }
    for (const FMultiCorpus& scan : multi) {
        benchmark::AddCustomContext("all_rows_" + scan.Name, scan.Corpus.Source);
        RegisterMulti(scan);
    }

    benchmark::AddCustomContext("random_corpus", random.Source);
    benchmark::AddCustomContext("code_corpus", code.Source);
    benchmark::AddCustomContext("wine_corpus", windows.Source);
    for (const FHookPattern& row : HookPatterns) {
        std::string error;
        Peers.push_back(CompileHyperscan(ParsePattern(row.Text), error));
        if (Peers.back() == nullptr) {
            std::fprintf(stderr, "bench_scan: Hyperscan cannot compile %s: %s\n", row.Name, error.c_str());
            return 1;
        }
    }

    // Kept alive for the whole run: the benchmarks hold pointers to them.
    static const FScanCorpus corpora[] = {
        Prepare("random64", random),
        Prepare("code64", code),
        Prepare("wine64", windows),
        Prepare("random4", Prefix(random, 4 * MiB)),
        Prepare("code4", Prefix(code, 4 * MiB)),
    };
    random = {};
    code = {};
    windows = {};
    for (const FScanCorpus& scan : corpora) Register(scan, scan.Corpus.Bytes.size() == 64 * MiB);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (FHyperscanPeer* peer : Peers) FreeHyperscan(peer);
    for (FHyperscanSet* set : Sets) FreeHyperscanSet(set);
    return 0;
}
