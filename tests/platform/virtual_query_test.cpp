/*
 * Checks VirtualQuery against memory whose layout the tests know: the executable's own image, and
 * anonymous pages that they map, reprotect or unmap themselves. Most tests go through Query, which
 * fails the test if the call does not fill a whole structure, and take their pages from FPages,
 * which releases them on scope exit. The order of queries matters, because a query that starts
 * where the same thread's previous region ended continues a walk and may be answered from the
 * earlier reading of the maps.
 */
#include <dlfcn.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "platform/win32/win32.h"

namespace {

constexpr std::uintptr_t kPage = 0x1000;
// One page short of 2^47: 0x800000000000 - 0x1000. It is the first address that can no longer be
// queried.
constexpr std::uintptr_t kUserSpaceTop = 0x7FFFFFFFF000;

// One object of each kind of image memory: code, initialised data, zero-filled data.
int ImageData = 42;
char ImageZeroFill[64 * 1024];
int ImageCode() { return ImageData; }

// Finds the load address by asking the dynamic linker which object contains ImageCode, so it holds
// wherever the executable was loaded.
void* ExecutableBase() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&ImageCode), &info);
    return info.dli_fbase;
}

// A failed call is recorded as a test failure but does not stop the caller, which then goes on
// with the returned structure.
MEMORY_BASIC_INFORMATION Query(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info) << address;
    return info;
}

