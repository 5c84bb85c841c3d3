// Windows side of the hook engine: VirtualQuery and VirtualAlloc for the
// address space, VirtualProtect around every write of code (never writable
// and executable at once), and SuspendThread for the hold, with instruction
// pointers moved by SetThreadContext.
//
// While threads are held, nothing here touches a heap or a lock in user
// space: a held thread may own either.
#include "platform/minhook/os.h"

#include "platform/minhook/hold_failure.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace camrig::mh {
namespace {

DWORD ToNative(unsigned prot) {
    const bool r = prot & PROT_R, w = prot & PROT_W, x = prot & PROT_X;
    if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (w) return PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
}

// Guard pages fault on first touch and count as unreadable.
unsigned FromNative(DWORD protect) {
    if (protect & PAGE_GUARD) return PROT_NONE_;
    switch (protect & 0xFF) {
    case PAGE_READONLY:
        return PROT_R;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
        return PROT_R | PROT_W;
    case PAGE_EXECUTE:
        return PROT_X;
    case PAGE_EXECUTE_READ:
        return PROT_R | PROT_X;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
        return PROT_R | PROT_W | PROT_X;
    default:
        return PROT_NONE_;
    }
}

bool Query(std::uintptr_t address, MEMORY_BASIC_INFORMATION& info) {
    return VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == sizeof info;
}

std::uintptr_t PageOf(std::uintptr_t address) { return address & ~(kPageSize - 1); }

// ---- writing code ------------------------------------------------------------

// While a page of code is writable it is not executable, so the thread doing
// the write must not run code on it. The engine's own code may share a page
// with a target (tests hook functions of their own executable), so the
// sequence "unlock, copy, relock" runs from a page of its own: the stub below,
// copied once into private memory. It calls only VirtualProtect; WriteCode
// refuses to touch the system images that call runs through, so their own
// functions cannot be hooked on Windows.
//
// Microsoft x64 convention; rcx = FWriteJob*. Returns 0 when nothing was
// written (a page could not be made writable; those made so are restored),
// 1 when written and restored, 2 when written but a restore failed.
struct FWriteJob {
    BOOL(WINAPI* VirtualProtectFn)(LPVOID, SIZE_T, DWORD, PDWORD);  // +0
    std::uint8_t* Destination;                                      // +8
    const std::uint8_t* Source;                                     // +16
    std::uint64_t Size;                                             // +24
    std::uint64_t Page[2];                                          // +32, +40
    DWORD Previous[2];                                              // +48, +52
    DWORD Count;                                                    // +56
    DWORD Scratch;                                                  // +60
};
static_assert(offsetof(FWriteJob, Page) == 32 && offsetof(FWriteJob, Previous) == 48 &&
              offsetof(FWriteJob, Count) == 56 && offsetof(FWriteJob, Scratch) == 60);

//        push rbx; push rsi; sub rsp, 40; mov rbx, rcx
//        VirtualProtect(Page[0], 4096, PAGE_READWRITE, &Previous[0]); jz none
//        if Count >= 2: VirtualProtect(Page[1], 4096, PAGE_READWRITE, &Previous[1]); jz undo0
//        copy Size bytes Source -> Destination, one byte at a time (r10, r11, rcx)
//        esi = 1
//        if Count >= 2: VirtualProtect(Page[1], 4096, Previous[1], &Scratch) or esi = 2
//        VirtualProtect(Page[0], 4096, Previous[0], &Scratch) or esi = 2; eax = esi; done
// undo0: VirtualProtect(Page[0], 4096, Previous[0], &Scratch)
// none:  xor eax, eax
// done:  add rsp, 40; pop rsi; pop rbx; ret
constexpr std::uint8_t kWriteStub[] = {
    0x53, 0x56, 0x48, 0x83, 0xec, 0x28, 0x48, 0x89, 0xcb, 0x48, 0x8b, 0x4b, 0x20, 0xba, 0x00, 0x10,
    0x00, 0x00, 0x41, 0xb8, 0x04, 0x00, 0x00, 0x00, 0x4c, 0x8d, 0x4b, 0x30, 0xff, 0x13, 0x85, 0xc0,
    0x0f, 0x84, 0x9b, 0x00, 0x00, 0x00, 0x83, 0x7b, 0x38, 0x02, 0x72, 0x19, 0x48, 0x8b, 0x4b, 0x28,
    0xba, 0x00, 0x10, 0x00, 0x00, 0x41, 0xb8, 0x04, 0x00, 0x00, 0x00, 0x4c, 0x8d, 0x4b, 0x34, 0xff,
    0x13, 0x85, 0xc0, 0x74, 0x69, 0x48, 0x8b, 0x4b, 0x18, 0x4c, 0x8b, 0x53, 0x08, 0x4c, 0x8b, 0x5b,
    0x10, 0x48, 0x85, 0xc9, 0x74, 0x11, 0x41, 0x8a, 0x03, 0x41, 0x88, 0x02, 0x49, 0xff, 0xc2, 0x49,
    0xff, 0xc3, 0x48, 0xff, 0xc9, 0xeb, 0xea, 0xbe, 0x01, 0x00, 0x00, 0x00, 0x83, 0x7b, 0x38, 0x02,
    0x72, 0x1c, 0x48, 0x8b, 0x4b, 0x28, 0xba, 0x00, 0x10, 0x00, 0x00, 0x44, 0x8b, 0x43, 0x34, 0x4c,
    0x8d, 0x4b, 0x3c, 0xff, 0x13, 0x85, 0xc0, 0x75, 0x05, 0xbe, 0x02, 0x00, 0x00, 0x00, 0x48, 0x8b,
    0x4b, 0x20, 0xba, 0x00, 0x10, 0x00, 0x00, 0x44, 0x8b, 0x43, 0x30, 0x4c, 0x8d, 0x4b, 0x3c, 0xff,
    0x13, 0x85, 0xc0, 0x75, 0x05, 0xbe, 0x02, 0x00, 0x00, 0x00, 0x89, 0xf0, 0xeb, 0x15, 0x48, 0x8b,
    0x4b, 0x20, 0xba, 0x00, 0x10, 0x00, 0x00, 0x44, 0x8b, 0x43, 0x30, 0x4c, 0x8d, 0x4b, 0x3c, 0xff,
    0x13, 0x31, 0xc0, 0x48, 0x83, 0xc4, 0x28, 0x5e, 0x5b, 0xc3,
};

using WriteStubFn = int (*)(FWriteJob*);

// Code the writing thread runs while a page is not executable: the stub and
// the images the protection call runs through down to the system call.
struct FWriter {
    WriteStubFn Stub = nullptr;
    decltype(FWriteJob::VirtualProtectFn) VirtualProtectFn = nullptr;
    struct FRange {
        std::uintptr_t Begin, End;
    } Busy[5] = {};
    int BusyCount = 0;
};

// The image holding address, whole: the protection call runs through
// further functions of its DLLs (kernel32 into kernelbase into ntdll, other
// helpers on the way, varying by system version), so no page of those images
// may lose its execute right under it. Outside any image, the page around
// address.
void AddImageExtent(FWriter& writer, const void* address) {
    if (!address || writer.BusyCount == 5) return;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::uintptr_t begin = PageOf(at), end = PageOf(at) + kPageSize;
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) &&
        module) {
        const auto base = reinterpret_cast<std::uintptr_t>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
        if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE) {
            begin = base;
            end = base + nt->OptionalHeader.SizeOfImage;
        }
    }
    writer.Busy[writer.BusyCount++] = {begin, end};
}

