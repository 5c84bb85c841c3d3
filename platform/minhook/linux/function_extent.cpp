// Where functions and modules lie. Function bounds come from a loaded
// module's .eh_frame_hdr: its sorted table of (initial location, FDE) pairs
// is searched for the FDE covering an address, and each FDE gives its code
// range. A module's image is its loaded segments, as far as they are mapped
// readable now.
#include "platform/minhook/os.h"

#include <link.h>

#include <algorithm>
#include <cstring>

#include "platform/minhook/linux/proc_reader.h"

namespace camrig::mh {
namespace {

// Pointer encodings of the DWARF exception frame format.
constexpr std::uint8_t kEncOmit = 0xFF;
constexpr std::uint8_t kEncDatarelSdata4 = 0x3B;  // what the linker writes for the table

struct FReader {
    const std::uint8_t* At;

    template <class T>
    T Take() {
        T v;
        std::memcpy(&v, At, sizeof v);
        At += sizeof v;
        return v;
    }
    std::uint64_t Uleb() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t b = *At++;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return v;
    }
    // An encoded pointer; `data_base` serves the data-relative form. False for
    // forms this reader does not know.
    bool Pointer(std::uint8_t encoding, std::uintptr_t data_base, std::uintptr_t& out) {
        const auto here = reinterpret_cast<std::uintptr_t>(At);
        std::uint64_t v = 0;
        switch (encoding & 0x0F) {
        case 0x00: v = Take<std::uint64_t>(); break;
        case 0x02: v = Take<std::uint16_t>(); break;
        case 0x03: v = Take<std::uint32_t>(); break;
        case 0x04: v = Take<std::uint64_t>(); break;
        case 0x0A: v = static_cast<std::uint64_t>(static_cast<std::int64_t>(Take<std::int16_t>())); break;
        case 0x0B: v = static_cast<std::uint64_t>(static_cast<std::int64_t>(Take<std::int32_t>())); break;
        case 0x0C: v = Take<std::uint64_t>(); break;
        default: return false;
        }
        switch (encoding & 0x70) {
        case 0x00: break;
        case 0x10: v += here; break;
        case 0x30: v += data_base; break;
        default: return false;
        }
        out = static_cast<std::uintptr_t>(v);
        return true;
    }
};

// The FDE pointer encoding its CIE declares ('R' in the augmentation).
bool FdeEncoding(const std::uint8_t* cie, std::uint8_t& encoding) {
    FReader r{cie};
    const std::uint32_t length = r.Take<std::uint32_t>();
    if (length == 0 || length == 0xFFFFFFFF) return false;
    if (r.Take<std::uint32_t>() != 0) return false;  // a CIE's id
    const std::uint8_t version = r.Take<std::uint8_t>();
    const char* augmentation = reinterpret_cast<const char*>(r.At);
    r.At += std::strlen(augmentation) + 1;
    if (std::strchr(augmentation, 'e')) return false;  // the old "eh" form
    r.Uleb();                                          // code alignment
    r.Uleb();                                          // data alignment (signed, same length)
    if (version == 1) {
        r.Take<std::uint8_t>();
    } else {
        r.Uleb();
    }
    encoding = 0;  // absolute, 8 bytes, when nothing says otherwise
    if (augmentation[0] != 'z') return augmentation[0] == 0;
    r.Uleb();
    for (const char* a = augmentation + 1; *a; ++a) {
        switch (*a) {
        case 'R': encoding = r.Take<std::uint8_t>(); return true;
        case 'L': r.Take<std::uint8_t>(); break;
        case 'P': {
            const std::uint8_t personality = r.Take<std::uint8_t>();
            std::uintptr_t ignored = 0;
            if (!r.Pointer(personality & 0x7F, 0, ignored)) return false;
            break;
        }
        case 'S':
        case 'B': break;
        default: return false;
        }
    }
    return true;
}

// The code range an FDE describes.
bool FdeRange(const std::uint8_t* fde, FCodeRange& out) {
    FReader r{fde};
    const std::uint32_t length = r.Take<std::uint32_t>();
    if (length == 0 || length == 0xFFFFFFFF) return false;
    const std::uint8_t* id_at = r.At;
    const std::uint32_t cie_offset = r.Take<std::uint32_t>();
    if (cie_offset == 0) return false;  // a CIE, not an FDE
    std::uint8_t encoding = 0;
    if (!FdeEncoding(id_at - cie_offset, encoding)) return false;
    std::uintptr_t begin = 0, size = 0;
    if (!r.Pointer(encoding, 0, begin) || !r.Pointer(encoding & 0x0F, 0, size)) return false;
    out = {begin, begin + size};
    return true;
}

struct FSearch {
    std::uintptr_t Address;
    std::size_t Around;
    std::vector<FCodeRange>* Out;
};

struct FTable {
    const std::uint8_t* Header;
    const std::int32_t* Pairs;  // initial location, FDE; both relative to Header
    std::size_t Count;

