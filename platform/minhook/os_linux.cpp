// Linux side of the hook engine: /proc/self/maps for the address space, mmap
// and mprotect for memory, and a real-time signal that parks every other
// thread in a futex wait while code is rewritten.
#include "platform/minhook/os.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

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

std::vector<FMapping> ReadMappings() {
    std::vector<FMapping> maps;
    FILE* f = std::fopen("/proc/self/maps", "re");
    if (!f) return maps;
    char line[4096 + 256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long begin = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &begin, &end, perms) != 3) continue;
        unsigned prot = 0;
        if (perms[0] == 'r') prot |= PROT_R;
        if (perms[1] == 'w') prot |= PROT_W;
        if (perms[2] == 'x') prot |= PROT_X;
        maps.push_back({begin, end, prot, perms[3] == 's'});
        // A line longer than the buffer: skip its rest.
        while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, f)) {
        }
    }
    std::fclose(f);
    return maps;
}

// ---- thread hold -----------------------------------------------------------

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void WakeAll(std::atomic<std::uint32_t>* word) { Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr); }

// Waits while *word == seen, at most about a millisecond.
void WaitBriefly(std::atomic<std::uint32_t>* word, std::uint32_t seen) {
    const timespec ms = {0, 1000000};
    Futex(word, FUTEX_WAIT_PRIVATE, seen, &ms);
}

int HoldSignal() { return SIGRTMIN + 4; }

// A store to code on one processor reaches another's instruction stream only
// after that processor serialises; a held thread does so on its way out of
// the hold, before it can run the rewritten bytes. cpuid is the instruction
// every x86-64 has for it, and it is safe in a signal handler.
void SerializeInstructionStream() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    asm volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d) : : "memory");
}

constexpr std::size_t kMaxThreads = 8192;

// Shared between the controller and the signal handlers; atomics only.
std::atomic<std::uint32_t> g_hold_gen{0};     // non-zero while a hold is on
std::atomic<std::uint32_t> g_release_gen{0};  // last generation released
std::atomic<std::uint32_t> g_ack_seq{0};      // bumped by each acknowledgement
std::atomic<std::uint32_t> g_inside{0};       // handlers running right now
std::atomic<int> g_slot_tid[kMaxThreads];
std::atomic<std::uint32_t> g_slot_ack[kMaxThreads];
std::atomic<std::uintptr_t> g_slot_ip[kMaxThreads];  // where the thread stands while held
std::atomic<std::size_t> g_slot_count{0};
std::atomic<const FIpFixup*> g_fixups{nullptr};
std::atomic<std::size_t> g_fixup_count{0};

// Controller-only bookkeeping.
std::uint32_t g_gen_counter = 0;
bool g_slot_settled[kMaxThreads];  // acknowledged, gone, or left asleep
timespec g_slot_sent[kMaxThreads];
struct sigaction g_previous_action;
bool g_installed = false;
pid_t g_pid = 0;
const FCodeRange* g_changing = nullptr;  // during a hold
std::size_t g_changing_count = 0;

void HoldHandler(int, siginfo_t* info, void* raw_context) {
    const int saved_errno = errno;
    g_inside.fetch_add(1);
    const std::uint32_t gen = g_hold_gen.load();
    if (gen != 0 && info && info->si_code == SI_TKILL && info->si_pid == g_pid) {
        const int tid = static_cast<int>(syscall(SYS_gettid));
        const std::size_t count = g_slot_count.load();
        std::size_t slot = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (g_slot_tid[i].load() == tid) {
                slot = i;
                break;
            }
        }
        auto* context = static_cast<ucontext_t*>(raw_context);
        if (slot < count) {
            if (context) g_slot_ip[slot].store(static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]));
            g_slot_ack[slot].store(gen);
            g_ack_seq.fetch_add(1);
            WakeAll(&g_ack_seq);
            for (;;) {
                const std::uint32_t released = g_release_gen.load();
                if (released >= gen) break;
                Futex(&g_release_gen, FUTEX_WAIT_PRIVATE, released, nullptr);
            }
            SerializeInstructionStream();
            const FIpFixup* table = g_fixups.load();
            const std::size_t entries = g_fixup_count.load();
            if (table && context) {
                auto& ip = context->uc_mcontext.gregs[REG_RIP];
                for (std::size_t i = 0; i < entries; ++i) {
                    if (static_cast<std::uintptr_t>(ip) == table[i].From) {
                        ip = static_cast<greg_t>(table[i].To);
                        break;
                    }
                }
            }
        }
    }
    g_inside.fetch_sub(1);
    WakeAll(&g_inside);
    errno = saved_errno;
}

