#include "hooks/module_scanner.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <filesystem>

#include "log/log.h"
#include "tests/support/log_messages.h"
#include "tests/support/scratch_folder.h"

extern "C" const std::uint8_t scan_twice_first[], scan_twice_second[], scan_rodata_copy[], scan_data_copy[];
extern "C" const std::uint8_t call_forward_site[], call_forward_target[], call_backward_site[], call_backward_target[];
// Not const, because SetAccess takes a writable pointer. The tests address the pages at Page and 2
// * Page, so scan_pages must cover at least three.
extern "C" std::uint8_t scan_pages[], scan_in_middle_page[], scan_across_pages[];

namespace {

// Patterns are kept as hex text because a byte array with the same values would sit in this image
// and be one more match. The parsed form does not match either: its elements are 16 bits wide,
// with the mask in the high byte.
constexpr const char* TwiceText = "9D 3F C1 77 E2 5A 0B 86 F3 14 6E A9";
constexpr const char* CopiedText = "5B E7 02 D9 61 AC 38 F0 4E 95 1D CB";
constexpr const char* MiddlePageText = "D7 48 BA 13 6C F1 25 9E 80 3B E4 57";
constexpr const char* AcrossPagesText = "2E 91 CD 06 B8 73 4A EF 17 62 D0 89";
constexpr const char* NowhereText = "6A 0D F5 C2 33 9B 7E 48 E1 24 B6 5F";

// Protection changes apply to whole pages, and mprotect refuses an address off a page boundary, so
// scan_pages has to be page-aligned.
constexpr std::size_t Page = 4096;

// Page protections, the system's own way, and this program's image.
#if defined(_WIN32)
enum EAccess : DWORD {
    NoAccess = PAGE_NOACCESS,
    ReadOnly = PAGE_READONLY,
    ReadWrite = PAGE_READWRITE,
    ExecuteOnly = PAGE_EXECUTE,
    // PAGE_GUARD is only a modifier and needs a base protection beside it. The first touch of such
    // a page raises an exception and clears the guard.
    Guarded = PAGE_READONLY | PAGE_GUARD,
};
bool SetAccess(std::uint8_t* page, EAccess access) {
    // VirtualProtect fails without a place to store the old protection, even though it is not used
    // here.
    DWORD previous = 0;
    return VirtualProtect(page, Page, access, &previous) != 0;
}
void* OwnImageBase() { return GetModuleHandleA(nullptr); }
std::string OwnFileName() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return std::filesystem::path(path).filename().string();
}
#else
enum EAccess : int {
    NoAccess = PROT_NONE,
    ReadOnly = PROT_READ,
    ReadWrite = PROT_READ | PROT_WRITE,
    ExecuteOnly = PROT_EXEC,
};
bool SetAccess(std::uint8_t* page, EAccess access) { return mprotect(page, Page, access) == 0; }
void* OwnImageBase() {
    // Looks up the image that contains this very function, which gives the load base without
    // asking the scanner.
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&OwnImageBase), &info) != 0 ? info.dli_fbase : nullptr;
}
std::string OwnFileName() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }
#endif

struct FRegionLine {
    std::uintptr_t Base;
    int Size;
};

// "Checking region: %p %d %s" lines, in order.
std::vector<FRegionLine> RegionLines(const std::vector<std::string>& lines) {
    std::vector<FRegionLine> regions;
    for (const std::string& line : lines) {
        void* base = nullptr;
        int size = 0;
        // A result of 2 means that the fixed text and both numbers were read; other log lines give
        // less and are skipped. The name after the size is ignored.
        if (std::sscanf(line.c_str(), "Checking region: %p %d", &base, &size) == 2) {
            regions.push_back({reinterpret_cast<std::uintptr_t>(base), size});
        }
    }
    return regions;
}

class ModuleScanner : public testing::Test {
protected:
    // LogFilePath is global, so each test points it at a fresh file and Log() sees no lines of an
    // earlier test.
    void SetUp() override { LogFilePath = Scratch.File("camrig.log"); }

    static std::vector<std::string> Log() { return ReadLogLines(LogFilePath); }

    // ASSERT_TRUE needs a void function and returns from this helper only, so the calling test's
    // body continues after a failure.
    static void Protect(std::uint8_t* page, EAccess access) { ASSERT_TRUE(SetAccess(page, access)); }

    ScratchFolder Scratch;
};

TEST_F(ModuleScanner, MainModuleBaseIsTheExecutableAndCached) {
    void* const base = GetMainModuleBase();
    // Checked first because OwnImageBase may return null too, and two nulls would compare equal.
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base, OwnImageBase());
    EXPECT_EQ(GetMainModuleBase(), base);
}