// A jmp [rip+disp32] at address (how an import stub forwards): where it goes.
const void* ForwardOf(const void* address) {
    const auto* code = static_cast<const std::uint8_t*>(address);
    if (!code || code[0] != 0xFF || code[1] != 0x25) return nullptr;
    std::int32_t disp = 0;
    std::memcpy(&disp, code + 2, 4);
    const void* target = nullptr;
    std::memcpy(&target, code + 6 + disp, sizeof target);
    return target;
}

// Built at the first write; thread-safe by the engine's serialised API.
const FWriter* Writer() {
    static FWriter writer;
    static bool ready = false;
    if (ready) return writer.Stub ? &writer : nullptr;
    ready = true;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    writer.VirtualProtectFn = &VirtualProtect;
    void* page = VirtualAlloc(nullptr, kPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!page) return nullptr;
    std::memcpy(page, kWriteStub, sizeof kWriteStub);
    DWORD old = 0;
    if (!VirtualProtect(page, kPageSize, PAGE_EXECUTE_READ, &old)) {
        VirtualFree(page, 0, MEM_RELEASE);
        return nullptr;
    }
    ::FlushInstructionCache(GetCurrentProcess(), page, kPageSize);
    writer.Stub = reinterpret_cast<WriteStubFn>(page);
    const void* protect = reinterpret_cast<const void*>(writer.VirtualProtectFn);
    AddImageExtent(writer, page);
    AddImageExtent(writer, protect);
    AddImageExtent(writer, ForwardOf(protect));
    // kernel32's VirtualProtect may call kernelbase's rather than jump to it.
    if (HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll")) {
        AddImageExtent(writer, reinterpret_cast<const void*>(GetProcAddress(kernelbase, "VirtualProtect")));
    }
    if (ntdll) AddImageExtent(writer, reinterpret_cast<const void*>(GetProcAddress(ntdll, "NtProtectVirtualMemory")));
    return &writer;
}