double SecondsSince(const timespec& t) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - t.tv_sec) + static_cast<double>(now.tv_nsec - t.tv_nsec) * 1e-9;
}

// A thread that has not acknowledged for this long is looked at. One that
// sleeps with the signal blocked, is stopped, or sleeps although its signal
// is gone (something else took it: a sanitizer's runtime defers signals) will
// not come; it runs no code while it sleeps, so it is left so unless it
// sleeps on bytes about to change.
constexpr double kInspectSeconds = 0.05;
// One that is runnable is merely waiting for a processor and is waited for,
// up to this: past it the hold is given up rather than hang the caller.
constexpr double kGiveUpSeconds = 30.0;

bool KnownTid(int tid, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (g_slot_tid[i].load(std::memory_order_relaxed) == tid) return true;
    }
    return false;
}

struct FDirent64 {
    std::uint64_t Ino;
    std::int64_t Off;
    unsigned short Reclen;
    unsigned char Type;
    char Name[1];
};

// Signals every task not signalled yet. Returns -1 on failure, else how many
// were newly signalled. Raw system calls only: other threads may already be
// held while they hold locks of the C library.
int SignalNewTasks(int self) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return -1;
    alignas(8) char buffer[4096];
    int signalled = 0;
    bool ok = true;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        for (long pos = 0; pos < n;) {
            const auto* entry = reinterpret_cast<const FDirent64*>(buffer + pos);
            pos += entry->Reclen;
            int tid = 0;
            const char* c = entry->Name;
            if (*c < '0' || *c > '9') continue;
            for (; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            const std::size_t count = g_slot_count.load();
            if (tid == self || KnownTid(tid, count)) continue;
            if (count == kMaxThreads) {
                ok = false;
                break;
            }
            g_slot_tid[count].store(tid);
            g_slot_ack[count].store(0);
            g_slot_ip[count].store(0);
            g_slot_settled[count] = false;
            clock_gettime(CLOCK_MONOTONIC, &g_slot_sent[count]);
            g_slot_count.store(count + 1);
            if (syscall(SYS_tgkill, g_pid, tid, HoldSignal()) != 0) {
                // Gone since the listing; any other refusal (the queue of
                // real-time signals full) leaves a thread that cannot be held.
                if (errno != ESRCH) {
                    ok = false;
                    break;
                }
                g_slot_settled[count] = true;
            }
            ++signalled;
        }
        if (!ok) break;
    }
    syscall(SYS_close, fd);
    return ok ? signalled : -1;
}

// What /proc tells about a task that has not acknowledged.
struct FTaskView {
    bool Gone = false;
    char State = '?';
    bool SignalBlocked = false;
    bool SignalPending = false;
};

const char* FindLine(const char* text, const char* key) {
    const std::size_t n = std::strlen(key);
    for (const char* line = text; *line;) {
        if (std::strncmp(line, key, n) == 0) return line + n;
        const char* next = std::strchr(line, '\n');
        if (!next) break;
        line = next + 1;
    }
    return nullptr;
}

bool SignalBit(const char* field, int signal) {
    if (!field) return false;
    while (*field == ' ' || *field == '\t') ++field;
    std::uint64_t mask = 0;
    for (; *field; ++field) {
        const char c = *field;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        mask = (mask << 4) | static_cast<std::uint64_t>(digit);
    }
    return (mask >> (signal - 1)) & 1;
}

// Reads /proc/self/task/<tid>/<leaf> into text (null-terminated). Raw system
// calls and the caller's buffer: the other threads may be held inside the C
// library's allocator. -1 when the file cannot be opened (errno tells why).
long ReadTaskFile(int tid, const char* leaf, char* text, std::size_t capacity) {
    char path[64] = "/proc/self/task/";
    std::size_t at = std::strlen(path);
    char digits[16];
    std::size_t n = 0;
    for (unsigned v = static_cast<unsigned>(tid); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) path[at++] = digits[--n];
    path[at++] = '/';
    std::memcpy(path + at, leaf, std::strlen(leaf) + 1);
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return -1;
    std::size_t size = 0;
    for (;;) {
        const long got = syscall(SYS_read, fd, text + size, capacity - 1 - size);
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
        if (size == capacity - 1) break;
    }
    syscall(SYS_close, fd);
    text[size] = 0;
    return static_cast<long>(size);
}

