// The hook registry behind the MinHook calls: one record per target, all
// changes to code made while every other thread is held.
#include "platform/minhook/minhook.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/minhook/os.h"
#include "platform/minhook/hold_failure.h"
#include "platform/minhook/core/branch_search.h"
#include "platform/minhook/core/trampoline.h"
#include "platform/minhook/core/shadow_stack_rule.h"
#include "platform/minhook/core/trampoline_pool.h"
#include "platform/minhook/core/x86_encoding.h"

namespace {

using namespace camrig::mh;

struct FHook {
    std::uint8_t* Target = nullptr;
    void* Detour = nullptr;
    std::uint8_t* Trampoline = nullptr;  // start of its slot
    std::uint8_t* Relay = nullptr;       // the jump on to the detour, in the same slot
    FTrampoline Layout;
    std::size_t PatchSize = 0;  // the bytes the patch covers
    std::uint8_t Original[kMaxDisplaced] = {};
    std::uint8_t Patch[kMaxDisplaced] = {};
    bool Enabled = false;
    bool Queued = false;  // wanted state for the next MH_ApplyQueued
};

struct FEngine {
    std::mutex Mutex;
    bool Initialized = false;
    std::vector<FHook> Hooks;
    // Outlives every initialisation: retired slots wait there until no
    // thread can be inside them.
    FTrampolinePool Pool;
};

// ---- fork ----
// A fork while another thread is inside the engine would copy its lock held
// into the child, where no thread ever lets it go. The forking thread takes
// the lock around the fork instead, so the child starts with it free and
// with no change half made.
FEngine& Engine();
void LockBeforeFork() { Engine().Mutex.lock(); }
void UnlockAfterFork() { Engine().Mutex.unlock(); }

// Never destroyed: MH_Uninitialize may run from a library's unload, after
// the static destructors of this file.
FEngine& Engine() {
    static FEngine* engine = [] {
        auto* created = new FEngine;
        AroundFork(LockBeforeFork, UnlockAfterFork);
        return created;
    }();
    return *engine;
}

FHook* Find(FEngine& engine, const void* target) {
    for (FHook& h : engine.Hooks) {
        if (h.Target == target) return &h;
    }
    return nullptr;
}

bool IsExecutable(const void* address) {
    FRegion region;
    return address && QueryRegion(reinterpret_cast<std::uintptr_t>(address), region) && (region.Prot & PROT_X);
}

// The unwind extents around target, cut to the mapping that holds it: the
// code searched for branches into its patch.
std::vector<FCodeRange> ReadableExtents(std::uintptr_t target, const FRegion& region) {
    std::vector<FCodeRange> readable;
    for (FCodeRange r : FunctionExtents(target, kNeighbourReach)) {
        r.Begin = std::max(r.Begin, region.Begin);
        r.End = std::min(r.End, region.End);
        if (r.Begin < r.End) readable.push_back(r);
    }
    return readable;
}

// Builds the trampoline and, after it, the relay (jmp [rip+0] with the
// detour's address, so the target's 5-byte jump only needs to reach the
// slot) for a slot at `slot`. The size used, 0 if it cannot be built.
std::size_t BuildSlot(const FHook& hook, const FTargetPlan& plan, std::uint8_t* slot, std::uint8_t (&code)[kSlotSize],
                      FTrampoline& layout, std::size_t& relay_offset) {
    std::memset(code, 0xCC, sizeof code);
    const auto run = reinterpret_cast<std::uintptr_t>(slot);
    if (BuildTrampoline(hook.Target, plan, code, run, kMaxTrampolineSize, layout)) return 0;
    relay_offset = (layout.Size + 15) & ~std::size_t{15};
    const FJmpAbsolute relay{.Destination = reinterpret_cast<std::uint64_t>(hook.Detour)};
    static_assert(kMaxTrampolineSize + 15 + sizeof relay <= kSlotSize);
    std::memcpy(code + relay_offset, &relay, sizeof relay);
    return relay_offset + sizeof relay;
}

// A slot's code, built before a hold for a slot that may be free once the
// hold has settled the retired ones: building runs the decoder and the C
// library's copy routines, which nothing may run while threads are held.
struct FBuiltSlot {
    std::uint8_t* Slot = nullptr;
    std::uint8_t Code[kSlotSize];
    std::size_t Size = 0;  // 0: it cannot be built there
    std::size_t RelayOffset = 0;
    FTrampoline Layout;
};

// Puts the hook's code into a slot within the plan's reach. A slot on a page
// already in use is written while the other threads are held, since they may
// be running the page's other slots and the page is not executable during the
// copy; that hold costs milliseconds in a process with many threads. So the
// pool grows by a page per hook, the first slot written with no hold, until
// removed hooks have left a page with none in use: from then on (and when no
// new page can be had within reach) slots on the pages in use are taken. The
// pool stays as many pages as the most hooks alive at once.
MH_STATUS PlaceTrampoline(FTrampolinePool& pool, const FTargetPlan& plan, FHook& hook) {
    std::uint8_t code[kSlotSize];
    std::size_t relay_offset = 0;
    const std::vector<FCodeRange> pages = CandidatePages(pool, plan.Lo, plan.Hi);
    // MH_OK when placed, MH_ERROR_MEMORY_ALLOC when no slot could be had there.
    auto on_page_in_use = [&]() -> MH_STATUS {
        std::vector<FBuiltSlot> built;
        for (std::uint8_t* candidate : ReusableSlots(pool, plan.Lo, plan.Hi)) {
            FBuiltSlot& b = built.emplace_back();
            b.Slot = candidate;
            b.Size = BuildSlot(hook, plan, candidate, b.Code, b.Layout, b.RelayOffset);
        }
        if (pages.empty() || built.empty() || !HoldThreads(pages.data(), pages.size())) return MH_ERROR_MEMORY_ALLOC;
        SettleRetiredSlots(pool);
        const FBuiltSlot* chosen = nullptr;
        bool unbuildable = false;
        for (const FBuiltSlot& b : built) {
            if (!TakeSlotIfFree(pool, b.Slot)) continue;
            if (b.Size != 0) {
                chosen = &b;
                break;
            }
            FreeUnusedSlot(pool, b.Slot);
            unbuildable = true;
        }
        const bool written = chosen && WriteSlot(chosen->Slot, chosen->Code, chosen->Size);
        if (chosen && !written) FreeUnusedSlot(pool, chosen->Slot);
        ReleaseThreads(nullptr, 0);
        if (chosen && !written) return MH_ERROR_MEMORY_PROTECT;
        if (!written) return unbuildable ? MH_ERROR_UNSUPPORTED_FUNCTION : MH_ERROR_MEMORY_ALLOC;
        hook.Layout = chosen->Layout;
        hook.Trampoline = chosen->Slot;
        hook.Relay = chosen->Slot + chosen->RelayOffset;
        return MH_OK;
    };
    // A page whose slots are all free is written as a new one is: the first
    // hook after removals settles every retired slot in its hold, and the
    // pages that leaves empty take the next hooks with no hold at all.
    std::uint8_t* slot = TakeSlotOnFreePage(pool, plan.Lo, plan.Hi);
    if (!slot) {
        const bool reclaim = HasIdlePage(pool, plan.Lo, plan.Hi);
        if (reclaim) {
            if (const MH_STATUS status = on_page_in_use(); status != MH_ERROR_MEMORY_ALLOC) return status;
        }
        slot = TakeSlotOnNewPage(pool, plan.Lo, plan.Hi);
        if (!slot) return reclaim ? MH_ERROR_MEMORY_ALLOC : on_page_in_use();
    }
    const std::size_t size = BuildSlot(hook, plan, slot, code, hook.Layout, relay_offset);
    if (size == 0 || !WriteSlot(slot, code, size)) {
        FreeUnusedSlot(pool, slot);
        return size == 0 ? MH_ERROR_UNSUPPORTED_FUNCTION : MH_ERROR_MEMORY_PROTECT;
    }
    hook.Trampoline = slot;
    hook.Relay = slot + relay_offset;
    return MH_OK;
}

// A target refused, with why: the calling thread's LastRefusalText().
MH_STATUS Refuse(const char* why, MH_STATUS status = MH_ERROR_UNSUPPORTED_FUNCTION) {
    SetRefusal(why);
    return status;
}

struct FChange {
    FHook* Hook;
    bool Enable;
};

void AddFixups(const FChange& c, std::vector<FIpFixup>& fixups) {
    const FHook& h = *c.Hook;
    const auto target = reinterpret_cast<std::uintptr_t>(h.Target);
    const auto trampoline = reinterpret_cast<std::uintptr_t>(h.Trampoline);
    // Entries stay put both ways. A thread at the target's entry simply takes
    // the new jump. One at the trampoline's entry came there from the detour
    // and has to run the original: moved to the target's entry, a re-enable
    // before its next instruction would send it through the detour twice. The
    // trampoline stays mapped, so it can finish there.
    for (std::size_t i = 1; i < h.Layout.Count; ++i) {
        const std::uintptr_t in_target = target + h.Layout.OldOffsets[i];
        const std::uintptr_t in_trampoline = trampoline + h.Layout.NewOffsets[i];
        if (c.Enable) {
            fixups.push_back({in_target, in_trampoline});
        } else {
            fixups.push_back({in_trampoline, in_target});
        }
    }
}

// Applies every change in one hold, or none of them.
MH_STATUS Apply(const std::vector<FChange>& changes) {
    ClearHoldFailure();
    if (changes.empty()) return MH_OK;
    std::vector<FIpFixup> fixups;
    fixups.reserve(changes.size() * kMaxDisplacedInstructions);
    std::vector<FCodeRange> changing;
    changing.reserve(changes.size());
    for (const FChange& c : changes) {
        const auto target = reinterpret_cast<std::uintptr_t>(c.Hook->Target);
        AddFixups(c, fixups);
        changing.push_back({target, target + c.Hook->PatchSize});
    }
    std::vector<FPatchPages> pages(changes.size());
    if (!QueryPatchPages(changing.data(), changing.size(), pages.data())) return MH_ERROR_MEMORY_PROTECT;
    // Made before the hold: nothing may allocate while the threads are held.
    std::vector<FCodeWrite> writes(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const FHook& h = *changes[i].Hook;
        writes[i].Address = h.Target;
        writes[i].Bytes = changes[i].Enable ? h.Patch : h.Original;
        writes[i].Size = h.PatchSize;
        writes[i].Pages = pages[i];
    }
    if (!HoldThreads(changing.data(), changing.size(), fixups.data(), fixups.size())) return MH_UNKNOWN;
    SettleRetiredSlots(Engine().Pool);
    if (!WriteCodeBatch(writes.data(), writes.size())) {
        ReleaseThreads(nullptr, 0);
        // A held thread that could not be moved is the hold's failure.
        return LastHoldFailure().Reason != EHoldFailure::None ? MH_UNKNOWN : MH_ERROR_MEMORY_PROTECT;
    }
    ReleaseThreads(fixups.data(), fixups.size());
    for (const FChange& c : changes) {
        c.Hook->Enabled = c.Enable;
        c.Hook->Queued = c.Enable;
    }
    return MH_OK;
}

MH_STATUS SetEnabled(void* target, bool enable) {
    FEngine& engine = Engine();
    std::lock_guard lock(engine.Mutex);
    if (!engine.Initialized) return MH_ERROR_NOT_INITIALIZED;
    std::vector<FChange> changes;
    if (target == MH_ALL_HOOKS) {
        for (FHook& h : engine.Hooks) {
            if (h.Enabled != enable) changes.push_back({&h, enable});
        }
    } else {
        FHook* h = Find(engine, target);
        if (!h) return MH_ERROR_NOT_CREATED;
        if (h->Enabled == enable) return enable ? MH_ERROR_ENABLED : MH_ERROR_DISABLED;
        changes.push_back({h, enable});
    }
    return Apply(changes);
}

MH_STATUS Queue(void* target, bool enable) {
    FEngine& engine = Engine();
    std::lock_guard lock(engine.Mutex);
    if (!engine.Initialized) return MH_ERROR_NOT_INITIALIZED;
    if (target == MH_ALL_HOOKS) {
        for (FHook& h : engine.Hooks) h.Queued = enable;
        return MH_OK;
    }
    FHook* h = Find(engine, target);
    if (!h) return MH_ERROR_NOT_CREATED;
    h->Queued = enable;
    return MH_OK;
}

}  // namespace

