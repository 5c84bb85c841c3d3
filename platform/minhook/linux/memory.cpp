// Linux side of the hook engine's memory: the address space as
// /proc/self/maps shows it, pages mapped near an address with mmap, page
// protection with mprotect, and code written over live pages. It lives apart
// from the thread hold (hold*.cpp), whose code runs in signal handlers and
// while other threads are stopped: everything here may allocate, except
// Protect and WriteCodeBatch, which are called while threads are held and so
// make raw system calls only.
#include "platform/minhook/os.h"

#include <algorithm>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include "platform/minhook/linux/proc_reader.h"

namespace camrig::mh {
namespace {

int ToNative(unsigned prot) {
    int p = PROT_NONE;
    if (prot & PROT_R) p |= PROT_READ;
    if (prot & PROT_W) p |= PROT_WRITE;
    if (prot & PROT_X) p |= PROT_EXEC;
    return p;
}

struct FMapping {
    std::uintptr_t Begin;
    std::uintptr_t End;
    unsigned Prot;
    bool Shared;
};

// One pass over /proc/self/maps in large reads: a process with many threads
// has a line per stack, and this runs a few times per hook.
std::vector<FMapping> ReadMappings() {
    std::vector<FMapping> maps;
    std::vector<char> buffer(64 * 1024);
    ForEachMapping(buffer.data(), buffer.size(), [&](const FMapsLine& m) {
        unsigned prot = 0;
        if (m.Read) prot |= PROT_R;
        if (m.Write) prot |= PROT_W;
        if (m.Exec) prot |= PROT_X;
        maps.push_back({m.Begin, m.End, prot, m.Shared});
    });
    return maps;
}

// mprotect, made as a raw system call: it runs while threads are held.
bool RawProtect(std::uintptr_t page, std::size_t size, int native) {
    return RawSyscall(SYS_mprotect, static_cast<long>(page), static_cast<long>(size), native) == 0;
}

}  // namespace

bool QueryRegion(std::uintptr_t address, FRegion& out) {
    for (const FMapping& m : ReadMappings()) {
        if (address >= m.Begin && address < m.End) {
            out = {m.Begin, m.End, m.Prot, m.Shared};
            return true;
        }
    }
    return false;
}

void* AllocateNear(std::uintptr_t lo, std::uintptr_t hi, std::size_t size) {
    size = (size + kPageSize - 1) & ~(kPageSize - 1);
    if (hi < lo || hi - lo < size) return nullptr;
    const std::uintptr_t center = lo + (hi - lo) / 2;
    std::vector<FMapping> maps = ReadMappings();
    // Free gaps between mappings, inside the user address space.
    struct FGap {
        std::uintptr_t Begin, End;
    };
    std::vector<FGap> gaps;
    std::uintptr_t cursor = 0x10000;  // below this the kernel refuses mappings
    const std::uintptr_t top = 0x7FFFFFFFF000ULL;
    for (const FMapping& m : maps) {
        if (m.Begin > cursor) gaps.push_back({cursor, m.Begin});
        cursor = std::max(cursor, m.End);
    }
    if (cursor < top) gaps.push_back({cursor, top});

    struct FCandidate {
        std::uintptr_t Address;
        std::uintptr_t Distance;
    };
    std::vector<FCandidate> candidates;
    for (const FGap& g : gaps) {
        const std::uintptr_t b = std::max(g.Begin, (lo + kPageSize - 1) & ~(kPageSize - 1));
        const std::uintptr_t e = std::min(g.End, hi & ~(kPageSize - 1));
        if (e <= b || e - b < size) continue;
        // The end of the gap nearest the centre of the window.
        const std::uintptr_t address = (b >= center) ? b : (e - size >= center ? center & ~(kPageSize - 1) : e - size);
        const std::uintptr_t distance = address > center ? address - center : center - address;
        candidates.push_back({address, distance});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const FCandidate& a, const FCandidate& b) { return a.Distance < b.Distance; });
    for (const FCandidate& c : candidates) {
        void* p = mmap(reinterpret_cast<void*>(c.Address), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) continue;
        // Kernels without MAP_FIXED_NOREPLACE take the address as a mere hint.
        const auto got = reinterpret_cast<std::uintptr_t>(p);
        if (got >= lo && got + size - 1 <= hi) return p;
        munmap(p, size);
    }
    return nullptr;
}

void FreePages(void* address, std::size_t size) {
    if (address) munmap(address, size);
}

bool Protect(std::uintptr_t address, std::size_t size, unsigned prot) {
    const std::uintptr_t begin = address & ~(kPageSize - 1);
    const std::uintptr_t end = (address + size + kPageSize - 1) & ~(kPageSize - 1);
    return RawProtect(begin, end - begin, ToNative(prot));
}