TEST_F(ModuleScanner, TwoOccurrencesInOneRegionAscendingWithTheirLines) {
    const BytePattern pattern = ParsePattern(TwiceText);
    EXPECT_EQ(FindPattern(pattern), (std::vector<void*>{const_cast<std::uint8_t*>(scan_twice_first),
                                                        const_cast<std::uint8_t*>(scan_twice_second)}));
    const std::vector<std::string> lines = Log();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Searching for pattern: " + FormatPattern(pattern));
    // Between the search line and the two match lines only region lines may stand: with 6 lines, i
    // runs from 1 to 3.
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("Checking region: ", 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines[lines.size() - 2], "Found signature at " + PointerText(scan_twice_first));
    EXPECT_EQ(lines.back(), "Found signature at " + PointerText(scan_twice_second));

    // The last region checked holds the matches and is named after this program.
    const std::string& last = lines[lines.size() - 3];
    // at(0) throws if the line did not parse, which fails the test instead of reading an empty
    // vector.
    const FRegionLine region = RegionLines({last}).at(0);
    const auto at = reinterpret_cast<std::uintptr_t>(scan_twice_first);
    EXPECT_LE(region.Base, at);
    EXPECT_GT(region.Base + static_cast<std::uintptr_t>(region.Size), at);
    const std::string name = OwnFileName();
    // Only the first 20 characters are required, so a longer program name may appear shortened in
    // the log.
    EXPECT_NE(last.find(name.substr(0, 20)), std::string::npos) << last;
}

TEST_F(ModuleScanner, OnlyTheLowerRegionsMatchesAreReturned) {
    // The linker decides which copy comes first, so the lower one is worked out here. Integers are
    // compared because ordering pointers to unrelated arrays is unspecified.
    const auto lower = std::min(reinterpret_cast<std::uintptr_t>(scan_rodata_copy),
                                reinterpret_cast<std::uintptr_t>(scan_data_copy));
    EXPECT_EQ(FindPattern(ParsePattern(CopiedText)), (std::vector<void*>{reinterpret_cast<void*>(lower)}));
    EXPECT_EQ(Log().back(), "Found signature at " + PointerText(reinterpret_cast<void*>(lower)));
}

TEST_F(ModuleScanner, AbsentPatternWalksToTheEndOfMemory) {
    EXPECT_TRUE(FindPattern(ParsePattern(NowhereText)).empty());
    const std::vector<std::string> lines = Log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "Reached end of scannable memory.");
    EXPECT_EQ(RegionLines(lines).size(), lines.size() - 2);  // every other line checks a region
}

// A page of the image the scanner must not read still gets its line, and the
// walk goes on past it; given back its access, its bytes are found.
TEST_F(ModuleScanner, UnreadablePageIsListedButNotRead) {
    const struct {
        const char* Name;
        EAccess Access;
        bool Read;
    } cases[] = {
        {"no access", NoAccess, false},
#if defined(_WIN32)
        {"guard page", Guarded, false},
        {"execute only, which Windows reads", ExecuteOnly, true},
#else
        {"execute only, which may refuse reads here", ExecuteOnly, false},
#endif
    };
    std::uint8_t* const middle = scan_pages + Page;
    for (const auto& c : cases) {
        // Without this, the lines of the previous case would stay in the file and be counted
        // again.
        std::filesystem::remove(LogFilePath);
        Protect(middle, c.Access);
        const std::vector<void*> found = FindPattern(ParsePattern(MiddlePageText));
        const std::vector<std::string> lines = Log();
        // Access returns before the checks, so the next case and the final search start from a
        // readable page.
        Protect(middle, ReadOnly);

        int middleLines = 0;
        for (const FRegionLine& region : RegionLines(lines)) {
            // A page whose protection differs from its neighbours' forms a region of its own, so
            // its line must show exactly this base and one page as size.
            middleLines += region.Base == reinterpret_cast<std::uintptr_t>(middle) && region.Size == int(Page);
        }
        EXPECT_EQ(middleLines, 1) << c.Name;
        if (c.Read) {
            EXPECT_EQ(found, (std::vector<void*>{scan_in_middle_page})) << c.Name;
        } else {
            EXPECT_TRUE(found.empty()) << c.Name;
            EXPECT_EQ(lines.back(), "Reached end of scannable memory.") << c.Name;
        }
    }
    // Shows that the empty results above came from the page's access and not from absent bytes.
    EXPECT_EQ(FindPattern(ParsePattern(MiddlePageText)), (std::vector<void*>{scan_in_middle_page}));
}

TEST_F(ModuleScanner, MatchNeverSpansTwoRegions) {
    std::uint8_t* const lastPage = scan_pages + 2 * Page;
    // The wanted bytes begin below lastPage and end inside it. Both sides stay readable, so only
    // the region border can prevent the match; equal protection then joins them again.
    Protect(lastPage, ReadWrite);  // a region of its own
    EXPECT_TRUE(FindPattern(ParsePattern(AcrossPagesText)).empty());
    Protect(lastPage, ReadOnly);
    EXPECT_EQ(FindPattern(ParsePattern(AcrossPagesText)), (std::vector<void*>{scan_across_pages}));
}

struct FCallCase {
    const char* Name;
    const char* Text;
    const std::uint8_t* Site;
    const std::uint8_t* Target;
};

