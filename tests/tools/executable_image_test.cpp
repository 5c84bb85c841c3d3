// The PE and ELF readers over well-formed and damaged files made in the test:
// where the code lies, and the reason a file is refused.
#include <gtest/gtest.h>

#include <functional>

#include "tests/tools/executable_builder.h"
#include "tools/camrig-check/executable/executable_image.h"

namespace {

// With these 64 bytes a PE file is 0x400 + 0x40 + 0x10 = 0x450 bytes long and an ELF file 0x1000 +
// 0x40 = 0x1040; some of the reasons below quote those sizes.
const Bytes kCode(0x40, 0x90);

TEST(ExecutableImage, PeCodeSectionAndTimeStamp) {
    const Bytes file = MakePe(kCode);
    const FImageRead read = ReadExecutableImage(file);
    // A refused file ends the test here, before Image is dereferenced, and the message shows the
    // reader's reason.
    ASSERT_TRUE(read.Image) << read.Error;
    EXPECT_EQ(read.Image->Format, EExecutableFormat::Pe32Plus);
    EXPECT_EQ(read.Image->TimeStamp, PeTimeStamp);
    ASSERT_EQ(read.Image->CodeSections.size(), 1u);  // .data is not code
    const FCodeSection& text = read.Image->CodeSections[0];
    EXPECT_EQ(text.Name, "section .text");
    EXPECT_EQ(text.Rva, PeCodeRva);
    EXPECT_EQ(text.FileOffset, PeCodeFileOffset);
    EXPECT_EQ(text.Size, kCode.size());
}

// The code segment is at address 0x401000 and the header segment at 0x400000, so the RVA must come
// out as 0x1000. Measured from the code segment itself it would be 0.
TEST(ExecutableImage, ElfCodeSegmentRelativeToTheLowestSegment) {
    const Bytes file = MakeElf(kCode);
    const FImageRead read = ReadExecutableImage(file);
    ASSERT_TRUE(read.Image) << read.Error;
    EXPECT_EQ(read.Image->Format, EExecutableFormat::Elf64);
    // Only the PE image is expected to carry a time stamp.
    EXPECT_FALSE(read.Image->TimeStamp);
    ASSERT_EQ(read.Image->CodeSections.size(), 1u);
    EXPECT_EQ(read.Image->CodeSections[0].Rva, ElfCodeRva);
    EXPECT_EQ(read.Image->CodeSections[0].FileOffset, ElfCodeFileOffset);
    EXPECT_EQ(read.Image->CodeSections[0].Size, kCode.size());
}

// Offsets into the files MakePe and MakeElf build.
constexpr std::size_t PeHeader = 0x80, PeCoff = PeHeader + 4, PeOptional = PeCoff + 20;
// The section entries follow the 240-byte optional header: .text at 0x188 and .data 40 bytes later
// at 0x1B0. These must move together with the layout in MakePe.
constexpr std::size_t PeText = PeOptional + 240, PeData = PeText + 40;
// Program headers start at 64 and take 56 bytes each, so the code segment's entry is at 120.
constexpr std::size_t ElfLoad0 = 64, ElfLoad1 = 64 + 56;

struct RefusedCase {
    const char* Name;
    // Called when the test runs, so each case builds its own file.
    std::function<Bytes()> Make;
    // Compared as a whole with the reader's error, so a change of wording there must be repeated
    // here.
    std::string Reason;
};

// Damages a freshly built, well-formed image. One changed field is then the reason for the
// refusal, and no damage carries over to another case.
Bytes Pe(std::function<void(Bytes&)> damage) {
    Bytes b = MakePe(kCode);
    damage(b);
    return b;
}
Bytes Elf(std::function<void(Bytes&)> damage) {
    Bytes b = MakeElf(kCode);
    damage(b);
    return b;
}

// The cases follow the file from its first bytes inward: signature, headers, tables, then the code
// ranges. The damaged values come back in many of the reasons, as 0xFFFF does in "65535 sections".
const RefusedCase kRefused[] = {
    {"Empty", [] { return Bytes{}; }, "neither a PE nor an ELF file (it starts with neither \"MZ\" nor \"\\x7FELF\")"},
    {"PeCutInDosHeader", [] { return Bytes{'M', 'Z', 0, 0}; }, "PE: the file ends inside its DOS header"},
    {"PeHeaderPastTheEnd", [] { return Pe([](Bytes& b) { PutLe(b, 0x3C, 0xFFFFFFF0, 4); }); },
     "PE: the PE header offset 0xfffffff0 lies past the end of the file"},
    {"PeNoSignature", [] { return Pe([](Bytes& b) { b[PeHeader] = 'X'; }); }, "PE: no \"PE\\0\\0\" signature at 0x80"},
    {"PeNotX64", [] { return Pe([](Bytes& b) { PutLe(b, PeCoff, 0x14C, 2); }); },
     "PE: machine 0x14c is not x86-64 (0x8664)"},
    {"Pe32", [] { return Pe([](Bytes& b) { PutLe(b, PeOptional, 0x10B, 2); }); },
     "PE: a 32-bit (PE32) image; only PE32+ is read"},
    {"PeOptionalHeaderPastTheEnd", [] { return Pe([](Bytes& b) { PutLe(b, PeCoff + 16, 0xFFFF, 2); }); },
     "PE: the optional header (65535 bytes) is missing or runs past the end of the file"},
    {"PeSectionTablePastTheEnd", [] { return Pe([](Bytes& b) { PutLe(b, PeCoff + 2, 0xFFFF, 2); }); },
     "PE: the section table (65535 sections) runs past the end of the file"},
    {"PeNoSections", [] { return Pe([](Bytes& b) { PutLe(b, PeCoff + 2, 0, 2); }); }, "PE: the image has no sections"},
    {"PeCodePastTheEnd", [] { return Pe([](Bytes& b) { PutLe(b, PeText + 20, 0xFFFFFF00, 4); }); },
     "PE: section .text: its bytes (0x40 at file offset 0xffffff00) run past the end of the file (0x450 bytes)"},
    {"PeNoCode", [] { return Pe([](Bytes& b) { PutLe(b, PeText + 36, 0x40000040, 4); }); },
     "PE: no executable section with bytes in the file"},
    {"PeOverlappingCode",
     [] {
         // .text covers RVAs 0x1000 to 0x1040. Moving .data to 0x1020 puts its 16 bytes inside
         // that range, and the changed flags make it executable, so that it counts as code.
         return Pe([](Bytes& b) {
             PutLe(b, PeData + 12, PeCodeRva + 0x20, 4);
             PutLe(b, PeData + 36, 0x60000020, 4);
         });
     },
     "section .text and section .data overlap in the image"},
    {"ElfCutInHeader", [] { return Bytes{0x7F, 'E', 'L', 'F', 2, 1}; }, "ELF: the file ends inside its header"},
    {"Elf32", [] { return Elf([](Bytes& b) { b[4] = 1; }); }, "ELF: not a 64-bit file (class 1)"},
    {"ElfBigEndian", [] { return Elf([](Bytes& b) { b[5] = 2; }); }, "ELF: not little-endian"},
    {"ElfNotX64", [] { return Elf([](Bytes& b) { PutLe(b, 18, 183, 2); }); }, "ELF: machine 183 is not x86-64 (62)"},
    {"ElfNoProgramHeaders", [] { return Elf([](Bytes& b) { PutLe(b, 56, 0, 2); }); },
     "ELF: no program headers (not a loadable executable)"},
    {"ElfShortEntries", [] { return Elf([](Bytes& b) { PutLe(b, 54, 32, 2); }); },
     "ELF: program header entries of 32 bytes (at least 56)"},
    {"ElfProgramHeadersPastTheEnd", [] { return Elf([](Bytes& b) { PutLe(b, 32, 0xFFFFFFFFFFFFFFF0, 8); }); },
     "ELF: the program headers (2 at 0xfffffffffffffff0) run past the end of the file"},
    {"ElfCodePastTheEnd",
     [] {
         // Size in the file and size in memory grow together, so the two still agree. The range
         // then ends at 0x1000 + 0x10000, past the file's 0x1040 bytes.
         return Elf([](Bytes& b) {
             PutLe(b, ElfLoad1 + 32, 0x10000, 8);
             PutLe(b, ElfLoad1 + 40, 0x10000, 8);
         });
     },
     "ELF: segment 1: its bytes (0x10000 at file offset 0x1000) run past the end of the file (0x1040 bytes)"},
    {"ElfCodeSizeWraps",
     [] {
         // With offset 0 the 0x40 bytes lie inside the file, so the address is what is left to
         // refuse: 0xFFFFFFFFFFFFFFF0 + 0x40 wraps to 0x30.
         return Elf([](Bytes& b) {
             PutLe(b, ElfLoad1 + 8, 0, 8);
             PutLe(b, ElfLoad1 + 16, 0xFFFFFFFFFFFFFFF0, 8);
         });
     },
     "ELF: segment 1: its address 0xfffffffffffffff0 plus its size wraps around"},
    {"ElfNoLoadableSegment",
     [] {
         // Both entries lose type 1, the loadable one; a single one left would give the reader a
         // segment to work with.
         return Elf([](Bytes& b) {
             PutLe(b, ElfLoad0, 4, 4);
             PutLe(b, ElfLoad1, 4, 4);
         });
     },
     "ELF: no loadable segment"},
    {"ElfNoCode", [] { return Elf([](Bytes& b) { PutLe(b, ElfLoad1 + 4, 4, 4); }); },
     "ELF: no executable segment with bytes in the file"},
};

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

// A refusal has two halves: no image, and exactly the expected reason.
TEST_P(RefusedTest, ReasonGiven) {
    const Bytes file = GetParam().Make();
    const FImageRead read = ReadExecutableImage(file);
    EXPECT_FALSE(read.Image);
    EXPECT_EQ(read.Error, GetParam().Reason);
}

// The case's Name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, RefusedTest, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.Name; });

}  // namespace
