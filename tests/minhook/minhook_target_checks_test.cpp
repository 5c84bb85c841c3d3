// What the engine does with entries whose displaced bytes are reached from
// elsewhere: branches to the entry or into the patch, calls that return into
// it, functions shorter than the patch, code in shared file mappings, and
// the status order of the MinHook calls.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/minhook.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/swappable_code.h"
#include "tests/minhook/test_functions.h"

namespace {

class MinHookTargets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MH_Initialize(), MH_OK); }
    void TearDown() override { MH_Uninitialize(); }
};

TestFn g_orig = nullptr;
int g_detour_calls = 0;
CAMRIG_SYSV_ABI long CountingDetour(long a, long b, long c, long d) {
    ++g_detour_calls;
    return g_orig(a, b, c, d);
}

// Branches whose destination lies among the displaced bytes land in the
// trampoline's copy: one hooked call runs the detour once, and the
// trampoline never enters it.
TEST_F(MinHookTargets, BranchesWithinThePatchStayInTheTrampoline) {
    struct FCase {
        const char* Name;
        TestFn Fn;
        long A, D;
    };
    const FCase cases[] = {
        {"back to the entry", tf_count_down, 5, 0},
        {"forward, taken", tf_skip_inside, 7, 0},
        {"forward, not taken", tf_skip_inside, 7, 1},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const long expected = c.Fn(c.A, 0, 0, c.D);
        ASSERT_EQ(MH_CreateHook(Addr(c.Fn), Addr(CountingDetour), reinterpret_cast<void**>(&g_orig)), MH_OK);
        ASSERT_EQ(MH_EnableHook(Addr(c.Fn)), MH_OK);
        g_detour_calls = 0;
        EXPECT_EQ(c.Fn(c.A, 0, 0, c.D), expected);
        EXPECT_EQ(g_detour_calls, 1);
        g_detour_calls = 0;
        EXPECT_EQ(g_orig(c.A, 0, 0, c.D), expected);
        EXPECT_EQ(g_detour_calls, 0);
        ASSERT_EQ(MH_RemoveHook(Addr(c.Fn)), MH_OK);
    }
}

// A displaced call leaves the same return address as the original: the
// function's own code after it, never the trampoline.
using AddressFn = std::intptr_t(CAMRIG_SYSV_ABI*)(long, long, long, long);
AddressFn g_orig_address = nullptr;
CAMRIG_SYSV_ABI std::intptr_t AddressDetour(long a, long b, long c, long d) {
    ++g_detour_calls;
    return g_orig_address(a, b, c, d);
}

TEST_F(MinHookTargets, DisplacedCallReturnsIntoTheFunction) {
    const std::intptr_t own = tf_return_address(0, 0, 0, 0);
    ASSERT_EQ(own, reinterpret_cast<std::intptr_t>(Addr(tf_return_address)) + 5);
    ASSERT_EQ(MH_CreateHook(Addr(tf_return_address), Addr(AddressDetour), reinterpret_cast<void**>(&g_orig_address)),
              MH_OK);
    EXPECT_EQ(g_orig_address(0, 0, 0, 0), own);
    ASSERT_EQ(MH_EnableHook(Addr(tf_return_address)), MH_OK);
    g_detour_calls = 0;
    EXPECT_EQ(tf_return_address(0, 0, 0, 0), own);
    EXPECT_EQ(g_detour_calls, 1);
}

CAMRIG_SYSV_ABI long Seven() { return 7; }
CAMRIG_SYSV_ABI long Marker();

TEST_F(MinHookTargets, RefusedEntries) {
    struct FCase {
        const char* Name;
        void* Target;
        const char* Why;  // found in the refusal's text
    };
    const FCase cases[] = {
        // A thread inside the callee would return into the rewritten bytes.
        {"a call that returns into the patch", Addr(tf_call_inside), "returns into"},
        {"a branch back into the patch from 400 bytes on", Addr(tf_branch_back_far), "branches into"},
        {"ends inside the patch, code follows", Addr(tf_ends_early), "ends inside"},
        {"a cold part far away jumps back to entry+4", Addr(tf_cold_return), "cold part"},
#if !defined(_WIN32)
        {"a relative jump table has a case at entry+2", Addr(tf_table_target), "jump table"},
#endif
    };
    for (const FCase& c : cases) {
        const auto before = CodeBytes(c.Target);
        void* orig = nullptr;
        EXPECT_EQ(MH_CreateHook(c.Target, Addr(CountingDetour), &orig), MH_ERROR_UNSUPPORTED_FUNCTION) << c.Name;
        EXPECT_NE(std::string(camrig::mh::LastRefusalText()).find(c.Why), std::string::npos)
            << c.Name << ": " << camrig::mh::LastRefusalText();
        EXPECT_EQ(orig, nullptr) << c.Name;
        EXPECT_EQ(CodeBytes(c.Target), before) << c.Name;
    }
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(CountingDetour), nullptr), MH_OK);
    EXPECT_STREQ(camrig::mh::LastRefusalText(), "") << "a create that works clears it";
    EXPECT_EQ(tf_call_inside(0, Seven, 0, 0), 7);
    EXPECT_EQ(tf_branch_back_far(3, 0, 0, 0), 3);
    EXPECT_EQ(tf_cold_return(-4, 0, 0, 0), 4);