MH_STATUS MH_Initialize() {
    FEngine& engine = Engine();
    std::lock_guard lock(engine.Mutex);
    if (engine.Initialized) return MH_ERROR_ALREADY_INITIALIZED;
    ClearHoldFailure();
    if (!InstallThreadHold()) return MH_UNKNOWN;
    engine.Initialized = true;
    return MH_OK;
}

MH_STATUS MH_Uninitialize() {
    FEngine& engine = Engine();
    std::lock_guard lock(engine.Mutex);
    if (!engine.Initialized) return MH_ERROR_NOT_INITIALIZED;
    std::vector<FChange> changes;
    for (FHook& h : engine.Hooks) {
        if (h.Enabled) changes.push_back({&h, false});
    }
    MH_STATUS status = Apply(changes);
    if (status != MH_OK) {
        // Put back whatever can be put back, one by one; the result is
        // whether every hook is off now.
        // The reason of a failed hold is kept over the later ones that work.
        status = MH_OK;
        FHoldFailure failure;
        for (FHook& h : engine.Hooks) {
            if (!h.Enabled) continue;
            std::vector<FChange> one{{&h, false}};
            if (const MH_STATUS s = Apply(one); s != MH_OK) {
                status = s;
                failure = LastHoldFailure();
            }
        }
        HoldFailureRecord() = failure;
    }
    // A hook still on stays known and the engine initialised, so that the
    // caller can try again.
    if (status != MH_OK) return status;
    // The slots are retired, not freed: a thread may still be inside a
    // detour that is about to call its trampoline, or inside one.
    for (const FHook& h : engine.Hooks) RetireSlot(engine.Pool, h.Trampoline);
    engine.Hooks.clear();
    RemoveThreadHold();
    engine.Initialized = false;
    return MH_OK;
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
    FEngine& engine = Engine();
    std::lock_guard lock(engine.Mutex);
    SetRefusal(nullptr);
    if (!engine.Initialized) return MH_ERROR_NOT_INITIALIZED;
    FRegion region;
    if (!target || !QueryRegion(reinterpret_cast<std::uintptr_t>(target), region) || !(region.Prot & PROT_X)) {
        return MH_ERROR_NOT_EXECUTABLE;
    }
    if (!IsExecutable(detour)) return MH_ERROR_NOT_EXECUTABLE;
    if (Find(engine, target)) return MH_ERROR_ALREADY_CREATED;
    // A trampoline's slot is freed when its hook goes, under whatever jump
    // a hook on it had written there.
    if (InPool(engine.Pool, reinterpret_cast<std::uintptr_t>(target))) {
        return Refuse("the target is inside the engine's own trampolines");
    }
    // A write to a shared mapping reaches its file or another process.
    if (!(region.Prot & PROT_R) || region.Shared) return Refuse("the target lies in a shared or unreadable mapping");

    auto* code = static_cast<std::uint8_t*>(target);
    const std::vector<FCodeRange> sources = ReadableExtents(reinterpret_cast<std::uintptr_t>(target), region);
    FTargetPlan plan;
    if (const char* why = PlanTarget(code, region.End - reinterpret_cast<std::uintptr_t>(target),
                                     {sources.data(), sources.size()}, plan)) {
        return Refuse(why);
    }
    for (const FHook& h : engine.Hooks) {
        if (code < h.Target + h.PatchSize && h.Target < code + plan.Patched) {
            return Refuse("the patch would overlap another hook's");
        }
    }
    // Branches from the function's parts beyond its neighbourhood.
    FModuleImage image;
    if (!sources.empty() && ModuleImageAt(reinterpret_cast<std::uintptr_t>(target), image)) {
        const FPatchWindow window{reinterpret_cast<std::uintptr_t>(target), plan.Displaced, plan.Patched};
        if (const char* why = FindFarBranchesInto(image, sources, window)) return Refuse(why);
    }

    // Whatever the first enable would refuse is refused now.
    if (const char* why = CodeWriteRefusal({reinterpret_cast<std::uintptr_t>(target),
                                            reinterpret_cast<std::uintptr_t>(target) + plan.Patched})) {
        return Refuse(why, MH_ERROR_MEMORY_PROTECT);
    }
    if (const char* why = ShadowStackRefusal(code, plan, ShadowStacksOn())) return Refuse(why);

    FHook hook;
    hook.Target = code;
    hook.Detour = detour;
    if (const MH_STATUS status = PlaceTrampoline(engine.Pool, plan, hook); status != MH_OK) return status;
    DescribeCopiedCode({reinterpret_cast<std::uintptr_t>(hook.Trampoline), hook.Layout.Size,
                        reinterpret_cast<std::uintptr_t>(code), hook.Layout.Count, hook.Layout.OldOffsets,
                        hook.Layout.NewOffsets});
    hook.PatchSize = plan.Patched;
    std::memcpy(hook.Original, code, plan.Patched);
    std::memset(hook.Patch, 0xCC, sizeof hook.Patch);
    const FJmpRel32 patch{.Rel = Rel32(reinterpret_cast<std::uintptr_t>(hook.Relay),
                                       reinterpret_cast<std::uintptr_t>(code) + sizeof(FJmpRel32))};
    static_assert(sizeof patch == kPatchSize);
    std::memcpy(hook.Patch, &patch, sizeof patch);
    engine.Hooks.push_back(hook);
    if (original) *original = hook.Trampoline;
    return MH_OK;
}

