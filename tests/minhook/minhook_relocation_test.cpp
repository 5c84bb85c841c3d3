// Trampoline building on its own: far-away trampolines that must take the
// absolute forms, and the entries of every exported function of a few system
// libraries, checked instruction by instruction with the decoder.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/minhook/os.h"
#include "platform/minhook/core/trampoline.h"
#include "tests/minhook/code_bytes.h"
#include "tests/minhook/system_libraries.h"
#include "tests/minhook/test_functions.h"

namespace {

using namespace camrig::mh;

// A page of scratch memory, released at scope end.
struct FScratch {
    // Null when no page was obtained in the range, which the tests check before writing to it.
    std::uint8_t* Page = nullptr;
    FScratch(std::uintptr_t lo, std::uintptr_t hi) : Page(static_cast<std::uint8_t*>(AllocateNear(lo, hi, kPageSize))) {}
    ~FScratch() { FreePages(Page, kPageSize); }
    std::uintptr_t Address() const { return reinterpret_cast<std::uintptr_t>(Page); }
};

// The code the engine searches for branches into a target's patch.
struct FSources {
    std::vector<FCodeRange> Ranges;
    // Cuts the reported ranges to [lo, hi) and drops those left empty. A range 0x1000 to 0x3000
    // with hi = 0x2000 becomes 0x1000 to 0x2000. The export test passes the bounds of the code
    // segment, so that the search stays inside it.
    explicit FSources(const void* target, std::uintptr_t lo = 0, std::uintptr_t hi = UINTPTR_MAX) {
        for (FCodeRange r : FunctionExtents(reinterpret_cast<std::uintptr_t>(target), kNeighbourReach)) {
            r.Begin = std::max(r.Begin, lo);
            r.End = std::min(r.End, hi);
            if (r.Begin < r.End) Ranges.push_back(r);
        }
    }
    // The view borrows the storage of Ranges, so this object must outlive its use. A temporary in
    // an argument list lasts until the full expression ends, which covers the call.
    FBranchSources View() const { return {Ranges.data(), Ranges.size()}; }
};

// More than 4 GB away from the code, so no rel32 reaches back.
FScratch FarFrom(const void* code) {
    const auto at = reinterpret_cast<std::uintptr_t>(code);
    // 2^33 is 8 GiB, while a rel32 reaches about 2 GiB either way. Code above 16 GiB gets a page
    // between 8 and 16 GiB below it, which cannot wrap under zero; lower code gets one as far
    // above.
    const std::uintptr_t far = std::uintptr_t{1} << 33;
    // The caller's object is constructed directly from this expression. A copy would hold the same
    // Page, and the two destructors would release it twice.
    if (at > 2 * far) return FScratch(at - 2 * far, at - far);
    return FScratch(at + far, at + 2 * far);
}

TEST(Trampoline, FarTrampolinesTakeAbsoluteForms) {
    struct FCase {
        const char* Name;
        TestFn Fn;
        // D is the fourth argument, which the System V convention passes in rcx, the register that
        // loop and jrcxz test. With D = 3, loop counts down to 2 and branches; with D = 1 it
        // reaches 0 and falls through. jrcxz branches for 0 and not for 5.
        long A, D;
    };
    const FCase cases[] = {
        {"tail jump", tf_short_steps, 5, 0},     {"jcc taken", tf_jcc8, 0, 0},
        {"jcc not taken", tf_jcc8, 4, 0},        {"call", tf_call_first, 4, 0},
        {"loop taken", tf_loop_first, 0, 3},     {"loop falls through", tf_loop_first, 0, 1},
        {"jrcxz taken", tf_jrcxz_first, 2, 0},   {"jrcxz not taken", tf_jrcxz_first, 2, 5},
        {"jump thunk", tf_jump_thunk, 7, 0},
    };
    for (const FCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto* target = reinterpret_cast<const std::uint8_t*>(c.Fn);
        FTargetPlan plan;
        ASSERT_EQ(PlanTarget(target, 64, FSources(target).View(), plan), nullptr);
        FScratch scratch = FarFrom(target);
        ASSERT_NE(scratch.Page, nullptr);
        FTrampoline t;
        ASSERT_EQ(BuildTrampoline(target, plan, scratch.Page, scratch.Address(), kMaxTrampolineSize, t), nullptr);
        // Comes after the build, because these rights take write access away from the page.
        ASSERT_TRUE(Protect(scratch.Address(), kPageSize, PROT_R | PROT_X));
        const auto run = reinterpret_cast<TestFn>(scratch.Page);
        // Nothing is patched in this test, so the function itself supplies the expected result.
        EXPECT_EQ(run(c.A, 0, 0, c.D), c.Fn(c.A, 0, 0, c.D));
    }
}

TEST(Trampoline, RefusalsSayWhy) {
    struct FCase {
        const char* Name;
        const void* Target;
        // The number of bytes that may be read from Target on. The same tf_jcc8 is planned
        // successfully with 64 bytes in the test above, so in the third case the 3 alone accounts
        // for the refusal.
        std::size_t Readable;
    };
    const FCase cases[] = {
        {"ends inside", Addr(tf_ends_early), 64},
        {"branches back", Addr(tf_branch_back), 64},
        {"too little readable", Addr(tf_jcc8), 3},
    };
    for (const FCase& c : cases) {
        FTargetPlan plan;
        // PlanTarget returns null when it succeeds and otherwise a text with the reason, so a
        // non-null result is the wanted one here.
        const char* reason =
            PlanTarget(static_cast<const std::uint8_t*>(c.Target), c.Readable, FSources(c.Target).View(), plan);
        ASSERT_NE(reason, nullptr) << c.Name;
        EXPECT_GT(std::strlen(reason), 0u) << c.Name;
    }
    // Without unwind information the code that control flow reaches from
    // the entry is searched instead.
    struct FUnbounded {
        const char* Name;
        const void* Target;
        bool Refused;
    };
    const FUnbounded unbounded[] = {
        {"loop back to entry+2", Addr(tf_branch_back), true},
        {"jump back from 400 bytes on", Addr(tf_branch_back_far), true},
        {"back to the entry itself", Addr(tf_count_down), false},
        {"short, padded", Addr(tf_short_padded), false},
    };
    for (const FUnbounded& c : unbounded) {
        FTargetPlan plan;
        // The empty braces pass no source ranges. The 1024 readable bytes leave room to follow the
        // flow as far as the jump that lies 400 bytes on.
        const char* reason = PlanTarget(static_cast<const std::uint8_t*>(c.Target), 1024, {}, plan);
        EXPECT_EQ(reason != nullptr, c.Refused) << c.Name << ": " << (reason ? reason : "built");
    }
    // A RIP-relative operand cannot be re-pointed from far away.
    const auto* target = reinterpret_cast<const std::uint8_t*>(tf_rip_load);
    FTargetPlan plan;
    // The plan goes through, as it does not yet fix an address for the trampoline. The refusal is
    // expected from the build, once the scratch address is known to be out of reach of the
    // operand.
    ASSERT_EQ(PlanTarget(target, 64, FSources(target).View(), plan), nullptr);
    FScratch scratch = FarFrom(target);
    ASSERT_NE(scratch.Page, nullptr);
    FTrampoline t;
    EXPECT_NE(BuildTrampoline(target, plan, scratch.Page, scratch.Address(), kMaxTrampolineSize, t), nullptr);
}

// ---- every exported function of a few system libraries --------------------

struct FDecoded {
    ZydisDecodedInstruction In;
    ZydisDecodedOperand Ops[ZYDIS_MAX_OPERAND_COUNT];
};

bool Decode(const std::uint8_t* p, std::size_t n, FDecoded& d) {
    // Set up once on the first call and reused by the later ones.
    static ZydisDecoder decoder = [] {
        ZydisDecoder z;
        ZydisDecoderInit(&z, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return z;
    }();
    // n limits the read, so an instruction cut off by the end of the range fails to decode instead
    // of running on into the bytes behind it.
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, p, n, &d.In, d.Ops));
}

