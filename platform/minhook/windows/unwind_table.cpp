// Unwind data for the engine's code memory. A trampoline runs the first
// instructions of its target, often the pushes and the stack allocation of
// its prologue: a stack walk that meets a thread there (an exception, a crash
// reporter, a profiler) must know what they did to the stack. Each
// allocation of code memory gets a function table over it, answered by a
// callback from records in the page after the code; each trampoline gets an
// entry whose unwind codes are the target's, placed at the offsets of the
// copies, and the relay after it none (a jump that leaves the stack alone is
// what the walkers take code without an entry to be).
#include "platform/minhook/os.h"

#include <atomic>
#include <cstring>

#include "platform/minhook/windows/layer.h"
#include "platform/minhook/windows/nt_api.h"

namespace camrig::mh {
namespace {

// Records of one piece of copied code; UnwindData points into Info.
struct alignas(16) FCodeUnwind {
    RUNTIME_FUNCTION Entry;
    volatile LONG Described;
    std::uint8_t Info[240];
};
constexpr std::size_t kEntriesPerTable = kPageSize / sizeof(FCodeUnwind);
static_assert(sizeof(FCodeUnwind) == 256);

struct FTable {
    std::uintptr_t Base = 0;  // the code memory; its records lie at Base + Size
    std::size_t Size = 0;
    FCodeUnwind* Records = nullptr;
};
// Fixed storage: a trampoline may be described while threads are held.
constexpr std::size_t kMaxTables = 4096;
FTable g_tables[kMaxTables];

PRUNTIME_FUNCTION CALLBACK LookUp(DWORD64 pc, PVOID context) {
    const auto* table = static_cast<const FTable*>(context);
    FCodeUnwind* records = table->Records;
    if (!records) return nullptr;
    const DWORD rva = static_cast<DWORD>(pc - table->Base);
    for (std::size_t i = 0; i < kEntriesPerTable; ++i) {
        FCodeUnwind& r = records[i];
        if (r.Described && rva >= r.Entry.BeginAddress && rva < r.Entry.EndAddress) return &r.Entry;
    }
    return nullptr;
}

FTable* TableOf(std::uintptr_t code) {
    for (FTable& t : g_tables) {
        if (t.Records && code >= t.Base && code < t.Base + t.Size) return &t;
    }
    return nullptr;
}

// Unwind-code slots an operation takes (the x64 exception data format).
int Slots(unsigned op, unsigned info) {
    switch (op) {
    case 1:  // alloc large
        return info == 0 ? 2 : 3;
    case 4:  // save nonvolatile
    case 8:  // save xmm128
        return 2;
    case 5:  // save nonvolatile, far
    case 9:  // save xmm128, far
        return 3;
    case 0:   // push nonvolatile
    case 2:   // alloc small
    case 3:   // set frame pointer
    case 10:  // push machine frame
        return 1;
    default:
        return 0;  // unknown here: the code is not described
    }
}

constexpr std::uint8_t kChainInfo = 4;  // flag: a parent entry follows the codes

// The codes of the target's function that apply at each copied instruction,
// with their offsets moved onto the copy. A code of the function's own
// prologue applies from the copy of the instruction after the one it
// describes; one done before the target, or in a parent of a chained entry,
// from the copy's start; one beyond the copied instructions never.
// Every offset inside the copy counts as prologue, so the walker applies
// exactly the codes up to where the thread stands. False when the function's
// data takes a form not followed here; the copy then stays undescribed.
bool BuildInfo(const FCopiedCode& copy, std::uint8_t (&out)[240]) {
    DWORD64 image = 0;
    const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(static_cast<DWORD64>(copy.Target), &image, nullptr);
    if (!function) return false;
    const std::uintptr_t begin = static_cast<std::uintptr_t>(image) + function->BeginAddress;
    if (copy.Target < begin || copy.Count == 0) return false;
    const std::uintptr_t into = copy.Target - begin;
    std::size_t codes = 0;
    const std::size_t capacity = (sizeof out - 4) / 2;
    std::uint8_t frame = 0;
    for (int level = 0; level < 32; ++level) {
        const auto* info = reinterpret_cast<const std::uint8_t*>(image + function->UnwindData);
        const unsigned version = info[0] & 7, flags = info[0] >> 3, count = info[2];
        if (version != 1 && version != 2) return false;
        if (!frame) frame = info[3];
        for (unsigned i = 0; i < count;) {
            const std::uint8_t offset = info[4 + 2 * i];
            const unsigned op = info[5 + 2 * i] & 15, op_info = info[5 + 2 * i] >> 4;
            const int slots = Slots(op, op_info);
            if (slots == 0 || i + slots > count || codes + slots > capacity) return false;
            bool keep = true;
            std::uint8_t moved = 0;
            if (level == 0 && offset > into) {
                const std::uintptr_t relative = offset - into;
                keep = relative <= copy.Old[copy.Count];
                bool found = !keep;
                for (std::size_t k = 1; keep && k <= copy.Count; ++k) {
                    if (copy.Old[k] == relative) {
                        moved = copy.New[k];
                        found = true;
                    }
                }
                if (!found) return false;
            }
            if (keep) {
                out[4 + 2 * codes] = moved;
                std::memcpy(out + 5 + 2 * codes, info + 5 + 2 * i, 2 * slots - 1);
                codes += slots;
            }
            i += slots;
        }
        if (!(flags & kChainInfo)) break;
        function = reinterpret_cast<const RUNTIME_FUNCTION*>(info + 4 + 2 * ((count + 1) & ~1u));
    }
    out[0] = 1;  // version 1, no handler: a prologue has none to run
    out[1] = static_cast<std::uint8_t>(copy.Size < 255 ? copy.Size : 255);
    out[2] = static_cast<std::uint8_t>(codes);
    out[3] = frame;
    return true;
}

}  // namespace

void win::RegisterCodeMemory(void* base, std::size_t size) {
    for (FTable& t : g_tables) {
        if (t.Records) continue;
        const auto at = reinterpret_cast<std::uintptr_t>(base);
        auto* records = reinterpret_cast<FCodeUnwind*>(at + size);
        std::memset(static_cast<void*>(records), 0, kPageSize);
        // The low bits of the identifier mark a callback table.
        if (!RtlInstallFunctionTableCallback(static_cast<DWORD64>(at) | 3, static_cast<DWORD64>(at),
                                             static_cast<DWORD>(size), LookUp, &t, nullptr)) {
            return;
        }
        t.Base = at;
        t.Size = size;
        t.Records = records;
        return;
    }
}

void win::UnregisterCodeMemory(void* base) {
    for (FTable& t : g_tables) {
        if (t.Records && t.Base == reinterpret_cast<std::uintptr_t>(base)) {
            RtlDeleteFunctionTable(reinterpret_cast<PRUNTIME_FUNCTION>(static_cast<DWORD64>(t.Base) | 3));
            t = {};
        }
    }
}

void DescribeCopiedCode(const FCopiedCode& copy) {
    FTable* table = TableOf(copy.Code);
    if (!table) return;
    const auto rva = static_cast<DWORD>(copy.Code - table->Base);
    // The slot's record from its code before, else a free one.
    FCodeUnwind* record = nullptr;
    for (std::size_t i = 0; i < kEntriesPerTable && !record; ++i) {
        FCodeUnwind& r = table->Records[i];
        if (r.Entry.EndAddress != 0 && r.Entry.BeginAddress == rva) record = &r;
    }
    for (std::size_t i = 0; i < kEntriesPerTable && !record; ++i) {
        if (table->Records[i].Entry.EndAddress == 0) record = &table->Records[i];
    }
    if (!record) return;
    // Withdrawn while rewritten: the old entry told of the slot's last code.
    record->Described = 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::uint8_t info[240] = {};
    if (!BuildInfo(copy, info)) {
        record->Entry = {};
        return;
    }
    std::memcpy(record->Info, info, sizeof info);
    record->Entry.BeginAddress = rva;
    record->Entry.EndAddress = rva + static_cast<DWORD>(copy.Size);
    record->Entry.UnwindData = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(record->Info) - table->Base);
    // A walker in another thread sees the whole entry or none of it.
    std::atomic_thread_fence(std::memory_order_release);
    record->Described = 1;
}

}  // namespace camrig::mh
