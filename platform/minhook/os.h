// What the hook engine needs from the operating system, in one place: memory
// near an address, page protection and code writes, holding the other
// threads while code changes, and where functions and modules lie. The
// portable core (core/) calls only this; each system implements it in its
// own folder (linux/, windows/).
//
// A hold that fails records why in the failure record (hold_failure.h): an
// OS-neutral reason, the thread, and the system's own detail as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camrig::mh {

// ---- memory ----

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

// Sets the protection of the pages covering [address, address + size). Safe
// while threads are held, as WriteCodeBatch.
bool Protect(std::uintptr_t address, std::size_t size, unsigned prot);

// ---- code writes ----

// A patch never spans more than two pages.
struct FPatchPages {
    std::uintptr_t Page[2] = {0, 0};
    unsigned Prot[2] = {0, 0};
    int Count = 0;
};

// Bytes that are about to be rewritten, or any other span of code.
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
// recorded, or writes none of them. Called while threads are held: it
// allocates nothing and calls nothing a hook could divert (on Linux, raw
// system calls only). False if a page cannot be made writable, a rewrite is
// too long or a protection cannot be restored; the old bytes are back in
// place then. Where threads are moved from outside (Windows), the moves of
// the hold's fix-up table are made here too, right after the writes: a held
// thread that cannot be moved makes it false, with the hold's failure
// recorded, and the bytes are back before anyone runs.
bool WriteCodeBatch(FCodeWrite* writes, std::size_t count);

void FlushInstructionCache(const void* address, std::size_t size);

// Has before() run in the forking thread right before a fork, and after() in
// parent and child right after it. Where processes do not fork, a no-op.
void AroundFork(void (*before)(), void (*after)());

// ---- the thread hold ----

// A held thread whose instruction pointer equals From resumes at To.
struct FIpFixup {
    std::uintptr_t From;
    std::uintptr_t To;
};

// Only one caller at a time within one engine (the core serialises its API);
// engines built from this code into other modules of the same process take
// turns with this one, so no two holds ever overlap.
//
// On Linux a hold sends every other thread a real-time signal whose handler
// parks it; on Windows the threads are suspended. What a hold does to the
// other threads is told in docs/hook-engine.md.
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
// to its To first (on Windows it was moved by WriteCodeBatch). The table
// must stay valid until this returns, and on Windows from HoldThreads on.
void ReleaseThreads(const FIpFixup* fixups, std::size_t count);

// ---- functions and modules ----

// How far around a target the neighbouring functions are searched too.
inline constexpr std::size_t kNeighbourReach = 2048;

// The unwind ranges of the function that holds address, followed by those of
// the functions that lie within `around` bytes of its ends. Empty when no
// unwind information covers address.
std::vector<FCodeRange> FunctionExtents(std::uintptr_t address, std::size_t around);

// The loaded module (executable or library) that holds an address: the
// spans of its image mapped executable, and those mapped readable but not
// executable (where compilers put jump tables). Every span lies within the
// module's image and is readable as mapped.
struct FModuleImage {
    std::vector<FCodeRange> Code;
    std::vector<FCodeRange> Data;
};
// False when no loaded module holds address (code made at run time).
bool ModuleImageAt(std::uintptr_t address, FModuleImage& out);

// ---- what the system adds to a hook's checks and code ----

// Why a write of these bytes would always be refused (the system's rules or
// the engine's own writer), or null. Asked when a hook is created, so that
// creating refuses what enabling would.
const char* CodeWriteRefusal(const FCodeRange& patch);

// Whether the process runs with user-mode shadow stacks, where a return must
// go to the address its call pushed.
bool ShadowStacksOn();

// Copied code: the first instructions of the function at Target, now at
// Code (Size bytes); instruction i starts at Target + Old[i] and its copy at
// Code + New[i], index Count marking the end of both.
struct FCopiedCode {
    std::uintptr_t Code = 0;
    std::size_t Size = 0;
    std::uintptr_t Target = 0;
    std::size_t Count = 0;
    const std::uint8_t* Old = nullptr;
    const std::uint8_t* New = nullptr;
};
// Tells the system's stack walkers how to step out of copied code, where the
// system keeps such data for code made at run time (Windows: a function
// table entry). Allocates nothing: usable while threads are held.
void DescribeCopiedCode(const FCopiedCode& copy);

}  // namespace camrig::mh
