/*
 * Looks for code that would land in the middle of a patch and returns the reason, or null. The
 * search is a worklist: the main loop decodes each known range, Look and LookAbsolute judge its
 * instructions, and Follow appends the ranges that jumps lead to, which the same loop reaches
 * later. The first reason found ends it.
 */
#include "platform/minhook/core/branch_search.h"

#include <algorithm>
#include <cstring>

#include "platform/minhook/core/x86_decode.h"

namespace camrig::mh {
namespace {

// Tables longer than this are not read on: no compiler makes one.
constexpr std::size_t kMaxTableEntries = 1 << 16;

// The whole of [address, address + size) must lie in one range; a read that runs from one range
// into the next gets null.
const FCodeRange* SpanOf(const std::vector<FCodeRange>& spans, std::uintptr_t address, std::size_t size = 1) {
    for (const FCodeRange& r : spans) {
        if (address >= r.Begin && address + size <= r.End) return &r;
    }
    return nullptr;
}

bool Readable(const FModuleImage& image, std::uintptr_t address, std::size_t size) {
    return SpanOf(image.Data, address, size) || SpanOf(image.Code, address, size);
}

struct FSearch {
    const FModuleImage& Image;
    FPatchWindow Window;
    std::vector<FCodeRange> Known;
    std::size_t Followed = 0;

    // Both ends are left out: with Start 0x1000 and Patched 5, 0x1001 to 0x1004 are inside, 0x1000
    // and 0x1005 are not.
    bool Inside(std::uintptr_t destination) const {
        return destination > Window.Start && destination < Window.Start + Window.Patched;
    }
    bool InCode(std::uintptr_t destination) const { return SpanOf(Image.Code, destination) != nullptr; }

    // Entries of `width` bytes from table on, each an address (0) or an
    // offset from the table, read as long as they land in the module's code.
    bool TableReaches(std::uintptr_t table, std::size_t width) const {
        // The table's length is not known, so the first entry that is unreadable or points outside
        // the code is taken as its end.
        for (std::size_t k = 0; k < kMaxTableEntries; ++k) {
            const std::uintptr_t at = table + k * width;
            if (!Readable(Image, at, width)) return false;
            std::uintptr_t destination;
            if (width == 4) {
                std::int32_t offset;
                std::memcpy(&offset, reinterpret_cast<const void*>(at), 4);
                // Sign extension lets an entry point below its table: table 0x5000 with offset
                // -0x3FFE gives 0x1002.
                destination = table + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(offset));
            } else {
                std::memcpy(&destination, reinterpret_cast<const void*>(at), 8);
            }
            if (Inside(destination)) return true;
            if (!InCode(destination)) return false;
        }
        return false;
    }

    // The unwind range a far jump lands in, searched later.
    void Follow(std::uintptr_t destination) {
        // Known is both the queue and the record of what was queued, so jumps that form a loop do
        // not add the same code again.
        if (Followed == kMaxFollowedRanges || !InCode(destination) || SpanOf(Known, destination)) return;
        const std::vector<FCodeRange> extents = FunctionExtents(destination, 0);
        if (extents.empty()) return;
        const FCodeRange* code = SpanOf(Image.Code, destination);
        // Cut to the code range that holds the destination, so the main loop decodes nothing
        // outside it.
        const FCodeRange range{std::max(extents[0].Begin, code->Begin), std::min(extents[0].End, code->End)};
        if (range.Begin >= range.End) return;
        Known.push_back(range);
        ++Followed;
    }

    // Why the instruction at `at` refuses the target, or null.
    const char* Look(std::uintptr_t at, const FDecoded& d, bool followed_range) {
        const ZydisDecodedInstruction& in = d.Instruction;
        const char* why = nullptr;
        ForEachRelative(d, at, [&](std::uintptr_t absolute, bool memory) {
            if (why) return;
            if (followed_range && Inside(absolute)) {
                why = "code the function jumps to (a cold part) branches back into the patched bytes";
            } else if (memory && in.mnemonic == ZYDIS_MNEMONIC_LEA && TableReaches(absolute, 4)) {
                why = "a jump table of the function has a case inside the patched bytes";
            } else if (!memory && !IsCall(in)) {
                // Jumps only, conditional ones included; a called function is not treated as part
                // of this one.
                Follow(absolute);
            }
        });
        return why;
    }

    // jmp [disp32 + index * 8]: a table of addresses.
    const char* LookAbsolute(const FDecoded& d) const {
        const ZydisDecodedInstruction& in = d.Instruction;
        if (in.meta.category != ZYDIS_CATEGORY_UNCOND_BR || in.operand_count == 0) return nullptr;
        const ZydisDecodedOperand& op = d.Operands[0];
        if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.base != ZYDIS_REGISTER_NONE || op.mem.scale != 8 ||
            !op.mem.disp.has_displacement) {
            return nullptr;
        }
        // With no base register, the sign-extended 32-bit displacement is itself the table's
        // address.
        const auto table = static_cast<std::uintptr_t>(op.mem.disp.value);
        return TableReaches(table, 8) ? "a jump table of the function has a case inside the patched bytes" : nullptr;
    }
};

}  // namespace

const char* FindFarBranchesInto(const FModuleImage& image, const std::vector<FCodeRange>& sources,
                                const FPatchWindow& window) {
    FSearch search{image, window, sources};
    // Goes by index and copies each range out, because Look may append to Known and move its
    // storage.
    for (std::size_t i = 0; i < search.Known.size(); ++i) {
        const FCodeRange range = search.Known[i];
        // The sources come first in Known, so a later index means a followed range, whose direct
        // branches still have to be checked.
        const bool followed = i >= sources.size();
        const char* why = nullptr;
        for (std::uintptr_t at = range.Begin; at < range.End && !why;) {
            FDecoded d;
            if (!Decode(reinterpret_cast<const std::uint8_t*>(at), range.End - at, d)) {
                // Bytes that do not decode are stepped over one at a time until an instruction is
                // found again.
                ++at;
                continue;
            }
            if (d.Instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) {
                why = search.Look(at, d, followed);
            } else {
                why = search.LookAbsolute(d);
            }
            at += d.Instruction.length;
        }
        if (why) return why;
    }
    return nullptr;
}

}  // namespace camrig::mh