MH_STATUS MH_RemoveHook(void* target) {
    FEngine& engine = Engine();
    std::lock_guard lock(engine.Mutex);
    if (!engine.Initialized) return MH_ERROR_NOT_INITIALIZED;
    FHook* h = Find(engine, target);
    if (!h) return MH_ERROR_NOT_CREATED;
    if (h->Enabled) {
        std::vector<FChange> changes{{h, false}};
        if (const MH_STATUS status = Apply(changes); status != MH_OK) return status;
    }
    // Retired, for the same reason as in MH_Uninitialize.
    RetireSlot(engine.Pool, h->Trampoline);
    engine.Hooks.erase(engine.Hooks.begin() + (h - engine.Hooks.data()));
    return MH_OK;
}

MH_STATUS MH_EnableHook(void* target) { return SetEnabled(target, true); }
MH_STATUS MH_DisableHook(void* target) { return SetEnabled(target, false); }
MH_STATUS MH_QueueEnableHook(void* target) { return Queue(target, true); }
MH_STATUS MH_QueueDisableHook(void* target) { return Queue(target, false); }

MH_STATUS MH_ApplyQueued() {
    FEngine& engine = Engine();
    std::lock_guard lock(engine.Mutex);
    if (!engine.Initialized) return MH_ERROR_NOT_INITIALIZED;
    std::vector<FChange> changes;
    for (FHook& h : engine.Hooks) {
        if (h.Queued != h.Enabled) changes.push_back({&h, h.Queued});
    }
    return Apply(changes);
}

