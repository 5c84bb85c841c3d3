/*
 * Loads a PE file whole, checks its headers, then walks the section table and joins the executable
 * sections' raw bytes, fetching header fields through a bounds-checked copy.
 */
#include "bench/pe_sections.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr std::uint16_t MachineAmd64 = 0x8664;
constexpr std::uint32_t SectionExecutes = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr std::size_t SectionHeaderSize = 40;

// Subtracting from the size keeps a huge offset from wrapping past the check; in a 64-byte file a
// 4-byte read succeeds at 60 and fails at 61.
template <class T>
bool ReadAt(const std::vector<std::uint8_t>& file, std::size_t at, T& out) {
    if (at > file.size() || file.size() - at < sizeof(T)) return false;
    std::memcpy(&out, file.data() + at, sizeof(T));
    return true;
}

}  // namespace

std::vector<std::uint8_t> ReadPeCode(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> code;
    std::uint32_t peAt = 0, signature = 0;
    std::uint16_t machine = 0, sections = 0, optionalSize = 0;
    // Order matters: peAt must be read before the fields located from it. An unopened file yields
    // no bytes and stops at the size test.
    if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z' || !ReadAt(file, 0x3C, peAt) ||
        !ReadAt(file, peAt, signature) || signature != 0x00004550 || !ReadAt(file, peAt + 4, machine) ||
        machine != MachineAmd64 || !ReadAt(file, peAt + 6, sections) || !ReadAt(file, peAt + 20, optionalSize))
        return code;
    // 4 signature bytes and a 20-byte file header precede the optional header: 128 + 24 + 240 puts
    // the table at 392.
    const std::size_t table = std::size_t{peAt} + 24 + optionalSize;
    for (std::size_t i = 0; i < sections; ++i) {
        const std::size_t header = table + i * SectionHeaderSize;
        std::uint32_t virtualSize = 0, rawSize = 0, rawAt = 0, flags = 0;
        // A truncated table ends the walk but keeps the code already gathered.
        if (!ReadAt(file, header + 8, virtualSize) || !ReadAt(file, header + 16, rawSize) ||
            !ReadAt(file, header + 20, rawAt) || !ReadAt(file, header + 36, flags))
            break;
        if ((flags & SectionExecutes) == 0 || rawAt >= file.size()) continue;
        // The raw data is padded to the file alignment; the section's own size ends the code.
        std::size_t size = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
        // The earlier rawAt test keeps this subtraction from wrapping.
        size = std::min<std::size_t>(size, file.size() - rawAt);
        code.insert(code.end(), file.begin() + rawAt, file.begin() + rawAt + size);
    }
    return code;
}