    std::uintptr_t Location(std::size_t i) const { return reinterpret_cast<std::uintptr_t>(Header) + Pairs[2 * i]; }
    bool Range(std::size_t i, FCodeRange& out) const { return FdeRange(Header + Pairs[2 * i + 1], out); }
};

bool ReadTable(const std::uint8_t* header, FTable& table) {
    FReader r{header};
    const std::uint8_t version = r.Take<std::uint8_t>();
    const std::uint8_t frame_encoding = r.Take<std::uint8_t>();
    const std::uint8_t count_encoding = r.Take<std::uint8_t>();
    const std::uint8_t table_encoding = r.Take<std::uint8_t>();
    if (version != 1 || table_encoding != kEncDatarelSdata4 || count_encoding == kEncOmit) return false;
    const auto base = reinterpret_cast<std::uintptr_t>(header);
    std::uintptr_t ignored = 0, count = 0;
    if (frame_encoding != kEncOmit && !r.Pointer(frame_encoding, base, ignored)) return false;
    if (!r.Pointer(count_encoding, base, count)) return false;
    table = {header, reinterpret_cast<const std::int32_t*>(r.At), count};
    return true;
}

void Collect(const FTable& table, const FSearch& search) {
    // The last entry starting at or before the address.
    std::size_t lo = 0, hi = table.Count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (table.Location(mid) <= search.Address) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) return;
    const std::size_t own = lo - 1;
    FCodeRange function;
    if (!table.Range(own, function) || search.Address >= function.End) return;
    search.Out->push_back(function);
    const std::uintptr_t reach_lo = function.Begin > search.Around ? function.Begin - search.Around : 0;
    const std::uintptr_t reach_hi = function.End + search.Around;
    FCodeRange r;
    for (std::size_t i = own; i-- > 0;) {
        if (!table.Range(i, r)) continue;
        if (r.End <= reach_lo && table.Location(i) < reach_lo) break;
        search.Out->push_back(r);
    }
    for (std::size_t i = own + 1; i < table.Count && table.Location(i) < reach_hi; ++i) {
        if (table.Range(i, r)) search.Out->push_back(r);
    }
}

int VisitModule(dl_phdr_info* info, std::size_t, void* data) {
    const auto& search = *static_cast<const FSearch*>(data);
    const ElfW(Phdr)* frame_header = nullptr;
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && search.Address >= begin && search.Address < begin + ph.p_memsz) holds = true;
        if (ph.p_type == PT_GNU_EH_FRAME) frame_header = &ph;
    }
    if (!holds) return 0;
    FTable table;
    if (frame_header &&
        ReadTable(reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + frame_header->p_vaddr), table)) {
        Collect(table, search);
    }
    return 1;  // the module holding the address: stop here either way
}

}  // namespace

std::vector<FCodeRange> FunctionExtents(std::uintptr_t address, std::size_t around) {
    std::vector<FCodeRange> out;
    FSearch search{address, around, &out};
    dl_iterate_phdr(VisitModule, &search);
    return out;
}

}  // namespace camrig::mh

namespace camrig::mh {
namespace {

struct FImageSearch {
    std::uintptr_t Address;
    FModuleImage* Out;
};

int VisitImage(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<FImageSearch*>(data);
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && search.Address >= begin && search.Address < begin + ph.p_memsz) holds = true;
    }
    if (!holds) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_R)) continue;
        const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        (ph.p_flags & PF_X ? search.Out->Code : search.Out->Data).push_back({begin, begin + ph.p_memsz});
    }
    return 1;
}

// Cuts each span to the readable mappings: protections change at run time
// (a page of this very engine's patches, a guard someone set).
std::vector<FCodeRange> Readable(const std::vector<FCodeRange>& spans, const std::vector<FCodeRange>& readable) {
    std::vector<FCodeRange> out;
    for (const FCodeRange& s : spans) {
        for (const FCodeRange& r : readable) {
            const std::uintptr_t b = std::max(s.Begin, r.Begin);
            const std::uintptr_t e = std::min(s.End, r.End);
            if (b < e) out.push_back({b, e});
        }
    }
    return out;
}

}  // namespace

bool ModuleImageAt(std::uintptr_t address, FModuleImage& out) {
    out = {};
    FImageSearch search{address, &out};
    if (dl_iterate_phdr(VisitImage, &search) != 1) return false;
    std::vector<FCodeRange> readable;
    std::vector<char> buffer(64 * 1024);
    ForEachMapping(buffer.data(), buffer.size(), [&](const FMapsLine& m) {
        if (!m.Read) return;
        if (!readable.empty() && readable.back().End == m.Begin) {
            readable.back().End = m.End;
        } else {
            readable.push_back({m.Begin, m.End});
        }
    });
    out.Code = Readable(out.Code, readable);
    out.Data = Readable(out.Data, readable);
    return true;
}

}  // namespace camrig::mh
