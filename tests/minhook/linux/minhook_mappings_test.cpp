// The engine's view of the address space from /proc/self/maps, in a process
// whose maps text is far longer than one read of it.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>

#include "platform/minhook/os.h"

namespace {

using camrig::mh::FRegion;
using camrig::mh::kPageSize;

TEST(Mappings, EveryRegionOfALongMapsFileIsFound) {
    // Pages of alternating protection are mappings of their own: 3000 lines,
    // some 200 KiB of text, so the last of them come several reads in.
    // An inaccessible page at either end keeps the kernel from merging the
    // first or last page with a neighbouring mapping of the same kind.
    constexpr std::size_t kPages = 3000;
    auto* reserved = static_cast<std::uint8_t*>(
        mmap(nullptr, (kPages + 2) * kPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(reserved, MAP_FAILED);
    std::uint8_t* const block = reserved + kPageSize;
    ASSERT_EQ(mprotect(block, kPages * kPageSize, PROT_READ), 0);
    for (std::size_t i = 1; i < kPages; i += 2)
        ASSERT_EQ(mprotect(block + i * kPageSize, kPageSize, PROT_READ | PROT_WRITE), 0);

    for (std::size_t i : {std::size_t{0}, std::size_t{1}, kPages / 2, kPages / 2 + 1, kPages - 2, kPages - 1}) {
        const auto page = reinterpret_cast<std::uintptr_t>(block + i * kPageSize);
        FRegion region;
        ASSERT_TRUE(camrig::mh::QueryRegion(page + 100, region)) << "page " << i;
        EXPECT_EQ(region.Begin, page) << "page " << i;
        EXPECT_EQ(region.End, page + kPageSize) << "page " << i;
        const unsigned want = i % 2 ? camrig::mh::PROT_R | camrig::mh::PROT_W : camrig::mh::PROT_R;
        EXPECT_EQ(region.Prot, want) << "page " << i;
        EXPECT_FALSE(region.Shared);
    }
    munmap(reserved, (kPages + 2) * kPageSize);
}

}  // namespace
