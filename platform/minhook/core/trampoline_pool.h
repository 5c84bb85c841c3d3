// Trampoline memory: pages near their targets, cut into fixed slots that
// hooks share. A removed hook's slot is retired, not freed: a thread may
// still be running its code. It becomes free again only once a later hold
// has seen every thread outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/minhook/os.h"

namespace camrig::mh {

// A trampoline, the relay after it and their alignment.
inline constexpr std::size_t kSlotSize = 256;
inline constexpr std::size_t kSlotsPerPage = kPageSize / kSlotSize;

enum class ESlot : std::uint8_t { Free, InUse, Retired };

struct FSlotPage {
    std::uint8_t* Base = nullptr;
    ESlot Slots[kSlotsPerPage] = {};
};

struct FTrampolinePool {
    std::vector<FSlotPage> Pages;
};

// Pages that lie within [lo, hi] and have a slot that is free or retired:
// where a slot can be had once the threads are held.
std::vector<FCodeRange> CandidatePages(const FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi);

// Whether a page with a slot within [lo, hi] has no slot in use: a page
// whose hooks have all been removed.
bool HasIdlePage(const FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi);

// Frees every retired slot that no held thread is in. Only between a
// successful HoldThreads and ReleaseThreads.
void SettleRetiredSlots(FTrampolinePool& pool);

// The slots within [lo, hi] that are free or retired, in page and
// slot order: where a slot may be had once a hold has
// settled the retired ones. At most kMaxReusableSlots.
inline constexpr std::size_t kMaxReusableSlots = 64;
std::vector<std::uint8_t*> ReusableSlots(const FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi);

// Takes slot if it is free; false otherwise.
bool TakeSlotIfFree(FTrampolinePool& pool, const std::uint8_t* slot);

// Takes a slot of a page within [lo, hi] whose every slot is free: nobody
// runs code there, so it is written as a new page is. Null when there is none.
std::uint8_t* TakeSlotOnFreePage(FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi);

// Maps a new page within [lo, hi] and takes its first slot; null when no
// memory can be had there.
std::uint8_t* TakeSlotOnNewPage(FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi);

// Whether address lies on one of the pool's pages: the engine's own code,
// never a target.
bool InPool(const FTrampolinePool& pool, std::uintptr_t address);

// A slot whose code may have run goes to retired; one that never ran can be
// freed at once.
void RetireSlot(FTrampolinePool& pool, const std::uint8_t* slot);
void FreeUnusedSlot(FTrampolinePool& pool, const std::uint8_t* slot);

// Copies code into a slot. Its page is writable, and not executable, only
// during the copy, so on a page other slots are running from this must
// happen while the other threads are held.
bool WriteSlot(std::uint8_t* slot, const std::uint8_t* code, std::size_t size);

}  // namespace camrig::mh