// E8 is the x86 near call, followed by a signed 32-bit displacement counted from the end of the
// 5-byte instruction. With a call at 0x1000, a displacement of 0x20 leads to 0x1025 and one of
// -0x20 to 0xFE5, so the backward case fails if the sign is lost.
TEST_F(ModuleScanner, FindCallTargetDecodesBothDirections) {
    const FCallCase cases[] = {
        {"forward", "B4 29 E6 7D 10 C8 5F A3 36 EB 92 04 7A D5 E8 ????????", call_forward_site, call_forward_target},
        {"backward", "4F D1 83 2C BE 67 19 F4 A0 5D E3 8E 31 C6 E8 ????????", call_backward_site,
         call_backward_target},
    };
    for (const FCallCase& c : cases) {
        std::filesystem::remove(LogFilePath);
        EXPECT_EQ(FindCallTarget(ParsePattern(c.Text)), c.Target) << c.Name;
        const std::vector<std::string> lines = Log();
        ASSERT_GE(lines.size(), 3u) << c.Name;
        EXPECT_EQ(lines[lines.size() - 3], "Found signature at " + PointerText(c.Site)) << c.Name;
        // Fourteen fixed bytes precede E8 in both patterns, so the call instruction starts at Site
        // + 14.
        EXPECT_EQ(lines[lines.size() - 2], "Decoding call: " + PointerText(c.Site + 14)) << c.Name;
        EXPECT_EQ(lines.back(), "Call target: " + PointerText(c.Target)) << c.Name;
    }
}

TEST_F(ModuleScanner, FindCallTargetWithoutMatchIsNull) {
    EXPECT_EQ(FindCallTarget(ParsePattern(NowhereText)), nullptr);
    // The end line being last also shows that no decoding was logged after the failed search.
    EXPECT_EQ(Log().back(), "Reached end of scannable memory.");
}

// The start-up's one pass: each prepared row's first search gets exactly the
// lines and matches a search of its own gives, in any order and for a
// pattern prepared twice; what it answers was read at the pass (a page made
// unreadable since does not change it), and the same pattern asked again is
// searched afresh. A text that does not parse is left out of the pass.
TEST_F(ModuleScanner, PreparedScanAnswersEachRowAsItsOwnSearch) {
    const char* const callText = "B4 29 E6 7D 10 C8 5F A3 36 EB 92 04 7A D5 E8 ????????";
    const FHookPattern rows[] = {
        {"middle", MiddlePageText}, {"twice", TwiceText},   {"nowhere", NowhereText}, {"unreadable", "4G 11"},
        {"copied", CopiedText},     {"call", callText},     {"twice, again", TwiceText},
    };
    struct FAnswer {
        std::vector<void*> Matches;
        std::vector<std::string> Lines;
    };
    auto ask = [&](const char* text) {
        std::filesystem::remove(LogFilePath);
        FAnswer answer{FindPattern(ParsePattern(text)), {}};
        answer.Lines = Log();
        return answer;
    };
    std::vector<FAnswer> own;
    for (const FHookPattern& row : rows) {
        if (row.Text[1] != 'G') own.push_back(ask(row.Text));
    }
    std::filesystem::remove(LogFilePath);
    void* const callTarget = FindCallTarget(ParsePattern(callText));
    const std::vector<std::string> callLines = Log();

    std::filesystem::remove(LogFilePath);
    PrepareModuleScan(rows);
    EXPECT_TRUE(Log().empty()) << "the pass itself logs nothing";
    Protect(scan_pages + Page, NoAccess);
    const FAnswer middle = ask(MiddlePageText);
    Protect(scan_pages + Page, ReadOnly);
    EXPECT_EQ(middle.Matches, own[0].Matches);
    EXPECT_EQ(middle.Lines, own[0].Lines);
    // The rest in another order than prepared (own holds the parsed rows' answers).
    std::filesystem::remove(LogFilePath);
    EXPECT_EQ(FindCallTarget(ParsePattern(callText)), callTarget);
    EXPECT_EQ(Log(), callLines);
    const struct {
        const char* Text;
        std::size_t Own;
    } asks[] = {{NowhereText, 2}, {TwiceText, 1}, {CopiedText, 3}, {TwiceText, 5}, {TwiceText, 1}};
    for (const auto& a : asks) {
        const FAnswer answer = ask(a.Text);
        EXPECT_EQ(answer.Matches, own[a.Own].Matches) << a.Text;
        EXPECT_EQ(answer.Lines, own[a.Own].Lines) << a.Text;
    }
    // Asked again, a prepared pattern is searched afresh: the page's bytes as they are now.
    Protect(scan_pages + Page, NoAccess);
    const FAnswer fresh = ask(MiddlePageText);
    Protect(scan_pages + Page, ReadOnly);
    EXPECT_TRUE(fresh.Matches.empty());
    EXPECT_EQ(fresh.Lines.back(), "Reached end of scannable memory.");
    ForgetModuleScan();
    EXPECT_EQ(ask(TwiceText).Lines, own[1].Lines);
}

}  // namespace