bool HoldsWriterCode(const FWriter& writer, std::uintptr_t page) {
    for (int i = 0; i < writer.BusyCount; ++i) {
        if (writer.Busy[i].Begin < page + kPageSize && page < writer.Busy[i].End) return true;
    }
    return false;
}

int RunWrite(const FWriter& writer, std::uint8_t* address, const std::uint8_t* bytes, std::size_t size,
             const FPatchPages& pages) {
    FWriteJob job = {};
    job.VirtualProtectFn = writer.VirtualProtectFn;
    job.Destination = address;
    job.Source = bytes;
    job.Size = size;
    job.Count = static_cast<DWORD>(pages.Count);
    for (int i = 0; i < pages.Count; ++i) job.Page[i] = pages.Page[i];
    return writer.Stub(&job);
}

// ---- thread hold -----------------------------------------------------------

struct FHeldThread {
    DWORD Id;
    HANDLE Handle;
    std::uintptr_t Rip;
    bool Suspended;
    bool Readable;  // running or once run: its context can be read
};
// The position of a thread whose context was not read.
constexpr std::uintptr_t kUnknownRip = ~std::uintptr_t{0};

// Fixed storage: while threads are held nothing may allocate (a held thread
// may own the heap's lock).
constexpr std::size_t kMaxThreads = 8192;
FHeldThread g_held[kMaxThreads];
std::size_t g_held_count = 0;
// The process's main thread runs a game's frames: it is suspended last and
// resumed first, so it stands still for the writes and little else.
DWORD g_main_id = 0;
bool g_holding = false;
bool g_installed = false;

// The loader's lock, which ExitProcess takes before it ends every other
// thread. A hold keeps it until every held thread runs again: were the
// installer ended mid-hold, a thread it had suspended (under Wine the
// exiting thread itself, its suspension arriving while it asks for the end)
// would never be resumed, and the process would never end. No held thread
// can own it, since the hold takes it first. Its owner may be waiting on the
// engine (a library unloaded while hooks change), so the hold only tries for
// it, for a while, and goes on without it rather than wait for ever.
using LockLoaderFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
constexpr ULONG kLoaderLockTryOnly = 2;
constexpr ULONG kLoaderLockAcquired = 1;
constexpr int kLoaderLockTries = 200;  // 1 ms apart
struct FExitLock {
    LockLoaderFn Lock = nullptr;
    UnlockLoaderFn Unlock = nullptr;
    ULONG_PTR Cookie = 0;
    bool Taken = false;
};
FExitLock g_exit_lock;

void FindExitLock() {
    if (g_exit_lock.Lock) return;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    const FARPROC lock = GetProcAddress(ntdll, "LdrLockLoaderLock");
    const FARPROC unlock = GetProcAddress(ntdll, "LdrUnlockLoaderLock");
    if (!lock || !unlock) return;
    g_exit_lock.Unlock = reinterpret_cast<UnlockLoaderFn>(reinterpret_cast<void (*)()>(unlock));
    g_exit_lock.Lock = reinterpret_cast<LockLoaderFn>(reinterpret_cast<void (*)()>(lock));
}

// Before any thread is held, so waiting here stalls nobody.
void TakeExitLock() {
    if (!g_exit_lock.Lock) return;
    for (int attempt = 0; attempt < kLoaderLockTries; ++attempt) {
        ULONG disposition = 0;
        if (g_exit_lock.Lock(kLoaderLockTryOnly, &disposition, &g_exit_lock.Cookie) >= 0 &&
            disposition == kLoaderLockAcquired) {
            g_exit_lock.Taken = true;
            return;
        }
        Sleep(1);
    }
}

