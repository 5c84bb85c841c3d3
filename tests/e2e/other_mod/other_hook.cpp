// Another mod, in miniature: it detours the game's CameraTick the way other
// hook engines do and counts the calls that reach its detour, so a test can
// see that camrig's detour and this one both run. How it hooks comes from
// CAMRIG_TEST_OTHER_HOOK:
//   jmp5        at load, a 5-byte jmp rel32 to a relay near the function
//               (the relay jumps on to the detour through memory);
//   abs14       at load, the 14-byte jmp [rip+0] with the detour's address;
//   jmp5-after  a 5-byte jmp, once the function's entry has been detoured
//               by someone else (camrig), on top of that detour.
// CAMRIG_TEST_OTHER_HOOK_TARGET=Palanquin hooks Palanquin instead, a
// function found by its own entry bytes, which the jump then covers.
// At exit it writes its count to other_hook.count in the current folder.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#define OTHER_HOSTCALL
#else
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#define OTHER_HOSTCALL __attribute__((ms_abi))
#endif

namespace {

using TickFn = void(OTHER_HOSTCALL*)(void*, float, void*, void*);
using PalanquinFn = void*(OTHER_HOSTCALL*)(void*, void*);

// Set before the jump goes in; the game may be running its frames then.
std::atomic<void*> Original{nullptr};
std::atomic<unsigned> Calls{0};

OTHER_HOSTCALL void OtherTick(void* camera, float dt, void* a3, void* a4) {
    Calls.fetch_add(1, std::memory_order_relaxed);
    reinterpret_cast<TickFn>(Original.load(std::memory_order_acquire))(camera, dt, a3, a4);
}

OTHER_HOSTCALL void* OtherPalanquin(void* a1, void* a2) {
    Calls.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<PalanquinFn>(Original.load(std::memory_order_acquire))(a1, a2);
}

struct FRange {
    std::uint8_t* Begin = nullptr;
    std::size_t Size = 0;
};

// The executable's code.
int CodeRanges(FRange* out, int most) {
    int count = 0;
#if defined(_WIN32)
    auto* const base = reinterpret_cast<std::uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections && count < most; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0) continue;
        out[count++] = {base + section->VirtualAddress, section->Misc.VirtualSize};
    }
#else
    struct FWalk {
        FRange* Out;
        int Most;
        int* Count;
    } walk{out, most, &count};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* context) {
            auto* w = static_cast<FWalk*>(context);
            for (int i = 0; i < info->dlpi_phnum && *w->Count < w->Most; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
                w->Out[(*w->Count)++] = {reinterpret_cast<std::uint8_t*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz};
            }
            return 1;  // the executable comes first: only it
        },
        &walk);
#endif
    return count;
}

bool WantsPalanquin() {
    const char* target = std::getenv("CAMRIG_TEST_OTHER_HOOK_TARGET");
    return target != nullptr && std::strcmp(target, "Palanquin") == 0;
}

// Palanquin by its entry: push rdi; sub rsp, 30h; mov qword [rsp+20h], -2.
std::uint8_t* FindPalanquin() {
    static const std::uint8_t entry[] = {0x40, 0x57, 0x48, 0x83, 0xEC, 0x30, 0x48, 0xC7, 0x44, 0x24, 0x20,
                                         0xFE, 0xFF, 0xFF, 0xFF, 0x48, 0x89, 0x5C, 0x24, 0x48};
    FRange ranges[16];
    const int count = CodeRanges(ranges, 16);
    for (int r = 0; r < count; ++r) {
        for (std::size_t at = 0; at + sizeof entry <= ranges[r].Size; ++at) {
            if (std::memcmp(ranges[r].Begin + at, entry, sizeof entry) == 0) return ranges[r].Begin + at;
        }
    }
    return nullptr;
}

// The function to hook: CameraTick, through its call site in the frame
// routine, or Palanquin.
std::uint8_t* FindTarget() {
    if (WantsPalanquin()) return FindPalanquin();
    static const int site[] = {0x4D, 0x8B, 0xCC, 0x4C, 0x8B, 0xC6, 0x41, 0x0F, 0x28, 0xC8, 0x48, 0x8B, 0x4F, -1, 0xE8};
    constexpr std::size_t n = sizeof site / sizeof site[0];
    FRange ranges[16];
    const int count = CodeRanges(ranges, 16);
    for (int r = 0; r < count; ++r) {
        for (std::size_t at = 0; at + n + 4 <= ranges[r].Size; ++at) {
            const std::uint8_t* p = ranges[r].Begin + at;
            std::size_t k = 0;
            while (k < n && (site[k] < 0 || p[k] == site[k])) ++k;
            if (k < n) continue;
            std::int32_t displacement = 0;
            std::memcpy(&displacement, p + 15, sizeof displacement);
            return const_cast<std::uint8_t*>(p) + 19 + displacement;
        }
    }
    return nullptr;
}

