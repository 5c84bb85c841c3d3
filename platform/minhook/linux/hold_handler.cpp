// The held thread's side of a hold: the signal handler parks it on a futex
// word of its own, wakes the next slots at the release, and moves its
// instruction pointer (and those saved in interrupted handlers' frames) off
// rewritten bytes.
#include "platform/minhook/linux/hold_state.h"

#include <algorithm>

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include "platform/compiler.h"
#include "platform/minhook/linux/proc_reader.h"
#include "platform/minhook/linux/slice.h"

namespace camrig::mh::hold {

namespace {

// A store to code on one processor reaches another's instruction stream only
// after that processor serialises; a held thread does so on its way out of
// the hold, before it can run the rewritten bytes. cpuid is the instruction
// every x86-64 has for it, and it is safe in a signal handler.
void SerializeInstructionStream() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    asm volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d) : : "memory");
}

std::size_t FindSlot(const siginfo_t* info) {
    const int tid = static_cast<int>(RawSyscall(SYS_gettid));
    const std::size_t count = g_shared.Count.load();
    const auto hint = static_cast<std::size_t>(reinterpret_cast<std::uint64_t>(info->si_value.sival_ptr) & 0xFFFFFFFFULL);
    if (hint < count && g_shared.Slots[hint].Tid.load() == tid) return hint;
    // A request left over from an earlier hold names an old slot.
    for (std::size_t i = 0; i < count; ++i) {
        if (g_shared.Slots[i].Tid.load() == tid) return i;
    }
    return kNoSlot;
}

void MoveOffRewrittenBytes(greg_t& ip, const FIpFixup* table, std::size_t entries) {
    for (std::size_t i = 0; i < entries; ++i) {
        if (static_cast<std::uintptr_t>(ip) == table[i].From) {
            ip = static_cast<greg_t>(table[i].To);
            return;
        }
    }
}

void ParkUntilReleased(std::size_t slot, std::uint32_t gen, ucontext_t& context, std::uintptr_t restorer) {
    auto& gregs = context.uc_mcontext.gregs;
    g_shared.Slots[slot].Ip.store(static_cast<std::uintptr_t>(gregs[REG_RIP]));
    g_shared.Slots[slot].Sp.store(static_cast<std::uintptr_t>(gregs[REG_RSP]));
    g_shared.Slots[slot].Restorer.store(restorer);
    g_shared.Slots[slot].Ack.store(gen);
    if (g_shared.Acked.fetch_add(1) + 1 >= g_shared.Wanted.load()) WakeAll(&g_shared.Acked);
    std::size_t next = 0;
    for (int i = 0; i < kSendsPerHeldThread && TakeSlotToSend(next); ++i) SendSlot(next);
    // Released all at once, the held threads land on processors where
    // threads that spin run out their slices first: one woken behind such a
    // thread waited up to 6 ms. A short slice lets it preempt on wake-up.
    FSchedSlice slice;
    const bool shortened = ShortenSlice(slice);
    for (;;) {
        const std::uint32_t released = g_shared.Slots[slot].Release.load();
        if (released == gen) break;
        Futex(&g_shared.Slots[slot].Release, FUTEX_WAIT_PRIVATE, released, nullptr);
    }
    // Its own slice back first: a thread it wakes onto its processor then
    // has the shorter one and runs at once, even if this one spins on.
    if (shortened) RestoreSlice(slice);
    for (int i = 0; i < kWakesPerThread && WakeNextSlot(gen); ++i) {
    }
    SerializeInstructionStream();
    const FIpFixup* table = g_shared.Fixups.load();
    const std::size_t entries = g_shared.FixupCount.load();
    if (!table || entries == 0) return;
    MoveOffRewrittenBytes(gregs[REG_RIP], table, entries);
    greg_t* nested[kMaxNestedFrames];
    const int count = FindInterruptedContexts(static_cast<std::uintptr_t>(gregs[REG_RSP]), restorer, nested);
    for (int i = 0; i < count; ++i) MoveOffRewrittenBytes(*nested[i], table, entries);
}

}  // namespace