FTaskView ViewTask(int tid) {
    FTaskView view;
    char text[8192];
    if (ReadTaskFile(tid, "status", text, sizeof text) < 0) {
        view.Gone = errno == ENOENT || errno == ESRCH;
        return view;
    }
    if (const char* state = FindLine(text, "State:")) {
        while (*state == ' ' || *state == '\t') ++state;
        view.State = *state;
    }
    view.Gone = view.State == 'Z' || view.State == 'X';
    view.SignalBlocked = SignalBit(FindLine(text, "SigBlk:"), HoldSignal());
    view.SignalPending = SignalBit(FindLine(text, "SigPnd:"), HoldSignal());
    return view;
}

// Where a task that is not running will resume; 0 when it is running or
// that cannot be told. The last field of the syscall file, in both its
// in-a-system-call and its blocked-elsewhere forms.
std::uintptr_t SleepingPc(int tid) {
    char text[256];
    if (ReadTaskFile(tid, "syscall", text, sizeof text) <= 0) return 0;
    const char* last = nullptr;
    for (const char* c = text; *c; ++c) {
        if (c[0] == '0' && c[1] == 'x') last = c + 2;
    }
    if (!last) return 0;
    std::uintptr_t pc = 0;
    for (; *last; ++last) {
        const char c = *last;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        pc = (pc << 4) | static_cast<std::uintptr_t>(digit);
    }
    return pc;
}

bool OnChangingBytes(std::uintptr_t pc) {
    for (std::size_t i = 0; i < g_changing_count; ++i) {
        if (pc >= g_changing[i].Begin && pc < g_changing[i].End) return true;
    }
    return false;
}

enum class EWait { Pending, Settled, Hopeless };

EWait CheckSlot(std::size_t i, std::uint32_t gen) {
    if (g_slot_ack[i].load() == gen) return EWait::Settled;
    const int tid = g_slot_tid[i].load();
    if (syscall(SYS_tgkill, g_pid, tid, 0) != 0 && errno == ESRCH) return EWait::Settled;
    const double waited = SecondsSince(g_slot_sent[i]);
    if (waited < kInspectSeconds) return EWait::Pending;
    const FTaskView view = ViewTask(tid);
    // It may have acknowledged and gone to sleep in the handler meanwhile.
    if (g_slot_ack[i].load() == gen) return EWait::Settled;
    if (view.Gone) return EWait::Settled;  // exiting: it runs no more code
    // Only an interruptible sleep counts: a thread that took the signal and
    // faulted at the start of the handler waits uninterruptibly ('D'), with
    // the signal blocked by the handler's mask, and will acknowledge.
    const bool stopped = view.State == 'T' || view.State == 't';
    const bool asleep = view.State == 'S';
    if (stopped || (asleep && (view.SignalBlocked || !view.SignalPending))) {
        const std::uintptr_t pc = SleepingPc(tid);
        if (pc != 0) {
            g_slot_ip[i].store(pc);
            return OnChangingBytes(pc) ? EWait::Hopeless : EWait::Settled;
        }
    }
    return waited < kGiveUpSeconds ? EWait::Pending : EWait::Hopeless;
}

// True once every signalled thread has acknowledged, gone, or been left
// asleep; false when one of them cannot be held.
bool WaitForAcknowledgements(std::uint32_t gen) {
    for (;;) {
        const std::uint32_t seq = g_ack_seq.load();
        bool pending = false;
        const std::size_t count = g_slot_count.load();
        for (std::size_t i = 0; i < count; ++i) {
            if (g_slot_settled[i]) continue;
            switch (CheckSlot(i, gen)) {
            case EWait::Settled:
                g_slot_settled[i] = true;
                break;
            case EWait::Pending:
                pending = true;
                break;
            case EWait::Hopeless:
                return false;
            }
        }
        if (!pending) return true;
        WaitBriefly(&g_ack_seq, seq);
    }
}

void FinishRelease(std::uint32_t gen) {
    g_release_gen.store(gen);
    WakeAll(&g_release_gen);
    g_hold_gen.store(0);
    for (;;) {
        const std::uint32_t inside = g_inside.load();
        if (inside == 0) break;
        WaitBriefly(&g_inside, inside);
    }
    g_fixups.store(nullptr);
    g_fixup_count.store(0);
    g_slot_count.store(0);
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
    return mprotect(reinterpret_cast<void*>(begin), end - begin, ToNative(prot)) == 0;
}

bool QueryPatchPages(std::uintptr_t address, std::size_t size, FPatchPages& out) {
    out = {};
    const std::uintptr_t first = address & ~(kPageSize - 1);
    const std::uintptr_t last = (address + size - 1) & ~(kPageSize - 1);
    if (last - first > kPageSize) return false;
    std::vector<FMapping> maps = ReadMappings();
    for (std::uintptr_t page = first; page <= last; page += kPageSize) {
        auto it = std::find_if(maps.begin(), maps.end(),
                               [page](const FMapping& m) { return page >= m.Begin && page < m.End; });
        if (it == maps.end()) return false;
        out.Page[out.Count] = page;
        out.Prot[out.Count] = it->Prot;
        ++out.Count;
    }
    return true;
}

