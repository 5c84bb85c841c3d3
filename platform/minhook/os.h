// What the hook engine needs from the operating system: memory near an
// address, page protection, holding the other threads while code changes,
// and instruction cache upkeep. Implemented per system in os_<system>*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camrig::mh {

enum EProt : unsigned {
    PROT_NONE_ = 0,
    PROT_R = 1,
    PROT_W = 2,
    PROT_X = 4,
};

struct FRegion {
    std::uintptr_t Begin = 0;
    std::uintptr_t End = 0;
    unsigned Prot = 0;  // EProt bits
    bool Shared = false;  // a shared mapping: a write reaches the file or other processes
};

inline constexpr std::size_t kPageSize = 4096;

// The committed mapping that holds address; false when nothing is mapped there.
bool QueryRegion(std::uintptr_t address, FRegion& out);

// Maps size bytes of read/write memory lying wholly within [lo, hi];
// null when no free gap in that window can be had.
void* AllocateNear(std::uintptr_t lo, std::uintptr_t hi, std::size_t size);
void FreePages(void* address, std::size_t size);

// Sets the protection of the pages covering [address, address + size).
bool Protect(std::uintptr_t address, std::size_t size, unsigned prot);

// A patch never spans more than two pages.
struct FPatchPages {
    std::uintptr_t Page[2] = {0, 0};
    unsigned Prot[2] = {0, 0};
    int Count = 0;
};

// Bytes that are about to be rewritten.
struct FCodeRange {
    std::uintptr_t Begin;
    std::uintptr_t End;
};

// Looks up the current protection of the pages under each patch, out[i] for
// patches[i]. Done before a hold: reading the mappings allocates, and the
// whole batch is answered from one reading.
bool QueryPatchPages(const FCodeRange* patches, std::size_t count, FPatchPages* out);

inline constexpr std::size_t kMaxCodeWrite = 32;

// One rewrite of a batch: new bytes for a patch and the pages under it.
struct FCodeWrite {
    std::uint8_t* Address = nullptr;
    const std::uint8_t* Bytes = nullptr;
    std::size_t Size = 0;  // at most kMaxCodeWrite
    FPatchPages Pages;
    std::uint8_t Saved[kMaxCodeWrite] = {};  // the bytes replaced, kept for a take-back
};

// Writes every rewrite of the batch and puts each page's protection back as
// recorded, or writes none of them. Makes no allocation, so it is usable
// while threads are held. False if a page cannot be made writable, a rewrite
// is too long or a protection cannot be restored; the old bytes are back in
// place then.
bool WriteCodeBatch(FCodeWrite* writes, std::size_t count);

void FlushInstructionCache(const void* address, std::size_t size);

// Has before() run in the forking thread right before a fork, and after() in
// parent and child right after it. Where processes do not fork, a no-op.
void AroundFork(void (*before)(), void (*after)());

// A held thread whose instruction pointer equals From resumes at To.
struct FIpFixup {
    std::uintptr_t From;
    std::uintptr_t To;
};

// Thread hold. Only one caller at a time (the engine serialises its API).
//
// On Linux a hold sends every other thread a real-time signal whose handler
// parks it; on Windows the threads are suspended. What a hold does to the
// other threads is listed in minhook.h.
bool InstallThreadHold();
void RemoveThreadHold();
// Stops every other thread of the process at a known point before the
// given bytes change. False if a thread could not be held, in which case
// nobody is, and LastHoldFailure() says why.
bool HoldThreads(const FCodeRange* changing, std::size_t count);
// The same, told the table the release will use: the changing ranges are
// then the bytes of instructions being replaced. A layer that can see where
// a held thread stands fails the hold when one stands inside those bytes on
// no From of the table: it would resume in rewritten code.
bool HoldThreads(const FCodeRange* changing, std::size_t count, const FIpFixup* fixups, std::size_t fixup_count);
// Whether a held thread, or one left asleep, has its instruction pointer in
// [begin, end). Valid between a successful HoldThreads and ReleaseThreads.
bool AnyHeldThreadIn(std::uintptr_t begin, std::uintptr_t end);
// Lets the held threads go. Each one standing on a From of the table moves
// to its To first. The table must stay valid until this returns.
void ReleaseThreads(const FIpFixup* fixups, std::size_t count);

}  // namespace camrig::mh