#if !defined(_WIN32)
    EXPECT_EQ(tf_table_switch(1, 5, 0, 0), 105);
#endif
}

// A trampoline (or the relay beside it) is the engine's own code: hooked, its
// slot would be freed under the other hook's jump when the first is removed.
TEST_F(MinHookTargets, TheEnginesOwnSlotsAreRefused) {
    void* trampoline = nullptr;
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(CountingDetour), &trampoline), MH_OK);
    auto* slot = static_cast<std::uint8_t*>(trampoline);
    for (std::uint8_t* target : {slot, slot + 16, slot + 200}) {
        void* orig = nullptr;
        EXPECT_EQ(MH_CreateHook(target, Addr(Marker), &orig), MH_ERROR_UNSUPPORTED_FUNCTION);
        EXPECT_NE(std::string(camrig::mh::LastRefusalText()).find("own trampolines"), std::string::npos);
        EXPECT_EQ(orig, nullptr);
    }
    ASSERT_EQ(MH_RemoveHook(Addr(tf_jcc8)), MH_OK);
    EXPECT_EQ(MH_CreateHook(trampoline, Addr(Marker), nullptr), MH_ERROR_UNSUPPORTED_FUNCTION)
        << "a retired slot is still the engine's";
}

TEST_F(MinHookTargets, ShortFunctionFollowedByPadding) {
    const auto before = CodeBytes(Addr(tf_short_padded));
    ASSERT_EQ(MH_CreateHook(Addr(tf_short_padded), Addr(CountingDetour), reinterpret_cast<void**>(&g_orig)), MH_OK);
    ASSERT_EQ(MH_EnableHook(Addr(tf_short_padded)), MH_OK);
    g_detour_calls = 0;
    EXPECT_EQ(tf_short_padded(9, 0, 0, 0), 0);
    EXPECT_EQ(g_detour_calls, 1);
    ASSERT_EQ(MH_RemoveHook(Addr(tf_short_padded)), MH_OK);
    EXPECT_EQ(CodeBytes(Addr(tf_short_padded)), before);
}

#if !defined(_WIN32)
// The C library's copy routines share code: on some builds one of them ends
// with a jump a few bytes into another's entry. Hooking memcpy must either be
// refused or leave every one of them working.
using MemFn = void* (*)(void*, const void*, std::size_t);
MemFn g_orig_memcpy = nullptr;
void* MemcpyDetour(void* d, const void* s, std::size_t n) { return g_orig_memcpy(d, s, n); }

TEST_F(MinHookTargets, HookingTheLibrarysMemcpy) {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    auto* memcpy_fn = reinterpret_cast<MemFn>(dlsym(libc, "memcpy"));
    auto* mempcpy_fn = reinterpret_cast<MemFn>(dlsym(libc, "mempcpy"));
    ASSERT_TRUE(memcpy_fn && mempcpy_fn);
    const MH_STATUS created =
        MH_CreateHook(Addr(memcpy_fn), Addr(MemcpyDetour), reinterpret_cast<void**>(&g_orig_memcpy));
    std::printf("[ note     ] hooking memcpy: %s %s\n", MH_StatusToString(created), camrig::mh::LastRefusalText());
    if (created != MH_OK) {
        EXPECT_EQ(created, MH_ERROR_UNSUPPORTED_FUNCTION);
        dlclose(libc);
        return;
    }
    ASSERT_EQ(MH_EnableHook(Addr(memcpy_fn)), MH_OK);
    char from[64] = "the quick brown fox jumps over the lazy dog, twice over.";
    char to[64] = {};
    for (std::size_t n : {1u, 7u, 16u, 33u, 57u}) {
        EXPECT_EQ(mempcpy_fn(to, from, n), to + n);
        EXPECT_EQ(std::memcmp(to, from, n), 0);
    }
    char printed[128];
    std::snprintf(printed, sizeof printed, "%s|%d", from, 42);
    EXPECT_EQ(std::string(printed), std::string(from) + "|42");
    ASSERT_EQ(MH_DisableHook(Addr(memcpy_fn)), MH_OK);
    dlclose(libc);
}