void ReturnExitLock() {
    if (!g_exit_lock.Taken) return;
    g_exit_lock.Taken = false;
    g_exit_lock.Unlock(0, g_exit_lock.Cookie);
}

constexpr DWORD kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

bool Fail(EHoldFailure reason, DWORD thread = 0, DWORD error = 0) {
    FHoldFailure& f = HoldFailureRecord();
    f = FHoldFailure{};
    f.Reason = reason;
    f.Thread = static_cast<int>(thread);
    f.Error = error;
    return false;
}

bool Known(DWORD id) {
    for (std::size_t i = 0; i < g_held_count; ++i) {
        if (g_held[i].Id == id) return true;
    }
    return false;
}

bool Exited(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// Gone, or gone within a moment.
bool Ending(HANDLE thread) { return WaitForSingleObject(thread, 20) == WAIT_OBJECT_0; }

bool InsideChanging(std::uintptr_t rip, const FCodeRange* changing, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The first byte is no danger: a thread there runs whichever
        // instruction it finds when it resumes.
        if (rip > changing[i].Begin && rip < changing[i].End) return true;
    }
    return false;
}

bool OnFixup(std::uintptr_t rip, const FIpFixup* fixups, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (fixups[i].From == rip) return true;
    }
    return false;
}

// Whether a thread suspended by someone else has ever run. One that has
// may stand anywhere, in bytes about to change too, so its context is read
// like any other's. One that has not may be a thread whose creator has not
// let it start yet, and that creator may be held: under Wine reading its
// context then waits for a start that never comes. It stands at its start
// address, in no code of the program's, and its position stays unknown.
bool HasRun(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return false;
    return (kernel.dwLowDateTime | kernel.dwHighDateTime | user.dwLowDateTime | user.dwHighDateTime) != 0;
}

// Threads are taken in steps, each over every new thread before the next:
// open them all, ask them all to stop, then read where each stands. Under
// Wine each of these calls is a round trip to its server, and a thread stands
// still from its own suspension to the release: opening the later threads
// first keeps that out of the earlier ones' stall, and since SuspendThread
// only asks and reading a context waits until the thread has stopped, asking
// them all first lets them stop together rather than one after another.

// False, with the reason recorded, when the thread cannot be opened.
bool OpenOne(DWORD id) {
    HANDLE thread = OpenThread(kThreadAccess, FALSE, id);
    if (!thread) {
        const DWORD error = GetLastError();
        // No thread of that id any more: it exited after the snapshot.
        return error == ERROR_INVALID_PARAMETER ? true : Fail(EHoldFailure::ThreadNotOpened, id, error);
    }
    if (g_held_count == kMaxThreads) {
        CloseHandle(thread);
        return Fail(EHoldFailure::TooManyThreads, id);
    }
    g_held[g_held_count++] = {id, thread, kUnknownRip, false, false};
    return true;
}

// Suspends the threads opened from index `from` on. False, with the reason
// recorded, when one cannot be suspended; one that is gone is dropped.
bool SuspendOpened(std::size_t from) {
    for (std::size_t i = from; i < g_held_count;) {
        FHeldThread& held = g_held[i];
        const DWORD previous = SuspendThread(held.Handle);
        if (previous == static_cast<DWORD>(-1)) {
            const DWORD error = GetLastError();
            if (!Exited(held.Handle)) return Fail(EHoldFailure::ThreadNotSuspended, held.Id, error);
            CloseHandle(held.Handle);
            held = g_held[--g_held_count];
            continue;
        }
        held.Suspended = true;
        held.Readable = previous == 0 || HasRun(held.Handle);
        ++i;
    }
    return true;
}

