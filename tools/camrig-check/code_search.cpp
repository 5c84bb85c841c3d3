/*
 * Searches an executable's code as it lies in the file and reports matches as RVAs. CodeViews
 * pairs each section's bytes with its RVA; the searches then turn a match pointer into an RVA by
 * taking its offset within the view and adding the view's Rva. The views only point into the
 * file's bytes, so those must outlive them.
 */
#include "tools/camrig-check/code_search.h"

#include <cstring>

#include "hooks/multi_search.h"
#include "hooks/region_search.h"

std::vector<FCodeView> CodeViews(FileBytes file, const FExecutableImage& image) {
    std::vector<FCodeView> views;
    for (const FCodeSection& s : image.CodeSections) views.push_back({file.data() + s.FileOffset, s.Size, s.Rva});
    return views;
}

std::vector<std::uint64_t> FindInCode(std::span<const FCodeView> code, const BytePattern& pattern) {
    std::vector<std::uint64_t> rvas;
    if (pattern.empty()) return rvas;
    for (const FCodeView& view : code) {
        for (const std::uint8_t* match : SearchRegion(view.Bytes, view.Size, pattern)) {
            rvas.push_back(view.Rva + static_cast<std::uint64_t>(match - view.Bytes));
        }
    }
    return rvas;
}

std::vector<std::vector<std::uint64_t>> FindAllInCode(std::span<const FCodeView> code,
                                                      const std::vector<BytePattern>& patterns) {
    std::vector<std::vector<std::uint64_t>> rvas(patterns.size());
    const FMultiSearch search = CompileMultiSearch(patterns);
    for (const FCodeView& view : code) {
        const FRowMatches matches = SearchRegionMulti(search, view.Bytes, view.Size);
        for (std::size_t row = 0; row < matches.size() && row < rvas.size(); ++row)
            for (const std::uint8_t* match : matches[row])
                rvas[row].push_back(view.Rva + static_cast<std::uint64_t>(match - view.Bytes));
    }
    return rvas;
}

std::optional<std::uint64_t> DecodeCallAt(std::span<const FCodeView> code, std::uint64_t rva, std::size_t callElement) {
    for (const FCodeView& view : code) {
        if (rva < view.Rva || rva - view.Rva > view.Size) continue;
        const std::uint64_t at = rva - view.Rva + callElement;
        // Testing at > Size first keeps the unsigned subtraction from wrapping; a call cut off by
        // the section's end gives nothing.
        if (at > view.Size || view.Size - at < 5) return std::nullopt;
        std::int32_t displacement = 0;
        std::memcpy(&displacement, view.Bytes + at + 1, sizeof displacement);
        // Relative to the next instruction: rva 0x1000, callElement 3 and displacement 0x20 give
        // 0x1028. Sign extension lets a negative displacement lead backwards.
        return rva + callElement + 5 + static_cast<std::uint64_t>(static_cast<std::int64_t>(displacement));
    }
    return std::nullopt;
}
