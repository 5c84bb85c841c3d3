// Asking the threads: the tasks of /proc/self/task get a slot and one request
// each, never a second while one is still pending.
#include "platform/minhook/linux/hold_state.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/syscall.h>

#include "platform/minhook/linux/proc_reader.h"

namespace camrig::mh::hold {

namespace {

struct FDirent64 {
    std::uint64_t Ino;
    std::int64_t Off;
    unsigned short Reclen;
    unsigned char Type;
    char Name[1];
};

// Puts a task into the next slot, unless it has just exited; false with the
// failure recorded when no slot is left.
bool AddSlot(int tid, std::size_t& count) {
    FTaskView view;
    if (Outstanding(tid)) {
        view = ViewTask(tid);
        if (view.Gone) return true;
    }
    if (count == kMaxThreads) return Fail(EHoldFailure::TooManyThreads);
    g_shared.Slots[count].Tid.store(tid);
    g_shared.Slots[count].Ack.store(0);
    g_shared.Slots[count].Ip.store(0);
    g_controller.Settled[count] = false;
    g_controller.Resent[count] = false;
    // One already on its way is not queued again: requests would pile up to
    // the limit of pending signals.
    g_shared.Slots[count].Send.store(view.SignalPending ? kPendingAlready : kToSend);
    ++count;
    return true;
}

}  // namespace

bool Outstanding(int tid) {
    for (std::size_t i = 0; i < g_controller.OutstandingCount; ++i) {
        if (g_controller.Outstanding[i] == tid) return true;
    }
    return false;
}

// After a hold: the threads sent a request they did not take for it, and
// the earlier ones this hold did not get to.
void UpdateOutstanding(std::uint32_t gen) {
    const std::size_t count = g_shared.Count.load();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < g_controller.OutstandingCount; ++i) {
        if (!KnownTid(g_controller.Outstanding[i], count)) g_controller.Outstanding[kept++] = g_controller.Outstanding[i];
    }
    for (std::size_t i = 0; i < count && kept < kMaxThreads; ++i) {
        const bool taken = g_shared.Slots[i].Ack.load() == gen;
        const std::uint8_t send = g_shared.Slots[i].Send.load();
        if (!taken && (send == kSent || send == kPendingAlready)) g_controller.Outstanding[kept++] = g_shared.Slots[i].Tid.load();
    }
    g_controller.OutstandingCount = kept;
}

bool KnownTid(int tid, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (g_shared.Slots[i].Tid.load(std::memory_order_relaxed) == tid) return true;
    }
    return false;
}

ESend SendRequest(std::size_t slot) {
    siginfo_t info;
    ZeroBytes(&info, sizeof info);
    info.si_signo = g_install.Signal;
    info.si_code = SI_QUEUE;
    info.si_pid = g_controller.Pid;
    info.si_uid = g_controller.Uid;
    info.si_value.sival_ptr = reinterpret_cast<void*>(kRequestTag | slot);
    const int tid = g_shared.Slots[slot].Tid.load();
    const long sent = RawSyscall(SYS_rt_tgsigqueueinfo, g_controller.Pid, tid, g_install.Signal, Arg(&info));
    if (sent == 0) return ESend::Sent;
    return sent == -ESRCH ? ESend::Gone : ESend::Refused;
}

void SendSlot(std::size_t slot) {
    if (g_shared.Slots[slot].Send.load() != kToSend) return;
    switch (SendRequest(slot)) {
    case ESend::Sent:
        g_shared.Slots[slot].Send.store(kSent);
        break;
    case ESend::Gone:
        g_shared.Slots[slot].Send.store(kGoneAtSend);
        g_shared.Wanted.fetch_sub(1);
        break;
    case ESend::Refused:
        g_shared.Slots[slot].Send.store(kRefused);
        break;
    }
}

bool TakeSlotToSend(std::size_t& slot) {
    std::size_t next = g_shared.SendNext.load();
    do {
        if (next >= g_shared.SendEnd.load()) return false;
    } while (!g_shared.SendNext.compare_exchange_weak(next, next + 1));
    slot = next;
    return true;
}

// Adds the tasks not known yet and signals them. False with the failure
// recorded when one of them cannot be held; added says how many are new.
// The process's first thread comes last: in a game it runs the frames, so
// its request goes out last and, at the release, it is let go first.
bool SignalNewTasks(int self, bool first, std::size_t& added) {
    added = 0;
    const long fd = RawSyscall(SYS_openat, AT_FDCWD, Arg("/proc/self/task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(EHoldFailure::ThreadListUnreadable);
    const std::size_t before = g_shared.Count.load();
    std::size_t count = before;
    bool saw_self = false;
    bool main_is_new = false;
    bool ok = true;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = RawSyscall(SYS_getdents64, fd, Arg(buffer), sizeof buffer);
        if (n < 0) ok = Fail(EHoldFailure::ThreadListUnreadable);
        if (n <= 0) break;
        for (long pos = 0; ok && pos < n;) {
            const auto* entry = reinterpret_cast<const FDirent64*>(buffer + pos);
            pos += entry->Reclen;
            const char* c = entry->Name;
            if (*c < '0' || *c > '9') continue;
            const int tid = ParseDecimal(c);
            if (tid == self) saw_self = true;
            if (tid == self || KnownTid(tid, count)) continue;
            if (tid == g_controller.Pid) {
                main_is_new = true;
                continue;
            }
            ok = AddSlot(tid, count);
        }
        if (!ok) break;
    }
    RawSyscall(SYS_close, fd);
    if (ok && main_is_new) {
        const std::size_t slot = count;
        ok = AddSlot(g_controller.Pid, count);
        if (count > slot) g_shared.MainSlot.store(slot);
    }
    // A /proc of another pid namespace lists other tasks under these numbers.
    if (ok && first && !saw_self) ok = Fail(EHoldFailure::ThreadListUnreadable);
    if (!ok) return false;
    added = count - before;
    g_shared.Wanted.fetch_add(static_cast<std::uint32_t>(added));
    g_shared.Count.store(count);
    g_shared.SendEnd.store(count);
    for (std::size_t slot = 0, sent = 0; TakeSlotToSend(slot); ++sent) {
        if (sent % kSendsBetweenYields == kSendsBetweenYields - 1) RawSyscall(SYS_sched_yield);
        SendSlot(slot);
    }
    return true;
}

}  // namespace camrig::mh::hold