// Reads where the threads held from index `from` on stand, once each has
// really stopped. False, with the reason recorded, when one cannot be read
// or stands where it could not resume.
bool ReadPositions(std::size_t from, const FCodeRange* changing, std::size_t changing_count,
                   const FIpFixup* fixups, std::size_t fixup_count) {
    for (std::size_t i = from; i < g_held_count;) {
        FHeldThread& held = g_held[i];
        if (!held.Readable) {
            ++i;
            continue;
        }
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (!GetThreadContext(held.Handle, &context)) {
            const DWORD error = GetLastError();
            // A thread on its way out has no context to give; it runs no more
            // code of its own.
            if (!Ending(held.Handle)) return Fail(EHoldFailure::ContextUnreadable, held.Id, error);
            ResumeThread(held.Handle);
            CloseHandle(held.Handle);
            held = g_held[--g_held_count];
            continue;
        }
        held.Rip = static_cast<std::uintptr_t>(context.Rip);
        if (InsideChanging(held.Rip, changing, changing_count) && !OnFixup(held.Rip, fixups, fixup_count)) {
            return Fail(EHoldFailure::InsideChangingBytes, held.Id);
        }
        ++i;
    }
    return true;
}

// The thread list. Not the tool-help snapshot: it may allocate from the
// process heap (Wine's does), whose lock a held thread can own, and the list
// is read again while threads are held. This reads the system's process
// list into memory of our own, which only grows.
using QuerySystemInformationFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct FThreadList {
    QuerySystemInformationFn Query = nullptr;
    void* Buffer = nullptr;
    ULONG Size = 0;
};
FThreadList g_list;

bool ReadThreadList() {
    if (!g_list.Query) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const FARPROC proc = ntdll ? GetProcAddress(ntdll, "NtQuerySystemInformation") : nullptr;
        if (!proc) return Fail(EHoldFailure::ThreadListUnreadable, 0, GetLastError());
        g_list.Query = reinterpret_cast<QuerySystemInformationFn>(reinterpret_cast<void (*)()>(proc));
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status =
            g_list.Buffer ? g_list.Query(SystemProcessInformation, g_list.Buffer, g_list.Size, &needed) : kInfoLengthMismatch;
        if (status >= 0) return true;
        if (status != kInfoLengthMismatch) return Fail(EHoldFailure::ThreadListUnreadable, 0, static_cast<DWORD>(status));
        // Room for the list to grow before the next read.
        const ULONG size = std::max<ULONG>(needed + needed / 2, std::max<ULONG>(g_list.Size * 2, 256 * 1024));
        void* bigger = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!bigger) return Fail(EHoldFailure::ThreadListUnreadable, 0, GetLastError());
        if (g_list.Buffer) VirtualFree(g_list.Buffer, 0, MEM_RELEASE);
        g_list.Buffer = bigger;
        g_list.Size = size;
    }
    return Fail(EHoldFailure::ThreadListUnreadable, 0, static_cast<DWORD>(kInfoLengthMismatch));
}

// One pass over a fresh thread list. -1 on failure, else how many threads
// were newly held.
// The thread created first, the first listed if the times tie (Wine reports
// one time for all).
DWORD MainThread(const SYSTEM_THREAD_INFORMATION* threads, ULONG count) {
    DWORD main = 0;
    LONGLONG earliest = 0;
    for (ULONG i = 0; i < count; ++i) {
        // The third time of the record is the thread's creation.
        const LONGLONG created = threads[i].Reserved1[2].QuadPart;
        if (i == 0 || created < earliest) {
            main = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(threads[i].ClientId.UniqueThread));
            earliest = created;
        }
    }
    return main;
}

int HoldNewThreads(const FCodeRange* changing, std::size_t changing_count, const FIpFixup* fixups,
                   std::size_t fixup_count) {
    if (!ReadThreadList()) return -1;
    const DWORD self = GetCurrentThreadId();
    const DWORD process = GetCurrentProcessId();
    const auto* entry = static_cast<const SYSTEM_PROCESS_INFORMATION*>(g_list.Buffer);
    for (;;) {
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId)) == process) break;
        if (entry->NextEntryOffset == 0) {
            Fail(EHoldFailure::ThreadListUnreadable);
            return -1;
        }
        entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(reinterpret_cast<const char*>(entry) +
                                                                    entry->NextEntryOffset);
    }
    // The process's threads follow its record.
    const auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(entry + 1);
    const std::size_t before = g_held_count;
    if (before == 0) g_main_id = MainThread(threads, entry->NumberOfThreads);
    bool main_is_new = false;
    for (ULONG i = 0; i < entry->NumberOfThreads; ++i) {
        const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(threads[i].ClientId.UniqueThread));
        if (id == self || Known(id)) continue;
        if (id == g_main_id) {
            main_is_new = true;
            continue;
        }
        if (!OpenOne(id)) return -1;
    }
    if (main_is_new && !OpenOne(g_main_id)) return -1;
    if (!SuspendOpened(before) || !ReadPositions(before, changing, changing_count, fixups, fixup_count)) return -1;
    return static_cast<int>(g_held_count - before);
}