// Absolute addresses that the code in [begin, end), run at run_begin, refers to
// outside itself. An address-sized literal inside the range that an
// instruction loads through RIP counts as the address it holds.
std::multiset<std::uintptr_t> OutsideTargets(const std::uint8_t* begin, const std::uint8_t* end,
                                             std::uintptr_t run_begin, std::uintptr_t skip_lo, std::uintptr_t skip_hi,
                                             bool& ok) {
    // A multiset ignores order but keeps repeats, so losing one of two references to the same
    // address still shows as a difference.
    std::multiset<std::uintptr_t> targets;
    const std::uintptr_t run_end = run_begin + static_cast<std::uintptr_t>(end - begin);
    for (const std::uint8_t* p = begin; p < end;) {
        FDecoded d;
        if (!Decode(p, static_cast<std::size_t>(end - p), d)) {
            // ok is only ever cleared here, so the caller has to start it at true.
            ok = false;
            return targets;
        }
        // Relative operands are resolved from the address at which the code runs, which is passed
        // separately from where its bytes are read.
        const std::uintptr_t ip = run_begin + static_cast<std::uintptr_t>(p - begin);
        for (std::size_t i = 0; i < d.In.operand_count; ++i) {
            const ZydisDecodedOperand& op = d.Ops[i];
            const bool rip = op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP;
            const bool rel = op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
            // Other operands do not depend on the instruction's own address and need no comparison
            // here.
            if (!rip && !rel) continue;
            ZyanU64 a = 0;
            ZydisCalcAbsoluteAddress(&d.In, &op, ip, &a);
            // The caller names the range that counts as internal; 0, 0 makes it empty, so that no
            // target is left out. A relative branch landing inside is a step within the relocated
            // code and is dropped.
            if (a >= skip_lo && a < skip_hi) {
                if (rip) {  // a literal of our own making
                    std::uint64_t held;
                    // Turns the run address back into an offset from begin. An absolute jump at
                    // the start of the range is 6 bytes long, so its literal is at run_begin + 6
                    // and is read from begin + 6.
                    std::memcpy(&held, begin + (a - run_begin), 8);
                    targets.insert(held);
                }
                continue;
            }
            targets.insert(a);
        }
        p += d.In.length;
        // Literal data follows an absolute jump; skip it.
        if (d.In.mnemonic == ZYDIS_MNEMONIC_JMP && d.In.raw.disp.size == 32 && d.In.raw.disp.value == 0 &&
            d.Ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY) {
            // With a displacement of zero the 8-byte address sits right behind the 6-byte jump, 14
            // bytes together. Decoded as instructions, those address bytes could give false
            // targets or stop the walk.
            p += 8;
        }
    }
    (void)run_end;
    return targets;
}

