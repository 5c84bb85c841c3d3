// Any bytes as a hooked function's entry. Zydis, driven here on its own,
// re-decodes both the entry and the trampoline the engine builds for it, and
// every displaced instruction must land where it did before: the same bytes,
// or, for RIP-relative and branch instructions, the same absolute address
// reached from the trampoline. The input's first four bytes place the
// trampoline (near the entry or gigabytes away); the trampoline is checked,
// never run.
#include <Zydis/Zydis.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/minhook/core/trampoline.h"

using namespace camrig::mh;

namespace {

struct FInstr {
    ZydisDecodedInstruction In;
    ZydisDecodedOperand Ops[ZYDIS_MAX_OPERAND_COUNT];
};

bool Decode(const std::uint8_t* at, std::size_t available, FInstr& out) {
    static const ZydisDecoder decoder = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return d;
    }();
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, at, available < 15 ? available : 15, &out.In, out.Ops));
}

// A disagreement: say which expectation failed, then stop for the fuzzer.
#define Check(ok)                                                                         \
    do {                                                                                  \
        if (!(ok)) {                                                                      \
            std::fprintf(stderr, "fuzz_trampoline.cpp:%d: failed: %s\n", __LINE__, #ok); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// The absolute address of the one relative operand (branch or RIP memory).
std::optional<std::uint64_t> RelativeTarget(const FInstr& d, std::uint64_t runtime, bool& memory) {
    for (std::size_t i = 0; i < d.In.operand_count; ++i) {
        const ZydisDecodedOperand& op = d.Ops[i];
        const bool rip = op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP;
        const bool rel = op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
        if (!rip && !rel) continue;
        ZyanU64 absolute = 0;
        Check(ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.In, &op, runtime, &absolute)));
        memory = rip;
        return absolute;
    }
    return std::nullopt;
}

// The trampoline as built: code bytes and the address they will run at.
struct FCode {
    const std::uint8_t* Bytes;
    std::uint64_t Run;
    std::size_t Size;
};

FInstr At(const FCode& code, std::size_t pos) {
    FInstr d;
    Check(pos < code.Size && Decode(code.Bytes + pos, code.Size - pos, d));
    return d;
}

// An unconditional jump at pos, direct or through an inline 64-bit address:
// returns where it goes and moves pos past it.
std::uint64_t Jump(const FCode& code, std::size_t& pos) {
    const FInstr d = At(code, pos);
    Check(d.In.mnemonic == ZYDIS_MNEMONIC_JMP);
    bool memory = false;
    const auto target = RelativeTarget(d, code.Run + pos, memory);
    Check(target.has_value());
    pos += d.In.length;
    if (!memory) return *target;
    // jmp [rip+disp]: the address must be the eight bytes right after it.
    Check(*target == code.Run + pos && pos + 8 <= code.Size);
    std::uint64_t destination;
    std::memcpy(&destination, code.Bytes + pos, 8);
    pos += 8;
    return destination;
}

// A call's return address pushed by hand: push imm32, and the high half
// stored over the sign extension when it differs.
void CheckPushedReturn(const FCode& code, std::size_t& pos, std::uint64_t continuation) {
    const FInstr push = At(code, pos);
    Check(push.In.mnemonic == ZYDIS_MNEMONIC_PUSH && push.In.length == 5 && code.Bytes[pos] == 0x68);
    std::int32_t low;
    std::memcpy(&low, code.Bytes + pos + 1, 4);
    auto pushed = static_cast<std::uint64_t>(static_cast<std::int64_t>(low));
    pos += 5;
    const std::uint8_t high_store[] = {0xC7, 0x44, 0x24, 0x04};
    if (pos + 8 <= code.Size && std::memcmp(code.Bytes + pos, high_store, 4) == 0) {
        std::uint32_t high;
        std::memcpy(&high, code.Bytes + pos + 4, 4);
        pushed = (pushed & 0xFFFFFFFFu) | (static_cast<std::uint64_t>(high) << 32);
        pos += 8;
    }
    Check(pushed == continuation);
}

// Code from pos onward reaches `destination` the way the original branch d did.
void CheckBranch(const FCode& code, std::size_t& pos, const FInstr& original, std::uint64_t destination,
                 std::uint64_t continuation) {
    const ZydisMnemonic m = original.In.mnemonic;
    const FInstr copy = At(code, pos);
    bool memory = false;
    if (m == ZYDIS_MNEMONIC_JMP) {
        Check(Jump(code, pos) == destination);
    } else if (m == ZYDIS_MNEMONIC_CALL) {
        CheckPushedReturn(code, pos, continuation);
        Check(Jump(code, pos) == destination);
    } else if (original.In.meta.category == ZYDIS_CATEGORY_COND_BR && copy.In.mnemonic == m) {
        // Same condition: either it reaches the destination itself, or (the
        // loop family, which has only a short form and no inverse) it is aimed
        // at a jump right after a short jump around it.
        const auto target = RelativeTarget(copy, code.Run + pos, memory);
        Check(target.has_value() && !memory);
        pos += copy.In.length;
        const bool loopFamily = m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE ||
                                m == ZYDIS_MNEMONIC_JRCXZ || m == ZYDIS_MNEMONIC_JECXZ || m == ZYDIS_MNEMONIC_JCXZ;
        if (!loopFamily) {
            Check(*target == destination);
            return;
        }
        std::size_t after = pos;
        const std::uint64_t fallthrough = Jump(code, after);
        std::size_t far = after;
        Check(*target == code.Run + after && Jump(code, far) == destination && fallthrough == code.Run + far);
        pos = far;
    } else {
        // The inverted condition skipping an absolute jump.
        Check(original.In.meta.category == ZYDIS_CATEGORY_COND_BR && copy.In.meta.category == ZYDIS_CATEGORY_COND_BR);
        Check(copy.In.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && (copy.In.opcode & 0xF0) == 0x70);
        Check((copy.In.opcode & 0x0F) == ((original.In.opcode & 0x0F) ^ 1));
        const auto skip = RelativeTarget(copy, code.Run + pos, memory);
        Check(skip.has_value() && !memory);
        pos += copy.In.length;
        Check(Jump(code, pos) == destination && *skip == code.Run + pos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::int32_t placement;
    std::memcpy(&placement, data, 4);
    data += 4;
    size -= 4;
    if (size > 512) size = 512;

    alignas(64) static std::uint8_t entry[512];
    std::memset(entry, 0xCC, sizeof entry);
    std::memcpy(entry, data, size);
    const auto start = reinterpret_cast<std::uint64_t>(entry);

    // The buffer stands for the whole function.
    const FCodeRange whole{start, start + sizeof entry};
    FTargetPlan plan;
    if (PlanTarget(entry, size, {&whole, 1}, plan) != nullptr) return 0;

    // The plan's instruction boundaries are Zydis's, and it stops at the first
    // boundary at or past the patch.
    std::size_t pos = 0;
    Check(plan.Count >= 1 && plan.Count <= kMaxDisplacedInstructions);
    for (std::size_t i = 0; i < plan.Count; ++i) {
        FInstr d;
        Check(plan.Offsets[i] == pos && pos < kPatchSize && Decode(entry + pos, size - pos, d));
        pos += d.In.length;
    }
    // Short of the patch only when the function ends there.
    Check(plan.Displaced == pos && plan.Offsets[plan.Count] == pos && pos <= kMaxDisplaced);
    Check(pos >= kPatchSize ? plan.Patched == pos : plan.EndsFlow && plan.Patched == kPatchSize);
    Check(plan.Lo <= plan.Hi);

    const std::uint64_t run = start + static_cast<std::uint64_t>(static_cast<std::int64_t>(placement) * 4096);
    alignas(16) std::uint8_t out[kMaxTrampolineSize];
    FTrampoline built;
    const char* refused = BuildTrampoline(entry, plan, out, run, sizeof out, built);
    if (refused != nullptr) {
        // Within the plan's range every RIP-relative operand reaches, and the
        // worst case fits the size the engine reserves.
        const bool inRange = run >= plan.Lo && run + kMaxTrampolineSize <= plan.Hi;
        Check(std::strcmp(refused, "trampoline does not fit") != 0);
        Check(!(inRange && std::strcmp(refused, "RIP-relative operand out of reach") == 0));
        return 0;
    }
    Check(built.Size <= kMaxTrampolineSize && built.Count == plan.Count);

    const FCode code{out, run, built.Size};
    std::size_t at = 0;
    for (std::size_t i = 0; i < plan.Count; ++i) {
        Check(built.OldOffsets[i] == plan.Offsets[i] && built.NewOffsets[i] == at);
        const std::size_t old = plan.Offsets[i];
        FInstr original;
        Check(Decode(entry + old, plan.Offsets[i + 1] - old, original));
        bool memory = false;
        const auto destination = RelativeTarget(original, start + old, memory);
        if (original.In.meta.category == ZYDIS_CATEGORY_CALL && (!destination || memory)) {
            // call r/m: the push, then jmp with the same operand.
            CheckPushedReturn(code, at, start + old + original.In.length);
            const FInstr jump = At(code, at);
            Check(jump.In.mnemonic == ZYDIS_MNEMONIC_JMP && jump.In.length == original.In.length);
            bool jump_memory = false;
            const auto moved = RelativeTarget(jump, run + at, jump_memory);
            Check(moved.has_value() == destination.has_value() && (!moved || *moved == *destination));
            at += jump.In.length;
        } else if (!destination) {
            Check(at + original.In.length <= code.Size &&
                  std::memcmp(out + at, entry + old, original.In.length) == 0);
            at += original.In.length;
        } else if (memory) {
            const FInstr copy = At(code, at);
            bool copyMemory = false;
            const auto moved = RelativeTarget(copy, run + at, copyMemory);
            Check(copy.In.length == original.In.length && copy.In.mnemonic == original.In.mnemonic);
            Check(moved.has_value() && copyMemory && *moved == *destination);
            at += copy.In.length;
        } else {
            // A destination among the displaced bytes is their copy here.
            std::uint64_t expected = *destination;
            for (std::size_t k = 0; k < plan.Count; ++k) {
                if (*destination == start + plan.Offsets[k]) expected = run + built.NewOffsets[k];
            }
            CheckBranch(code, at, original, expected, start + old + original.In.length);
        }
    }
    Check(built.NewOffsets[plan.Count] == at);
    if (!plan.EndsFlow) Check(Jump(code, at) == start + plan.Displaced);
    Check(at == built.Size);
    return 0;
}
