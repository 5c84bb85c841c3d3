// Any bytes as a game's executable: the PE and ELF readers either refuse
// with a reason or give code sections that lie inside the file, in order and
// apart; the whole build check (search, doctor, both outputs) then runs on
// them without reading outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/camrig-check/check_output.h"
#include "tools/camrig-check/executable/executable_image.h"
#include "tools/camrig-check/game_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so a read past its end is caught.
    const std::vector<std::uint8_t> file(data, data + size);
    const FImageRead read = ReadExecutableImage(file);
    if (!read.Image) {
        if (read.Error.empty()) std::abort();  // refused without a reason
        return 0;
    }
    std::uint64_t end = 0;
    for (const FCodeSection& s : read.Image->CodeSections) {
        if (s.Size == 0 || s.FileOffset > size || s.Size > size - s.FileOffset) std::abort();
        if (s.Rva < end) std::abort();  // out of order or overlapping
        end = s.Rva + s.Size;
    }
    const FGameCheck check = CheckGame("fuzz", file, *read.Image, {});
    if (check.Rows.empty() || GameCheckText(check).empty() || GameCheckJson(check).empty()) std::abort();
    return 0;
}
