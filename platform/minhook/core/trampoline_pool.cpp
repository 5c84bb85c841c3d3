#include "platform/minhook/core/trampoline_pool.h"

#include <cstring>

#include "platform/compiler.h"

namespace camrig::mh {
namespace {

bool Within(std::uintptr_t slot, std::uintptr_t lo, std::uintptr_t hi) {
    return slot >= lo && slot + kSlotSize - 1 <= hi;
}

std::uintptr_t SlotAddress(const FSlotPage& page, std::size_t i) {
    return reinterpret_cast<std::uintptr_t>(page.Base) + i * kSlotSize;
}

ESlot* StateOf(FTrampolinePool& pool, const std::uint8_t* slot) {
    const auto address = reinterpret_cast<std::uintptr_t>(slot);
    for (FSlotPage& page : pool.Pages) {
        const auto base = reinterpret_cast<std::uintptr_t>(page.Base);
        if (address >= base && address < base + kPageSize) return &page.Slots[(address - base) / kSlotSize];
    }
    return nullptr;
}

}  // namespace

std::vector<FCodeRange> CandidatePages(const FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi) {
    std::vector<FCodeRange> pages;
    for (const FSlotPage& page : pool.Pages) {
        for (std::size_t i = 0; i < kSlotsPerPage; ++i) {
            if (page.Slots[i] != ESlot::InUse && Within(SlotAddress(page, i), lo, hi)) {
                const auto base = reinterpret_cast<std::uintptr_t>(page.Base);
                pages.push_back({base, base + kPageSize});
                break;
            }
        }
    }
    return pages;
}

bool HasIdlePage(const FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi) {
    for (const FSlotPage& page : pool.Pages) {
        bool reachable = false;
        bool in_use = false;
        for (std::size_t i = 0; i < kSlotsPerPage; ++i) {
            reachable = reachable || Within(SlotAddress(page, i), lo, hi);
            in_use = in_use || page.Slots[i] == ESlot::InUse;
        }
        if (reachable && !in_use) return true;
    }
    return false;
}

void SettleRetiredSlots(FTrampolinePool& pool) {
    for (FSlotPage& page : pool.Pages) {
        for (std::size_t i = 0; i < kSlotsPerPage; ++i) {
            const std::uintptr_t slot = SlotAddress(page, i);
            if (page.Slots[i] == ESlot::Retired && !AnyHeldThreadIn(slot, slot + kSlotSize)) {
                page.Slots[i] = ESlot::Free;
            }
        }
    }
}

std::vector<std::uint8_t*> ReusableSlots(const FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi) {
    std::vector<std::uint8_t*> slots;
    for (const FSlotPage& page : pool.Pages) {
        for (std::size_t i = 0; i < kSlotsPerPage && slots.size() < kMaxReusableSlots; ++i) {
            if (page.Slots[i] != ESlot::InUse && Within(SlotAddress(page, i), lo, hi)) {
                slots.push_back(page.Base + i * kSlotSize);
            }
        }
    }
    return slots;
}

bool TakeSlotIfFree(FTrampolinePool& pool, const std::uint8_t* slot) {
    ESlot* state = StateOf(pool, slot);
    if (!state || *state != ESlot::Free) return false;
    *state = ESlot::InUse;
    return true;
}

std::uint8_t* TakeSlotOnFreePage(FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi) {
    for (FSlotPage& page : pool.Pages) {
        bool all_free = true;
        std::size_t reachable = kSlotsPerPage;
        for (std::size_t i = 0; i < kSlotsPerPage; ++i) {
            all_free = all_free && page.Slots[i] == ESlot::Free;
            if (reachable == kSlotsPerPage && Within(SlotAddress(page, i), lo, hi)) reachable = i;
        }
        if (all_free && reachable != kSlotsPerPage) {
            page.Slots[reachable] = ESlot::InUse;
            return page.Base + reachable * kSlotSize;
        }
    }
    return nullptr;
}

std::uint8_t* TakeSlotOnNewPage(FTrampolinePool& pool, std::uintptr_t lo, std::uintptr_t hi) {
    // The first slot must fit, so the page's end may pass hi by the rest.
    const std::uintptr_t page_hi = hi > UINTPTR_MAX - kPageSize ? UINTPTR_MAX : hi + (kPageSize - kSlotSize);
    auto* base = static_cast<std::uint8_t*>(AllocateNear(lo, page_hi, kPageSize));
    if (!base) return nullptr;
    FSlotPage page;
    page.Base = base;
    page.Slots[0] = ESlot::InUse;
    std::memset(base, 0xCC, kPageSize);
    pool.Pages.push_back(page);
    return base;
}

bool InPool(const FTrampolinePool& pool, std::uintptr_t address) {
    for (const FSlotPage& page : pool.Pages) {
        const auto base = reinterpret_cast<std::uintptr_t>(page.Base);
        if (address >= base && address < base + kPageSize) return true;
    }
    return false;
}

void RetireSlot(FTrampolinePool& pool, const std::uint8_t* slot) {
    if (ESlot* state = StateOf(pool, slot)) *state = ESlot::Retired;
}

void FreeUnusedSlot(FTrampolinePool& pool, const std::uint8_t* slot) {
    if (ESlot* state = StateOf(pool, slot)) *state = ESlot::Free;
}

CAMRIG_NO_SANITIZE_MEMORY
bool WriteSlot(std::uint8_t* slot, const std::uint8_t* code, std::size_t size) {
    const auto page = reinterpret_cast<std::uintptr_t>(slot) & ~(kPageSize - 1);
    if (size > kSlotSize || !Protect(page, kPageSize, PROT_R | PROT_W)) return false;
    // Plain loops: the C library's copy routines may be hooked themselves,
    // and this runs while threads are held.
    for (std::size_t i = 0; i < kSlotSize; ++i) {
        static_cast<volatile std::uint8_t*>(slot)[i] = i < size ? code[i] : std::uint8_t{0xCC};
    }
    const bool sealed = Protect(page, kPageSize, PROT_R | PROT_X);
    FlushInstructionCache(slot, kSlotSize);
    return sealed;
}

}  // namespace camrig::mh
