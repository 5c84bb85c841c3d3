// Trampoline slots: hooks share pages, and a removed hook's slot is reused
// only once no thread can be inside it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <set>
#include <thread>

#include "platform/minhook/minhook.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/held_threads.h"
#include "tests/minhook/test_functions.h"

namespace {

// Returns a value that tf_jcc8(2, 0, 0, 0) does not give unhooked (that is 4), so the result shows
// whether the detour ran.
CAMRIG_SYSV_ABI long Marker(long, long, long, long) { return -3; }

// Clears the low 12 bits to get the start of the 4096-byte page: 0x12345 becomes 0x12000.
std::uintptr_t PageOf(void* p) { return reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095}; }

TEST(MinHookPool, CreateRemoveCyclesReuseTheirPages) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    std::set<std::uintptr_t> pages;
    long errors = 0;
    // Failures are summed rather than asserted, so thousands of cycles end in one check; each
    // failed comparison adds 1.
    for (int i = 0; i < 3000; ++i) {
        void* a = nullptr;
        void* b = nullptr;
        errors += MH_CreateHook(Addr(tf_jcc8), Addr(Marker), &a) != MH_OK;
        errors += MH_CreateHook(Addr(tf_rip_load), Addr(Marker), &b) != MH_OK;
        // Every third cycle enables both hooks, so removal is exercised on enabled hooks as well
        // as on ones that were only created.
        if (i % 3 == 0) errors += MH_EnableHook(MH_ALL_HOOKS) != MH_OK;
        if (i % 3 == 0) errors += tf_jcc8(2, 0, 0, 0) != -3;
        errors += MH_RemoveHook(Addr(tf_jcc8)) != MH_OK;
        errors += MH_RemoveHook(Addr(tf_rip_load)) != MH_OK;
        // The trampoline addresses are stale after removal and serve only as numbers here.
        pages.insert(PageOf(a));
        pages.insert(PageOf(b));
    }
    EXPECT_EQ(errors, 0);
    EXPECT_LE(pages.size(), 2u) << "slots of removed hooks come back";
    EXPECT_EQ(tf_jcc8(2, 0, 0, 0), 4);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

#if !defined(_WIN32)
// A thread asleep in a system call inside a removed hook's trampoline keeps
// that slot from being handed out until it has left.
TEST(MinHookPool, SlotWithAThreadInsideIsNotReused) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    // The hook is never enabled: the reader calls the trampoline directly, which puts it inside
    // the slot without patching the function.
    long (*read_trampoline)(long, void*, long) = nullptr;
    ASSERT_EQ(MH_CreateHook(Addr(tf_read_first), Addr(Marker), reinterpret_cast<void**>(&read_trampoline)), MH_OK);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    std::atomic<bool> returned{false};
    long got = 0;
    char byte = 0;
    std::atomic<int> tid{0};
    std::thread reader([&] {
        tid = static_cast<int>(syscall(SYS_gettid));
        got = read_trampoline(pipe_ends[0], &byte, 1);
        returned = true;
    });
    while (tid.load() == 0 || !SleepsInRead(tid.load())) std::this_thread::yield();
    // The pipe is still empty, so the reader stays blocked in the trampoline while its hook is
    // removed.
    ASSERT_EQ(MH_RemoveHook(Addr(tf_read_first)), MH_OK);
    for (int i = 0; i < 40; ++i) {
        void* other = nullptr;
        ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), &other), MH_OK);
        EXPECT_NE(other, reinterpret_cast<void*>(read_trampoline)) << "cycle " << i;
        ASSERT_EQ(MH_RemoveHook(Addr(tf_jcc8)), MH_OK);
    }
    // Had the reader already left, the cycles above would have proved nothing.
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(write(pipe_ends[1], "y", 1), 1);
    // got and byte are not atomic; the join makes them safe to read here.
    reader.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(byte, 'y');
    // Gone from it now: the next hold frees the slot for the next hook.
    bool reused = false;
    // One match is enough, so the slot may come back later than the first create.
    for (int i = 0; i < 3 && !reused; ++i) {
        void* other = nullptr;
        ASSERT_EQ(MH_CreateHook(Addr(tf_jcc8), Addr(Marker), &other), MH_OK);
        reused = other == reinterpret_cast<void*>(read_trampoline);
        ASSERT_EQ(MH_RemoveHook(Addr(tf_jcc8)), MH_OK);
    }
    EXPECT_TRUE(reused);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}
#endif

}  // namespace