TEST(Trampoline, RelocatesEveryExportOfSystemLibraries) {
    const std::vector<FLibrary> libs = SystemLibraries();
    ASSERT_FALSE(libs.empty());
    long built = 0, mismatched = 0;
    std::map<std::string, long> refused;
    for (const FLibrary& lib : libs) {
        ASSERT_FALSE(lib.Code.empty()) << lib.Path;
        // Scratch within reach of the whole library.
        const std::uintptr_t mid = lib.Code.front().first;
        // The page lies within 1 GiB of the start of the first code segment, half of what a rel32
        // spans, which leaves the other half for the extent of the library. The lower bound is
        // held at 0 because the subtraction would wrap for a low address.
        FScratch scratch(mid > (1u << 30) ? mid - (1u << 30) : 0, mid + (1u << 30));
        ASSERT_NE(scratch.Page, nullptr) << lib.Path;
        long lib_built = 0;
        for (const std::uintptr_t address : lib.Exports) {
            const auto segment = std::find_if(lib.Code.begin(), lib.Code.end(),
                                              [&](const auto& s) { return address >= s.first && address < s.second; });
            // An export outside the code segments, such as a data symbol, has no instructions to
            // relocate.
            if (segment == lib.Code.end()) continue;
            const auto* target = reinterpret_cast<const std::uint8_t*>(address);
            FTargetPlan plan;
            const FSources sources(target, segment->first, segment->second);
            if (const char* why = PlanTarget(target, segment->second - address, sources.View(), plan)) {
                // A refusal is tallied by its text and does not fail the test; what counts as a
                // failure is a trampoline that was built wrongly.
                ++refused[why];
                continue;
            }
            // Lo and Hi are the bounds for the trampoline's placement that the plan calls for. Hi
            // is inclusive, hence the address of the page's last byte is compared.
            ASSERT_TRUE(plan.Lo <= scratch.Address() && scratch.Address() + kPageSize - 1 <= plan.Hi);
            FTrampoline t;
            // Clears out the previous trampoline, so its leftovers cannot pass for code of this
            // one. The page is never run here and stays writable, so one serves the whole library.
            std::memset(scratch.Page, 0xCC, kPageSize);
            if (const char* why = BuildTrampoline(target, plan, scratch.Page, scratch.Address(), kMaxTrampolineSize, t)) {
                ++refused[why];
                continue;
            }
            ++built;
            ++lib_built;
            // Each relocated piece refers to what its original instruction did.
            bool same = true;
            // The offset arrays have one entry more than there are pieces: piece i runs from entry
            // i to entry i + 1, and entry Count marks the end of the last.
            for (std::size_t i = 0; i < t.Count && same; ++i) {
                const std::uint8_t* old_begin = target + t.OldOffsets[i];
                const std::uint8_t* old_end = target + t.OldOffsets[i + 1];
                const std::uint8_t* new_begin = scratch.Page + t.NewOffsets[i];
                const std::uint8_t* new_end = scratch.Page + t.NewOffsets[i + 1];
                bool ok = true;
                // For the original code no range is skipped, so a branch into the piece itself is
                // listed as well.
                const auto before = OutsideTargets(old_begin, old_end, reinterpret_cast<std::uintptr_t>(old_begin), 0, 0, ok);
                const auto after = OutsideTargets(new_begin, new_end, reinterpret_cast<std::uintptr_t>(new_begin),
                                                  reinterpret_cast<std::uintptr_t>(new_begin),
                                                  reinterpret_cast<std::uintptr_t>(new_end), ok);
                same = ok && before == after;
                // An instruction that refers to no address has no reason to change, so its bytes
                // must match exactly. One that does may be encoded differently, and there the
                // equal targets decide.
                if (same && before.empty()) {
                    same = std::equal(old_begin, old_end, new_begin, new_end);  // copied as it is
                }
            }
            // When the displaced code does not end the flow itself, the trampoline needs a jump
            // back behind the last piece. With 6 bytes displaced, its one outside target must be
            // address + 6.
            if (same && !plan.EndsFlow) {
                bool ok = true;
                const std::uint8_t* tail = scratch.Page + t.NewOffsets[t.Count];
                const auto back = OutsideTargets(tail, scratch.Page + t.Size, reinterpret_cast<std::uintptr_t>(tail),
                                                 reinterpret_cast<std::uintptr_t>(tail), scratch.Address() + t.Size, ok);
                same = ok && back == std::multiset<std::uintptr_t>{address + plan.Displaced};
            }
            if (!same) {
                ++mismatched;
                ADD_FAILURE() << lib.Path << ": relocation differs for the function at " << target;
            }
        }
        std::printf("[ counts   ] %s: %ld trampolines built\n", lib.Path.c_str(), lib_built);
    }
    long refused_total = 0;
    for (const auto& [why, n] : refused) {
        std::printf("[ counts   ] refused, %s: %ld\n", why.c_str(), n);
        refused_total += n;
    }
    std::printf("[ counts   ] built %ld, refused %ld, mismatched %ld\n", built, refused_total, mismatched);
    // If every export were refused there would be no mismatch either, so at least one trampoline
    // must have been built for the next check to mean anything.
    EXPECT_GT(built, 0);
    EXPECT_EQ(mismatched, 0);
}

}  // namespace
