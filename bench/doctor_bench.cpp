// The pattern doctor's search for all missing rows beside the exact search of
// all rows and the read bandwidth of the same block, in one run:
//   doctor_bench [MIB] [REPEATS]     (default 200 MiB, 5 repeats)
// prints one key=value line per corpus: the median, least and greatest time
// of each measure, and the ratios of the medians.
// The corpora: pseudo-random bytes and the code of Wine's x86-64 PE DLLs
// (both with the rows planted, three of them changed as a game update changes
// them, one left out), and the executable sections of a large ELF library of
// this machine read with the check's own reader, as it is (no row there):
// with every row missing, and with the four the updated corpora miss.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus.h"
#include "hooks/hook_table.h"
#include "hooks/region_search.h"
#include "tools/camrig-check/code_search.h"
#include "tools/camrig-check/executable/executable_image.h"
#include "tools/camrig-check/game_file.h"
#include "tools/camrig-check/doctor/pattern_doctor.h"

namespace {

struct FTimes {
    double Median = 0, Least = 0, Greatest = 0;  // ms
};

FTimes Time(int repeats, const std::function<void()>& run) {
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// Two read kernels over the slices the searches use; the faster is the
// yardstick. The second asks for lines well ahead, as the search loop does.
template <bool Prefetch>
std::uint64_t SumSlice(const std::uint8_t* bytes, std::size_t size) {
    __m256i sum = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        if constexpr (Prefetch) _mm_prefetch(reinterpret_cast<const char*>(bytes + i + 1024), _MM_HINT_T0);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(_mm256_xor_si256(a, b), _mm256_setzero_si256()));
    }
    std::uint64_t total = static_cast<std::uint64_t>(_mm256_extract_epi64(sum, 0) + _mm256_extract_epi64(sum, 1) +
                                                     _mm256_extract_epi64(sum, 2) + _mm256_extract_epi64(sum, 3));
    for (; i < size; ++i) total += bytes[i];
    return total;
}

template <bool Prefetch>
std::uint64_t ReadAll(std::span<const FCodeView> code) {
    std::uint64_t total = 0;
    for (const FCodeView& v : code) {
        if (v.Size < RegionSearchSliceThreshold) {
            total += SumSlice<Prefetch>(v.Bytes, v.Size);
            continue;
        }
        const std::size_t slice = v.Size / RegionSearchSlices;
        std::uint64_t sums[RegionSearchSlices] = {};
        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < RegionSearchSlices; ++i) {
            const std::size_t length = i + 1 == RegionSearchSlices ? v.Size - i * slice : slice;
            workers.emplace_back([&, i, length] { sums[i] = SumSlice<Prefetch>(v.Bytes + i * slice, length); });
        }
        sums[0] = SumSlice<Prefetch>(v.Bytes, slice);
        for (std::thread& w : workers) w.join();
        for (std::uint64_t s : sums) total += s;
    }
    return total;
}

volatile std::uint64_t Sink;

// The rows the updated corpora miss (see PlantUpdatedRows).
bool MissedByTheUpdate(const std::string& name) {
    return name == "TargetPosition" || name == "Palanquin" || name == "CameraZoom" || name == "Collision";
}