// Every thread runs again before any handle is closed, the main one first.
void ResumeAll() {
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < g_held_count; ++i) {
            if (g_held[i].Suspended && (g_held[i].Id == g_main_id) == (pass == 0)) ResumeThread(g_held[i].Handle);
        }
    }
    for (std::size_t i = 0; i < g_held_count; ++i) CloseHandle(g_held[i].Handle);
    g_held_count = 0;
    g_holding = false;
    ReturnExitLock();
}

}  // namespace

bool QueryRegion(std::uintptr_t address, FRegion& out) {
    MEMORY_BASIC_INFORMATION info;
    if (!Query(address, info) || info.State != MEM_COMMIT) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    out.Begin = begin;
    out.End = begin + info.RegionSize;
    out.Prot = FromNative(info.Protect);
    out.Shared = info.Type == MEM_MAPPED;
    return true;
}

void* AllocateNear(std::uintptr_t lo, std::uintptr_t hi, std::size_t size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t granularity = system.dwAllocationGranularity;
    size = (size + kPageSize - 1) & ~(kPageSize - 1);
    lo = std::max(lo, reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress));
    hi = std::min(hi, reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress));
    if (hi < lo || hi - lo + 1 < size) return nullptr;
    const std::uintptr_t center = lo + (hi - lo) / 2;
    const auto align_up = [granularity](std::uintptr_t a) { return (a + granularity - 1) & ~(granularity - 1); };
    const auto align_down = [granularity](std::uintptr_t a) { return a & ~(granularity - 1); };
    const auto fits = [lo, hi, size](std::uintptr_t a) { return a >= lo && a <= hi && hi - a + 1 >= size; };

    // Two walks from the centre, one up and one down, always advancing the
    // one nearer to it; each step is one allocation granule or one region.
    std::uintptr_t up = align_up(center);
    std::uintptr_t down = align_down(center) >= granularity ? align_down(center) - granularity : 0;
    bool up_open = fits(up), down_open = down != 0 && fits(down);
    while (up_open || down_open) {
        const bool take_up = up_open && (!down_open || up - center <= center - down);
        const std::uintptr_t at = take_up ? up : down;
        MEMORY_BASIC_INFORMATION info;
        if (!Query(at, info)) {
            (take_up ? up_open : down_open) = false;
            continue;
        }
        const auto region_end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (info.State == MEM_FREE && region_end - at >= size) {
            if (void* p = VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
                return p;
            }
        }
        if (take_up) {
            // Past this region (free but too small, or taken).
            up = align_up(std::max(region_end, at + 1));
            up_open = up > at && fits(up);
        } else {
            // Below the allocation that holds at, or one granule lower when
            // at is free.
            const std::uintptr_t base =
                info.State == MEM_FREE ? at : reinterpret_cast<std::uintptr_t>(info.AllocationBase);
            down = align_down(std::min(base, at));
            down = down >= granularity ? down - granularity : 0;
            down_open = down != 0 && down < at && fits(down);
        }
    }
    return nullptr;
}

void FreePages(void* address, std::size_t) {
    if (address) VirtualFree(address, 0, MEM_RELEASE);
}

bool Protect(std::uintptr_t address, std::size_t size, unsigned prot) {
    const std::uintptr_t begin = PageOf(address);
    const std::uintptr_t end = PageOf(address + size + kPageSize - 1);
    DWORD old = 0;
    return VirtualProtect(reinterpret_cast<void*>(begin), end - begin, ToNative(prot), &old) != 0;
}

bool QueryPatchPages(const FCodeRange* patches, std::size_t count, FPatchPages* out) {
    for (std::size_t i = 0; i < count; ++i) {
        FPatchPages& pages = out[i];
        pages = {};
        const std::uintptr_t first = PageOf(patches[i].Begin);
        const std::uintptr_t last = PageOf(patches[i].End - 1);
        if (patches[i].End <= patches[i].Begin || last - first > kPageSize) return false;
        for (std::uintptr_t page = first; page <= last; page += kPageSize) {
            MEMORY_BASIC_INFORMATION info;
            if (!Query(page, info) || info.State != MEM_COMMIT) return false;
            pages.Page[pages.Count] = page;
            pages.Prot[pages.Count] = FromNative(info.Protect);
            ++pages.Count;
        }
    }
    return true;
}