namespace {

// Writable and still executable while the bytes change: the page may hold the
// very code doing the write, or the handler the held threads sit in.
bool Unlock(std::uintptr_t page, unsigned prot) {
    if (mprotect(reinterpret_cast<void*>(page), kPageSize, ToNative(prot | PROT_W | PROT_X)) == 0) return true;
    // Some systems refuse writable+executable; plain writable still works when
    // neither this code nor the handler lives on the page.
    return mprotect(reinterpret_cast<void*>(page), kPageSize, ToNative((prot | PROT_W) & ~PROT_X)) == 0;
}

bool Relock(const FPatchPages& pages, int count) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        ok = mprotect(reinterpret_cast<void*>(pages.Page[i]), kPageSize, ToNative(pages.Prot[i])) == 0 && ok;
    }
    return ok;
}

}  // namespace

bool WriteCode(std::uint8_t* address, const std::uint8_t* bytes, std::size_t size, const FPatchPages& pages) {
    for (int i = 0; i < pages.Count; ++i) {
        if (!Unlock(pages.Page[i], pages.Prot[i])) {
            Relock(pages, i);
            return false;
        }
    }
    std::uint8_t old[32];
    if (size > sizeof old) {
        Relock(pages, pages.Count);
        return false;
    }
    std::memcpy(old, address, size);
    std::memcpy(address, bytes, size);
    FlushInstructionCache(address, size);
    if (!Relock(pages, pages.Count)) {
        // Could not restore protection: take the write back rather than leave
        // a page writable. The pages are still writable at this point.
        std::memcpy(address, old, size);
        FlushInstructionCache(address, size);
        Relock(pages, pages.Count);
        return false;
    }
    return true;
}

// x86 keeps instruction fetch coherent with stores; the serialising return
// from the hold's signal handler covers the other threads.
void FlushInstructionCache(const void*, std::size_t) {}

bool InstallThreadHold() {
    if (g_installed) return true;
    g_pid = getpid();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = HoldHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    // Nothing else runs on a held thread, not even another signal's handler.
    sigfillset(&action.sa_mask);
    if (sigaction(HoldSignal(), &action, &g_previous_action) != 0) return false;
    g_installed = true;
    return true;
}

void RemoveThreadHold() {
    if (!g_installed) return;
    // Ignoring first discards a signal still pending for a thread that had it
    // blocked, which the previous action (often the default: terminate) must
    // never see.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(HoldSignal(), &ignore, nullptr);
    sigaction(HoldSignal(), &g_previous_action, nullptr);
    g_installed = false;
}

bool HoldThreads(const FCodeRange* changing, std::size_t count) {
    if (!g_installed) return false;
    g_changing = changing;
    g_changing_count = changing ? count : 0;
    // Someone else's handler for the signal would leave every thread running.
    struct sigaction current;
    if (sigaction(HoldSignal(), nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) ||
        current.sa_sigaction != HoldHandler) {
        return false;
    }
    const std::uint32_t gen = ++g_gen_counter == 0 ? ++g_gen_counter : g_gen_counter;
    g_slot_count.store(0);
    g_fixups.store(nullptr);
    g_fixup_count.store(0);
    g_hold_gen.store(gen);
    const int self = static_cast<int>(syscall(SYS_gettid));
    // Threads may start threads until they are held; read the task list
    // again until it shows nobody new. A thread that cannot be held fails
    // the whole hold, the code must not change under it: the others are let
    // go, and a signal still on its way finds no hold and returns at once.
    for (;;) {
        const int signalled = SignalNewTasks(self);
        if (signalled < 0 || !WaitForAcknowledgements(gen)) {
            FinishRelease(gen);
            return false;
        }
        if (signalled == 0) return true;
    }
}

bool AnyHeldThreadIn(std::uintptr_t begin, std::uintptr_t end) {
    const std::size_t count = g_slot_count.load();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uintptr_t ip = g_slot_ip[i].load();
        if (ip >= begin && ip < end) return true;
    }
    return false;
}

void ReleaseThreads(const FIpFixup* fixups, std::size_t count) {
    const std::uint32_t gen = g_hold_gen.load();
    if (gen == 0) return;
    g_fixups.store(fixups);
    g_fixup_count.store(fixups ? count : 0);
    FinishRelease(gen);
}

}  // namespace camrig::mh