const char* MH_StatusToString(MH_STATUS status) {
    switch (status) {
#define CAMRIG_MH_NAME(x) \
    case x:               \
        return #x;
        CAMRIG_MH_NAME(MH_UNKNOWN)
        CAMRIG_MH_NAME(MH_OK)
        CAMRIG_MH_NAME(MH_ERROR_ALREADY_INITIALIZED)
        CAMRIG_MH_NAME(MH_ERROR_NOT_INITIALIZED)
        CAMRIG_MH_NAME(MH_ERROR_ALREADY_CREATED)
        CAMRIG_MH_NAME(MH_ERROR_NOT_CREATED)
        CAMRIG_MH_NAME(MH_ERROR_ENABLED)
        CAMRIG_MH_NAME(MH_ERROR_DISABLED)
        CAMRIG_MH_NAME(MH_ERROR_NOT_EXECUTABLE)
        CAMRIG_MH_NAME(MH_ERROR_UNSUPPORTED_FUNCTION)
        CAMRIG_MH_NAME(MH_ERROR_MEMORY_ALLOC)
        CAMRIG_MH_NAME(MH_ERROR_MEMORY_PROTECT)
        CAMRIG_MH_NAME(MH_ERROR_MODULE_NOT_FOUND)
        CAMRIG_MH_NAME(MH_ERROR_FUNCTION_NOT_FOUND)
#undef CAMRIG_MH_NAME
    }
    return "(unknown)";
}