// Anonymous pages of our own, unmapped at the end.
struct FPages {
    // A failed mmap leaves MAP_FAILED in Base, so each test asserts on Base before using the
    // pages.
    explicit FPages(std::size_t count, int protection = PROT_READ | PROT_WRITE)
        : Size(count * kPage),
          Base(static_cast<char*>(mmap(nullptr, Size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    // Unmaps the full span even when a test has already unmapped a page within it; munmap accepts
    // ranges with holes.
    ~FPages() { munmap(Base, Size); }
    // Size must stay declared before Base: members are initialised in declaration order, and the
    // mmap call that sets Base reads Size.
    std::size_t Size;
    char* Base;
};

// Each region must begin exactly where the previous one ended, free gaps included, so the sizes
// add up from the executable's base to kUserSpaceTop. The failing query at that address is what
// ends the loop.
TEST(VirtualQueryTest, WalkFromExecutableBaseIsContiguousAndEndsWithInvalidParameter) {
    auto* address = static_cast<const char*>(ExecutableBase());
    std::uintptr_t expected = reinterpret_cast<std::uintptr_t>(address);
    int regions = 0;
    int freeRegions = 0;
    MEMORY_BASIC_INFORMATION info{};
    SetLastError(ERROR_SUCCESS);
    while (VirtualQuery(address, &info, sizeof info) != 0) {
        // These are assertions because a wrong base or a zero size would make every later step
        // meaningless, or keep the walk on the same address.
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(info.BaseAddress), expected);
        ASSERT_GT(info.RegionSize, 0u);
        ASSERT_EQ(info.RegionSize % kPage, 0u);
        if (info.State == MEM_FREE) {
            ++freeRegions;
            EXPECT_EQ(info.AllocationBase, nullptr);
            EXPECT_EQ(info.Protect, PAGE_NOACCESS);
        } else {
            ASSERT_EQ(info.State, MEM_COMMIT);
            EXPECT_NE(info.AllocationBase, nullptr);
            EXPECT_LE(reinterpret_cast<std::uintptr_t>(info.AllocationBase), expected);
        }
        expected += info.RegionSize;
        address = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        // Bounds the walk, so a query that never fails cannot loop forever.
        ASSERT_LT(++regions, 100000);
    }
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(expected, kUserSpaceTop);
    EXPECT_GT(freeRegions, 0);
}

TEST(VirtualQueryTest, ImageRegionsReportTheExecutableBase) {
    void* base = ExecutableBase();
    // The array spans 16 pages, so its last byte lies beyond the file-backed part of the data
    // segment, in anonymous memory. It must still be reported as part of the image, with the same
    // allocation base.
    const void* parts[] = {reinterpret_cast<const void*>(&ImageCode), &ImageData, &ImageZeroFill[0],
                           &ImageZeroFill[sizeof ImageZeroFill - 1], base};
    for (const void* part : parts) {
        const MEMORY_BASIC_INFORMATION info = Query(part);
        EXPECT_EQ(info.AllocationBase, base) << part;
        EXPECT_EQ(info.State, MEM_COMMIT) << part;
        EXPECT_EQ(info.Type, MEM_IMAGE) << part;
    }
    EXPECT_EQ(Query(reinterpret_cast<const void*>(&ImageCode)).Protect, PAGE_EXECUTE_READ);
    EXPECT_EQ(Query(&ImageData).Protect, PAGE_READWRITE);

    HMODULE first = nullptr;
    DWORD needed = 0;
    // The buffer has room for one handle only, so just the first module is received; it has to
    // equal the base found through the dynamic linker.
    ASSERT_TRUE(K32EnumProcessModules(OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()), &first,
                                      sizeof first, &needed));
    EXPECT_EQ(first, base);
}

TEST(VirtualQueryTest, ProtectionFollowsTheMappingsBits) {
    const struct {
        int Protection;
        DWORD Expected;
    } cases[] = {
        {PROT_NONE, PAGE_NOACCESS},
        {PROT_READ, PAGE_READONLY},
        {PROT_READ | PROT_WRITE, PAGE_READWRITE},
        {PROT_READ | PROT_EXEC, PAGE_EXECUTE_READ},
        {PROT_READ | PROT_WRITE | PROT_EXEC, PAGE_EXECUTE_READWRITE},
    };
    for (const auto& c : cases) {
        FPages pages(2, c.Protection);
        ASSERT_NE(pages.Base, MAP_FAILED);
        // An address inside the second page: the region starts at that page.
        const MEMORY_BASIC_INFORMATION info = Query(pages.Base + kPage + 123);
        EXPECT_EQ(info.BaseAddress, pages.Base + kPage) << c.Protection;
        // The kernel may have merged our pages with a neighbour of the same kind.
        EXPECT_LE(info.AllocationBase, static_cast<void*>(pages.Base)) << c.Protection;
        EXPECT_EQ(info.Protect, c.Expected) << c.Protection;
        EXPECT_EQ(info.State, MEM_COMMIT) << c.Protection;
        EXPECT_EQ(info.Type, MEM_PRIVATE) << c.Protection;
        // Only a lower bound, since a merged neighbour can also lengthen the region past the
        // second page.
        EXPECT_GE(info.RegionSize, kPage) << c.Protection;
    }
}

TEST(VirtualQueryTest, NoAccessPageInsideAMappingIsARegionOfItsOwn) {
    FPages pages(3);
    ASSERT_NE(pages.Base, MAP_FAILED);
    // Splits one mapping into read/write, no access, read/write. The sizes below can be exact
    // because the protection changes at both edges of the middle page.
    ASSERT_EQ(mprotect(pages.Base + kPage, kPage, PROT_NONE), 0);

    const MEMORY_BASIC_INFORMATION before = Query(pages.Base);
    EXPECT_EQ(before.Protect, PAGE_READWRITE);
    EXPECT_EQ(before.RegionSize, kPage);

    const MEMORY_BASIC_INFORMATION guard = Query(pages.Base + kPage);
    EXPECT_EQ(guard.BaseAddress, pages.Base + kPage);
    EXPECT_EQ(guard.RegionSize, kPage);
    EXPECT_EQ(guard.Protect, PAGE_NOACCESS);
    // An inaccessible page is still committed; only an unmapped one, as in GapIsFree, counts as
    // free.
    EXPECT_EQ(guard.State, MEM_COMMIT);

    EXPECT_EQ(Query(pages.Base + 2 * kPage).Protect, PAGE_READWRITE);
}

TEST(VirtualQueryTest, GapIsFree) {
    FPages pages(3);
    ASSERT_NE(pages.Base, MAP_FAILED);
    // The pages left on both sides bound the hole, so the free region is exactly one page.
    ASSERT_EQ(munmap(pages.Base + kPage, kPage), 0);

    const MEMORY_BASIC_INFORMATION gap = Query(pages.Base + kPage);
    EXPECT_EQ(gap.BaseAddress, pages.Base + kPage);
    EXPECT_EQ(gap.RegionSize, kPage);
    EXPECT_EQ(gap.State, MEM_FREE);
    EXPECT_EQ(gap.AllocationBase, nullptr);
    EXPECT_EQ(gap.Protect, PAGE_NOACCESS);
    EXPECT_EQ(gap.Type, 0u);
}

// A walk reads the maps once; every query that does not continue a walk on
// its own thread reads them afresh and sees what changed since.
TEST(VirtualQueryTest, QueriesOutsideAWalkSeeChangesMadeSinceThePreviousOne) {
    // Three read/write pages between two inaccessible ones, so that no
    // neighbouring mapping merges with them.
    FPages pages(5);
    ASSERT_NE(pages.Base, MAP_FAILED);
    ASSERT_EQ(mprotect(pages.Base, kPage, PROT_NONE), 0);
    ASSERT_EQ(mprotect(pages.Base + 4 * kPage, kPage, PROT_NONE), 0);
    // Of pages 0 to 4, base is page 1, and the read/write run covers pages 1 to 3.
    char* const base = pages.Base + kPage;
    EXPECT_EQ(Query(base).RegionSize, 3 * kPage);

    // The same page again is no walk step.
    ASSERT_EQ(mprotect(base + kPage, kPage, PROT_READ), 0);
    // The read-only page 2 now cuts the run from three pages to one. An answer from the earlier
    // reading would still say three.
    const MEMORY_BASIC_INFORMATION first = Query(base);
    EXPECT_EQ(first.RegionSize, kPage);
    EXPECT_EQ(first.Protect, PAGE_READWRITE);

    // The walk's next page, asked from another thread, is no step of its walk.
    ASSERT_EQ(munmap(base + kPage, kPage), 0);
    MEMORY_BASIC_INFORMATION other{};
    // This address is where the region in first ended, so only the change of thread makes it a
    // fresh query. The join comes before other is read.
    std::thread([&] { other = Query(base + kPage); }).join();
    EXPECT_EQ(other.State, MEM_FREE);
    EXPECT_EQ(other.RegionSize, kPage);

    // A step of this thread's walk after a fresh query: from the fresh picture.
    const MEMORY_BASIC_INFORMATION start = Query(base);
    EXPECT_EQ(start.RegionSize, kPage);
    // Page 2 directly follows the region just returned, so this does continue the walk, and it
    // must show the hole that start's reading already contained.
    const MEMORY_BASIC_INFORMATION step = Query(base + start.RegionSize);
    EXPECT_EQ(step.State, MEM_FREE);
    EXPECT_EQ(Query(base + 2 * kPage).Protect, PAGE_READWRITE);
}

// Covers addresses at or above the top, a length one byte too short and a null result pointer.
// Each must return 0 and set the error code, which is reset before every case so that an earlier
// failure cannot satisfy the check.
TEST(VirtualQueryTest, BadQueriesFailWithInvalidParameter) {
    MEMORY_BASIC_INFORMATION info{};
    const struct {
        const void* Address;
        MEMORY_BASIC_INFORMATION* Info;
        SIZE_T Length;
    } cases[] = {
        {reinterpret_cast<const void*>(kUserSpaceTop), &info, sizeof info},
        {reinterpret_cast<const void*>(UINTPTR_MAX), &info, sizeof info},
        {reinterpret_cast<const void*>(0xFFFFFFFFFF600000), &info, sizeof info},  // [vsyscall]
        {&info, &info, sizeof info - 1},
        {&info, nullptr, sizeof info},
    };
    for (const auto& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(VirtualQuery(c.Address, c.Info, c.Length), 0u) << c.Address;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.Address;
    }
    // The last page below the top is still a valid query.
    EXPECT_EQ(VirtualQuery(reinterpret_cast<const void*>(kUserSpaceTop - 1), &info, sizeof info), sizeof info);
}

}  // namespace