// A page within a jump's reach of target, for the relay and the trampoline.
std::uint8_t* NearPage(const std::uint8_t* target) {
    const auto t = reinterpret_cast<std::uintptr_t>(target) & ~std::uintptr_t{0xFFFF};
    for (std::uintptr_t distance = 0x1000000; distance < 0x40000000; distance += 0x100000) {
        for (const std::uintptr_t hint : {t - distance, t + distance}) {
#if defined(_WIN32)
            if (void* page = VirtualAlloc(reinterpret_cast<void*>(hint), 4096, MEM_COMMIT | MEM_RESERVE,
                                          PAGE_EXECUTE_READWRITE))
                return static_cast<std::uint8_t*>(page);
#else
            void* page = mmap(reinterpret_cast<void*>(hint), 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (page != MAP_FAILED) return static_cast<std::uint8_t*>(page);
#endif
        }
    }
    return nullptr;
}

void WriteCode(std::uint8_t* at, const std::uint8_t* bytes, std::size_t size) {
#if defined(_WIN32)
    DWORD old = 0;
    VirtualProtect(at, size, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(at, bytes, size);
    VirtualProtect(at, size, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, size);
#else
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(at) + size;
    mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE | PROT_EXEC);
    std::memcpy(at, bytes, size);
    mprotect(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_EXEC);
#endif
}

// FF 25 00000000, then the address: jmp [rip+0].
std::size_t AbsoluteJump(std::uint8_t* at, const void* to) {
    const std::uint8_t opcode[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(at, opcode, 6);
    const auto address = reinterpret_cast<std::uintptr_t>(to);
    std::memcpy(at + 6, &address, 8);
    return 14;
}

void Hook(bool absolute) {
    std::uint8_t* const target = FindTarget();
    if (target == nullptr) return;
    std::uint8_t* const page = NearPage(target);
    if (page == nullptr) return;
    std::uint8_t* const relay = page;
    std::uint8_t* const trampoline = page + 64;

    // The trampoline: the instructions the patch covers, then back.
    std::size_t covered = 0;
    if (target[0] == 0xE9) {
        // Someone's jump is there already: the trampoline goes where it goes.
        std::int32_t displacement = 0;
        std::memcpy(&displacement, target + 1, sizeof displacement);
        AbsoluteJump(trampoline, target + 5 + displacement);
        covered = 5;
    } else {
        // CameraTick's own entry: mov [rsp+8],rbx (5); mov [rsp+10h],rsi (5);
        // push rdi (1); sub rsp,30h (4). Palanquin's: push rdi (2); sub
        // rsp,30h (4); mov qword [rsp+20h],-2 (9).
        covered = WantsPalanquin() ? (absolute ? 15 : 6) : (absolute ? 15 : 5);
        std::memcpy(trampoline, target, covered);
        AbsoluteJump(trampoline + covered, target + covered);
    }
    Original.store(trampoline, std::memory_order_release);
    const void* const detour = WantsPalanquin() ? reinterpret_cast<const void*>(&OtherPalanquin)
                                                : reinterpret_cast<const void*>(&OtherTick);

    std::uint8_t patch[15];
    std::memset(patch, 0xCC, sizeof patch);
    if (absolute) {
        AbsoluteJump(patch, detour);
    } else {
        AbsoluteJump(relay, detour);
        const auto displacement = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(relay) -
                                                            reinterpret_cast<std::intptr_t>(target + 5));
        patch[0] = 0xE9;
        std::memcpy(patch + 1, &displacement, 4);
    }
    WriteCode(target, patch, covered);
}

// After someone else: wait until the entry is a jump (its writer holds every
// thread while it writes, this one included), then a moment for it to finish.
// The game waits 100 ms without a change before it plays.
void HookAfterOthers() {
    const std::uint8_t* const target = FindTarget();
    if (target == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*static_cast<const volatile std::uint8_t*>(target) != 0xE9) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Hook(false);
}

void Start() {
    const char* mode = std::getenv("CAMRIG_TEST_OTHER_HOOK");
    if (mode == nullptr) return;
    if (std::strcmp(mode, "jmp5") == 0) Hook(false);
    if (std::strcmp(mode, "abs14") == 0) Hook(true);
    if (std::strcmp(mode, "jmp5-after") == 0) std::thread(HookAfterOthers).detach();
}

void WriteCount() {
    if (std::FILE* file = std::fopen("other_hook.count", "wb")) {
        std::fprintf(file, "%u\n", Calls.load());
        std::fclose(file);
    }
}

}  // namespace

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Start();
    if (reason == DLL_PROCESS_DETACH) WriteCount();
    return TRUE;
}
#else
__attribute__((constructor)) void OtherHookLoad() { Start(); }
__attribute__((destructor)) void OtherHookUnload() { WriteCount(); }
#endif