// The doctor for the rows missing from the code; with onlyUpdated, for those
// of them the updated corpora miss.
void Measure(const std::string& name, std::span<const FCodeView> code, std::uint64_t bytes, int repeats,
             bool onlyUpdated = false) {
    std::vector<BytePattern> patterns;
    for (const FHookPattern& row : HookPatterns) patterns.push_back(ParsePattern(row.Text));

    std::vector<FDoctorRow> missing;
    for (std::size_t r = 0; r < patterns.size(); ++r) {
        if (onlyUpdated && !MissedByTheUpdate(HookPatterns[r].Name)) continue;
        if (FindInCode(code, patterns[r]).empty()) {
            missing.push_back({patterns[r], r == 0 ? std::optional<std::size_t>(14) : std::nullopt});
        }
    }
    const FTimes plain = Time(repeats, [&] { Sink = ReadAll<false>(code); });
    const FTimes ahead = Time(repeats, [&] { Sink = ReadAll<true>(code); });
    const FTimes read = plain.Median <= ahead.Median ? plain : ahead;
    // The exact search of every row: one pass, as the plug-in and the check do.
    const FTimes exact = Time(repeats, [&] { Sink = FindAllInCode(code, patterns).size(); });
    std::size_t candidates = 0;
    const FTimes doctor = Time(repeats, [&] {
        candidates = 0;
        for (const FDiagnosis& d : DiagnoseRows(code, missing)) candidates += d.Candidates.size();
    });
    std::printf("corpus=%s bytes=%llu missing_rows=%zu candidates=%zu read_ms=%.2f read_min=%.2f read_max=%.2f "
                "read_kernel=%s exact_ms=%.2f exact_min=%.2f exact_max=%.2f doctor_ms=%.2f doctor_min=%.2f "
                "doctor_max=%.2f exact_per_read=%.2f doctor_per_exact=%.2f doctor_per_read=%.2f exact_threads=%zu "
                "doctor_threads=%u\n",
                name.c_str(), static_cast<unsigned long long>(bytes), missing.size(), candidates, read.Median,
                read.Least, read.Greatest, plain.Median <= ahead.Median ? "plain" : "prefetch", exact.Median,
                exact.Least, exact.Greatest, doctor.Median, doctor.Least, doctor.Greatest, exact.Median / read.Median,
                doctor.Median / exact.Median, doctor.Median / read.Median, RegionSearchSlices,
                std::max(1u, std::thread::hardware_concurrency()));
    std::fflush(stdout);
}

// Every row once, a few pages apart; three as the next build has them:
// TargetPosition with two bytes changed, Palanquin with a 7-byte load added,
// CameraZoom with its push dropped; Collision not at all.
void PlantUpdatedRows(std::vector<std::uint8_t>& bytes) {
    const std::size_t size = bytes.size();
    std::size_t at = size - 16 * 8192;
    for (const FHookPattern& row : HookPatterns) {
        BytePattern p = ParsePattern(row.Text);
        const std::string name = row.Name;
        if (name == "Collision") continue;
        if (name == "TargetPosition") {
            p[1] = 0x11;
            p[20] = 0x02;
        } else if (name == "Palanquin") {
            const BytePattern load = {0x48, 0x8B, 0x05, 0x44, 0x33, 0x22, 0x11};
            p.insert(p.begin() + 15, load.begin(), load.end());
        } else if (name == "CameraZoom") {
            p.erase(p.begin() + 5);
        }
        PlantPattern(bytes, at + 37, p);
        at += 8192;
    }
}

// The largest of a few big libraries of this machine that is not the source
// of the byte-pair table (the largest libLLVM).
std::string LargeElf() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/libclang-14.so.14.0.6", "/usr/lib/x86_64-linux-gnu/libz3.so.4",
                             "/usr/lib/x86_64-linux-gnu/libicuuc.so.72"}) {
        if (std::FILE* f = std::fopen(path, "rb")) {
            std::fclose(f);
            return path;
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::size_t size = mib << 20;
    try {
        FCorpus noise = MakeRandomCorpus(size, 7);
        PlantUpdatedRows(noise.Bytes);
        const FCodeView noiseView{noise.Bytes.data(), noise.Bytes.size(), 0};
        Measure("random" + std::to_string(mib), {&noiseView, 1}, size, repeats);
        noise = {};

        FCorpus wine = MakeWindowsCodeCorpus(size);
        PlantUpdatedRows(wine.Bytes);
        const FCodeView wineView{wine.Bytes.data(), wine.Bytes.size(), 0};
        Measure("wine" + std::to_string(mib), {&wineView, 1}, size, repeats);
        wine = {};
    } catch (const std::exception& e) {
        std::fprintf(stderr, "doctor_bench: %s\n", e.what());
        return 1;
    }
    const std::string elf = LargeElf();
    std::vector<std::uint8_t> file;
    std::string error;
    if (!elf.empty() && ReadGameFile(elf, file, error)) {
        const FImageRead read = ReadExecutableImage(file);
        if (read.Image) {
            const std::vector<FCodeView> code = CodeViews(file, *read.Image);
            std::uint64_t bytes = 0;
            for (const FCodeView& v : code) bytes += v.Size;
            const std::string name = elf.substr(elf.rfind('/') + 1);
            Measure(name, code, bytes, repeats);
            Measure(name, code, bytes, repeats, true);
        }
    }
    return 0;
}