namespace {

bool WriteOne(const FWriter& writer, FCodeWrite& w) {
    if (w.Pages.Count < 1 || w.Pages.Count > 2 || w.Size > kMaxCodeWrite) return false;
    for (int i = 0; i < w.Pages.Count; ++i) {
        if (HoldsWriterCode(writer, w.Pages.Page[i])) return false;
    }
    std::memcpy(w.Saved, w.Address, w.Size);
    const int result = RunWrite(writer, w.Address, w.Bytes, w.Size, w.Pages);
    if (result == 0) return false;
    FlushInstructionCache(w.Address, w.Size);
    if (result == 1) return true;
    // A page's protection could not be put back: take the write back rather
    // than leave the new bytes behind a protection nobody asked for.
    RunWrite(writer, w.Address, w.Saved, w.Size, w.Pages);
    FlushInstructionCache(w.Address, w.Size);
    return false;
}

}  // namespace

// Each write runs through the writer stub with its own protection changes:
// they cost no processor-wide flush here worth batching for.
bool WriteCodeBatch(FCodeWrite* writes, std::size_t count) {
    const FWriter* writer = Writer();
    if (!writer) return false;
    std::size_t done = 0;
    while (done < count && WriteOne(*writer, writes[done])) ++done;
    if (done == count) return true;
    while (done-- > 0) {
        FCodeWrite& w = writes[done];
        RunWrite(*writer, w.Address, w.Saved, w.Size, w.Pages);
        FlushInstructionCache(w.Address, w.Size);
    }
    return false;
}

void FlushInstructionCache(const void* address, std::size_t size) {
    ::FlushInstructionCache(GetCurrentProcess(), address, size);
}

void AroundFork(void (*)(), void (*)()) {}

bool InstallThreadHold() {
    FindExitLock();
    g_installed = Writer() != nullptr;
    return g_installed || Fail(EHoldFailure::WriterUnavailable, 0, GetLastError());
}

void RemoveThreadHold() { g_installed = false; }

// Without the table the ranges are whole pages of trampolines, where held
// threads may well stand: nothing to check.
bool HoldThreads(const FCodeRange*, std::size_t) { return HoldThreads(nullptr, 0, nullptr, 0); }

bool HoldThreads(const FCodeRange* changing, std::size_t count, const FIpFixup* fixups, std::size_t fixup_count) {
    ClearHoldFailure();
    if (!g_installed) return Fail(EHoldFailure::WriterUnavailable);
    if (g_holding) return false;
    if (!changing) count = 0;
    if (!fixups) fixup_count = 0;
    g_held_count = 0;
    g_holding = true;
    TakeExitLock();
    // Threads may start threads until they are held: take the snapshot again
    // until it shows nobody new. Any thread that cannot be held fails the
    // whole hold, and every thread held so far runs on.
    for (;;) {
        const int added = HoldNewThreads(changing, count, fixups, fixup_count);
        if (added < 0) {
            ResumeAll();
            return false;
        }
        if (added == 0) return true;
    }
}

bool AnyHeldThreadIn(std::uintptr_t begin, std::uintptr_t end) {
    for (std::size_t i = 0; i < g_held_count; ++i) {
        // One whose position is unknown may be anywhere.
        if (g_held[i].Rip == kUnknownRip || (g_held[i].Rip >= begin && g_held[i].Rip < end)) return true;
    }
    return false;
}

void ReleaseThreads(const FIpFixup* fixups, std::size_t count) {
    if (!g_holding) return;
    for (std::size_t i = 0; i < g_held_count && fixups; ++i) {
        FHeldThread& held = g_held[i];
        for (std::size_t f = 0; f < count; ++f) {
            if (fixups[f].From != held.Rip) continue;
            CONTEXT context = {};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(held.Handle, &context)) {
                context.Rip = fixups[f].To;
                if (SetThreadContext(held.Handle, &context)) held.Rip = fixups[f].To;
            }
            break;
        }
    }
    ResumeAll();
}

}  // namespace camrig::mh