#endif

CAMRIG_SYSV_ABI long Marker() { return -5; }

// MH_Uninitialize that cannot put a hook's bytes back stays initialised with
// the hook still known; once the bytes can be written, a retry finishes.
TEST(MinHookUninitialize, FailureKeepsTheEngineForARetry) {
    FSwappableCode code;
    ASSERT_NE(code.Code, nullptr);
    ASSERT_EQ(MH_Initialize(), MH_OK);
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
    ASSERT_EQ(MH_CreateHook(code.Code, Addr(Marker), nullptr), MH_OK);
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
    if (!code.LockAsSharedFile()) {
        MH_Uninitialize();
        GTEST_SKIP() << "no file system here allows executable file mappings";
    }
    EXPECT_EQ(MH_Uninitialize(), MH_ERROR_MEMORY_PROTECT);
    EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(MH_DisableHook(code.Code), MH_ERROR_MEMORY_PROTECT) << "still known, still enabled";
    EXPECT_EQ(tf_jcc8(3, 0, 0, 0), 6) << "what could be put back is";
    ASSERT_TRUE(code.Unlock());
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
    EXPECT_EQ(code.Call(), 42);
}

#if defined(_WIN32)
TEST_F(MinHookTargets, SharedFileMappingIsRefused) {
    const std::string path = ::testing::TempDir() + "camrig_mh_view.bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::uint8_t page[4096];
    std::memset(page, 0xCC, sizeof page);
    const std::uint8_t body[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    std::memcpy(page, body, sizeof body);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, page, sizeof page, &written, nullptr) && written == sizeof page);
    // Writable and executable, so that only the engine's own check refuses it.
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_EXECUTE_READWRITE, 0, 0, nullptr);
    void* code = section ? MapViewOfFile(section, FILE_MAP_WRITE | FILE_MAP_EXECUTE, 0, 0, sizeof page) : nullptr;
    if (!code) {
        if (section) CloseHandle(section);
        CloseHandle(file);
        GTEST_SKIP() << "no executable view of a file here";
    }
    EXPECT_EQ(MH_CreateHook(code, Addr(Marker), nullptr), MH_ERROR_UNSUPPORTED_FUNCTION);
    MH_EnableHook(code);
    UnmapViewOfFile(code);
    CloseHandle(section);
    std::uint8_t on_disk[sizeof body] = {};
    DWORD read = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(file, on_disk, sizeof on_disk, &read, nullptr) && read == sizeof on_disk);
    EXPECT_EQ(std::memcmp(on_disk, body, sizeof body), 0);
    CloseHandle(file);
}
#else
TEST_F(MinHookTargets, SharedFileMappingIsRefused) {
    std::string path = ::testing::TempDir() + "camrig_mh_XXXXXX";
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    std::uint8_t page[4096];
    std::memset(page, 0xCC, sizeof page);
    const std::uint8_t body[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    std::memcpy(page, body, sizeof body);
    ASSERT_EQ(write(fd, page, sizeof page), static_cast<ssize_t>(sizeof page));
    void* code = mmap(nullptr, sizeof page, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    if (code == MAP_FAILED) {
        close(fd);
        unlink(path.c_str());
        GTEST_SKIP() << "no file system here allows executable file mappings";
    }
    EXPECT_EQ(MH_CreateHook(code, Addr(Marker), nullptr), MH_ERROR_UNSUPPORTED_FUNCTION);
    MH_EnableHook(code);
    std::uint8_t on_disk[sizeof body] = {};
    ASSERT_EQ(pread(fd, on_disk, sizeof on_disk, 0), static_cast<ssize_t>(sizeof on_disk));
    EXPECT_EQ(std::memcmp(on_disk, body, sizeof body), 0);
    munmap(code, sizeof page);
    close(fd);
    unlink(path.c_str());
}
#endif

// Executability is checked before whether the target is already hooked.
TEST_F(MinHookTargets, NonExecutableDetourOfAHookedTarget) {
    static unsigned char data[16] = {0xC3};
    ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_OK);
    EXPECT_EQ(MH_CreateHook(Addr(tf_jcc8), data, nullptr), MH_ERROR_NOT_EXECUTABLE);
    EXPECT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), nullptr), MH_ERROR_ALREADY_CREATED);
}

}  // namespace