const FRange* FindReadable(std::uintptr_t address) {
    std::size_t lo = 0, hi = g_readable.Count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (g_readable.Ranges[mid].End <= address) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < g_readable.Count && g_readable.Ranges[lo].Begin <= address ? &g_readable.Ranges[lo] : nullptr;
}

// Signal frames above the interrupted stack pointer: each begins with the
// restorer's address (the same one this handler's own frame begins with)
// followed by the context the kernel saved, whose floating-point state lies
// just above it. Collects where each saved instruction pointer sits. The
// stacks hold other functions' frames, which the sanitizers guard.
CAMRIG_NO_SANITIZE_MEMORY
int FindInterruptedContexts(std::uintptr_t sp, std::uintptr_t restorer, greg_t** rips) {
    int found = 0;
    auto cursor = sp;
    while (found < kMaxNestedFrames) {
        const FRange* range = FindReadable(cursor);
        if (!range) break;
        const std::uintptr_t end = std::min(range->End, cursor + kFrameScanBytes);
        std::uintptr_t next = 0;
        for (std::uintptr_t at = (cursor + 7) & ~std::uintptr_t{7}; at + 8 + sizeof(ucontext_t) <= end; at += 8) {
            if (*reinterpret_cast<const std::uintptr_t*>(at) != restorer) continue;
            auto* saved = reinterpret_cast<ucontext_t*>(at + 8);
            const auto fp = reinterpret_cast<std::uintptr_t>(saved->uc_mcontext.fpregs);
            if (fp != 0 && (fp <= at || fp >= at + kFrameScanBytes)) continue;
            rips[found++] = &saved->uc_mcontext.gregs[REG_RIP];
            next = static_cast<std::uintptr_t>(saved->uc_mcontext.gregs[REG_RSP]);
            // The interrupted code's stack lies above its frame, or on
            // another stack altogether (the handler ran on its own).
            if (next >= cursor && next <= at) next = 0;
            break;
        }
        if (next == 0) break;
        cursor = next;
    }
    return found;
}

// Wakes the thread of the next slot not taken yet; false once every slot
// has been. Its word is already set: a thread that comes to wait only now
// does not wait at all.
bool WakeNextSlot(std::uint32_t gen) {
    const std::size_t k = g_shared.WakeNext.fetch_add(1);
    const std::size_t end = g_shared.WakeEnd.load();
    if (k >= end) return false;
    const std::size_t first = g_shared.MainSlot.load();
    const std::size_t slot = first >= end ? k : k == 0 ? first : k - 1 + (k - 1 >= first ? 1 : 0);
    if (g_shared.Slots[slot].Ack.load() == gen) Futex(&g_shared.Slots[slot].Release, FUTEX_WAKE_PRIVATE, 1, nullptr);
    return true;
}

void HoldHandler(int signal, siginfo_t* info, void* raw_context) {
    if (!IsHoldRequest(info)) {
        ForwardToPrevious(signal, info, raw_context);
        return;
    }
    g_shared.Inside.fetch_add(1);
    const std::uint32_t gen = g_shared.Gen.load();
    if (gen != 0 && raw_context) {
        const std::size_t slot = FindSlot(info);
        if (slot != kNoSlot && g_shared.Slots[slot].Ack.load() != gen) {
            // This handler's own frame begins with the restorer's address,
            // just below the context.
            const auto restorer = *(reinterpret_cast<const std::uintptr_t*>(raw_context) - 1);
            ParkUntilReleased(slot, gen, *static_cast<ucontext_t*>(raw_context), restorer);
        }
    }
    if (g_shared.Inside.fetch_sub(1) == 1) WakeAll(&g_shared.Inside);
}

// Refills the readable ranges from /proc/self/maps, adjacent ones merged.
bool ReadReadableRanges() {
    static char buffer[64 * 1024];
    std::size_t count = 0;
    const bool ok = ForEachMapping(buffer, sizeof buffer, [&](const FMapsLine& m) {
        if (!m.Read) return;
        if (count > 0 && g_readable.Ranges[count - 1].End == m.Begin) {
            g_readable.Ranges[count - 1].End = m.End;
        } else if (count < kMaxReadable) {
            g_readable.Ranges[count++] = {m.Begin, m.End};
        }
    });
    g_readable.Count = count;
    return ok;
}

}  // namespace camrig::mh::hold