bool QueryPatchPages(const FCodeRange* patches, std::size_t count, FPatchPages* out) {
    // A process with many threads maps a stack each: one reading serves all.
    const std::vector<FMapping> maps = ReadMappings();
    for (std::size_t i = 0; i < count; ++i) {
        FPatchPages& pages = out[i];
        pages = {};
        const std::uintptr_t first = patches[i].Begin & ~(kPageSize - 1);
        const std::uintptr_t last = (patches[i].End - 1) & ~(kPageSize - 1);
        if (patches[i].End <= patches[i].Begin || last - first > kPageSize) return false;
        for (std::uintptr_t page = first; page <= last; page += kPageSize) {
            // The mappings come in address order.
            const auto it = std::upper_bound(maps.begin(), maps.end(), page,
                                             [](std::uintptr_t a, const FMapping& m) { return a < m.End; });
            if (it == maps.end() || page < it->Begin) return false;
            pages.Page[pages.Count] = page;
            pages.Prot[pages.Count] = it->Prot;
            ++pages.Count;
        }
    }
    return true;
}

namespace {

// Writable and still executable while the bytes change: the page may hold the
// very code doing the write, or the handler the held threads sit in.
bool Unlock(std::uintptr_t page, unsigned prot) {
    if (RawProtect(page, kPageSize, ToNative(prot | PROT_W | PROT_X))) return true;
    // Some systems refuse writable+executable; plain writable still works when
    // neither this code nor the handler lives on the page.
    return RawProtect(page, kPageSize, ToNative((prot | PROT_W) & ~PROT_X));
}

bool Relock(std::uintptr_t page, unsigned prot) {
    return RawProtect(page, kPageSize, ToNative(prot));
}

// The pages of a batch, each once, in the order the writes name them: a
// protection change costs every processor the process runs on a TLB flush,
// and the patches of one module often share pages. Found by a scan rather
// than a set, since nothing may allocate while threads are held.
bool NamedEarlier(const FCodeWrite* writes, std::size_t write, int slot) {
    const std::uintptr_t page = writes[write].Pages.Page[slot];
    for (std::size_t w = 0; w <= write; ++w) {
        const int slots = w == write ? slot : writes[w].Pages.Count;
        for (int s = 0; s < slots; ++s) {
            if (writes[w].Pages.Page[s] == page) return true;
        }
    }
    return false;
}

constexpr std::size_t kAllPages = ~std::size_t{0};

// Calls f(page, prot) for the first `limit` distinct pages, stopping at the
// first call that fails; how many calls succeeded.
template <class F>
std::size_t ForEachPage(const FCodeWrite* writes, std::size_t count, std::size_t limit, F f) {
    std::size_t done = 0;
    for (std::size_t w = 0; w < count; ++w) {
        for (int s = 0; s < writes[w].Pages.Count && done < limit; ++s) {
            if (NamedEarlier(writes, w, s)) continue;
            if (!f(writes[w].Pages.Page[s], writes[w].Pages.Prot[s])) return done;
            ++done;
        }
    }
    return done;
}

// Puts back the recorded protection of the first n distinct pages; false if
// any could not be.
bool RelockFirst(const FCodeWrite* writes, std::size_t count, std::size_t n) {
    bool ok = true;
    ForEachPage(writes, count, n, [&](std::uintptr_t page, unsigned prot) {
        ok = Relock(page, prot) && ok;
        return true;
    });
    return ok;
}

std::size_t UnlockAll(const FCodeWrite* writes, std::size_t count) {
    return ForEachPage(writes, count, kAllPages, Unlock);
}

}  // namespace

bool WriteCodeBatch(FCodeWrite* writes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (writes[i].Size > kMaxCodeWrite || writes[i].Pages.Count < 1 || writes[i].Pages.Count > 2) return false;
    }
    const std::size_t pages = ForEachPage(writes, count, kAllPages, [](std::uintptr_t, unsigned) { return true; });
    if (const std::size_t unlocked = UnlockAll(writes, count); unlocked < pages) {
        RelockFirst(writes, count, unlocked);
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        FCodeWrite& w = writes[i];
        CopyBytes(w.Saved, w.Address, w.Size);
        CopyBytes(w.Address, w.Bytes, w.Size);
        FlushInstructionCache(w.Address, w.Size);
    }
    if (RelockFirst(writes, count, pages)) return true;
    // A protection could not be put back: take every write back rather than
    // leave new bytes behind a protection nobody asked for. Pages relocked
    // meanwhile are no longer writable, so all are unlocked again first.
    const std::size_t unlocked = UnlockAll(writes, count);
    if (unlocked == pages) {
        for (std::size_t i = count; i-- > 0;) {
            CopyBytes(writes[i].Address, writes[i].Saved, writes[i].Size);
            FlushInstructionCache(writes[i].Address, writes[i].Size);
        }
    }
    RelockFirst(writes, count, unlocked);
    return false;
}

// x86 keeps instruction fetch coherent with stores; the serialising return
// from the hold's signal handler covers the other threads.
void FlushInstructionCache(const void*, std::size_t) {}

void AroundFork(void (*before)(), void (*after)()) { pthread_atfork(before, after, after); }

}  // namespace camrig::mh
