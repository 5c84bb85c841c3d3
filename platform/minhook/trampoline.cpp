#include "platform/minhook/trampoline.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace camrig::mh {
namespace {

// A rel32 from anywhere in a page within this distance of an address reaches it.
constexpr std::uintptr_t kReach = 0x7FFF0000;

struct FDecoded {
    ZydisDecodedInstruction Instruction;
    ZydisDecodedOperand Operands[ZYDIS_MAX_OPERAND_COUNT];
};

const ZydisDecoder& Decoder() {
    static const ZydisDecoder decoder = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return d;
    }();
    return decoder;
}

bool Decode(const std::uint8_t* at, std::size_t available, FDecoded& out) {
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&Decoder(), at, std::min<std::size_t>(available, 15),
                                               &out.Instruction, out.Operands));
}

bool IsLoopLike(ZydisMnemonic m) {
    return m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE ||
           m == ZYDIS_MNEMONIC_JRCXZ || m == ZYDIS_MNEMONIC_JECXZ || m == ZYDIS_MNEMONIC_JCXZ;
}

// Control never falls through to the next instruction.
bool EndsFlow(const ZydisDecodedInstruction& in) {
    switch (in.meta.category) {
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_UNCOND_BR:
        return true;
    default:
        break;
    }
    switch (in.mnemonic) {
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2:
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ:
        return true;
    default:
        return false;
    }
}

bool IsRipMemory(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP;
}

bool IsRelativeImmediate(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
}

// Calls f(absolute address, is_memory) for each relative operand of in at address.
template <class F>
void ForEachRelative(const FDecoded& d, std::uintptr_t address, F&& f) {
    if (!(d.Instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE)) return;
    for (std::size_t i = 0; i < d.Instruction.operand_count; ++i) {
        const ZydisDecodedOperand& op = d.Operands[i];
        if (!IsRipMemory(op) && !IsRelativeImmediate(op)) continue;
        ZyanU64 absolute = 0;
        if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.Instruction, &op, address, &absolute))) {
            f(static_cast<std::uintptr_t>(absolute), op.type == ZYDIS_OPERAND_TYPE_MEMORY);
        }
    }
}

void Narrow(FTargetPlan& plan, std::uintptr_t address) {
    plan.Lo = std::max(plan.Lo, address > kReach ? address - kReach : 0);
    plan.Hi = std::min(plan.Hi, address + kReach);
}

bool FitsRel32(std::uintptr_t next_ip, std::uintptr_t destination) {
    const auto delta = static_cast<std::int64_t>(destination - next_ip);
    return delta >= INT32_MIN && delta <= INT32_MAX;
}

// Appends machine code to the trampoline buffer, tracking its run address.
struct FEmitter {
    std::uint8_t* Out;
    std::uintptr_t Base;
    std::size_t Capacity;
    std::size_t Pos = 0;
    bool Overflow = false;

    std::uintptr_t Here() const { return Base + Pos; }
    void Bytes(const void* data, std::size_t n) {
        if (Pos + n > Capacity) {
            Overflow = true;
            return;
        }
        std::memcpy(Out + Pos, data, n);
        Pos += n;
    }
    void Byte(std::uint8_t b) { Bytes(&b, 1); }
    void U32(std::uint32_t v) { Bytes(&v, 4); }
    void U64(std::uint64_t v) { Bytes(&v, 8); }
    void Rel32To(std::uintptr_t destination) {
        U32(static_cast<std::uint32_t>(destination - (Here() + 4)));
    }

    static std::size_t JumpSize(std::uintptr_t from, std::uintptr_t destination) {
        return FitsRel32(from + 5, destination) ? 5 : 14;
    }
    void Jump(std::uintptr_t destination) {
        if (FitsRel32(Here() + 5, destination)) {
            Byte(0xE9);
            Rel32To(destination);
        } else {  // jmp [rip+0]; dq destination
            const std::uint8_t op[] = {0xFF, 0x25, 0, 0, 0, 0};
            Bytes(op, sizeof op);
            U64(destination);
        }
    }
    void Call(std::uintptr_t destination) {
        if (FitsRel32(Here() + 5, destination)) {
            Byte(0xE8);
            Rel32To(destination);
        } else {  // call [rip+2]; jmp +8; dq destination
            const std::uint8_t op[] = {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 8};
            Bytes(op, sizeof op);
            U64(destination);
        }
    }
    void JumpIf(std::uint8_t condition, std::uintptr_t destination) {
        if (FitsRel32(Here() + 6, destination)) {
            Byte(0x0F);
            Byte(static_cast<std::uint8_t>(0x80 | condition));
            Rel32To(destination);
        } else {  // j!cc over an absolute jump
            Byte(static_cast<std::uint8_t>(0x70 | (condition ^ 1)));
            Byte(14);
            const std::uint8_t op[] = {0xFF, 0x25, 0, 0, 0, 0};
            Bytes(op, sizeof op);
            U64(destination);
        }
    }
};

}  // namespace

const char* PlanTarget(const std::uint8_t* target, std::size_t readable, FTargetPlan& plan) {
    plan = {};
    plan.Lo = 0;
    plan.Hi = UINTPTR_MAX;
    const auto start = reinterpret_cast<std::uintptr_t>(target);
    Narrow(plan, start);
    std::uintptr_t relative[kMaxDisplacedInstructions * 2];
    std::size_t relative_count = 0;

    std::size_t pos = 0;
    while (pos < kPatchSize) {
        FDecoded d;
        if (pos >= readable || !Decode(target + pos, readable - pos, d)) return "cannot decode the entry";
        const ZydisDecodedInstruction& in = d.Instruction;
        plan.Offsets[plan.Count++] = static_cast<std::uint8_t>(pos);
        const bool ends = EndsFlow(in);
        if (ends && pos + in.length < kPatchSize) return "function ends inside the patched bytes";
        ForEachRelative(d, start + pos, [&](std::uintptr_t absolute, bool memory) {
            if (memory) Narrow(plan, absolute);
            if (relative_count < std::size(relative)) relative[relative_count++] = absolute;
        });
        pos += in.length;
        if (ends) plan.EndsFlow = true;
    }
    plan.Displaced = pos;
    plan.Offsets[plan.Count] = static_cast<std::uint8_t>(pos);

    const auto inside = [&](std::uintptr_t a) { return a > start && a < start + plan.Displaced; };
    for (std::size_t i = 0; i < relative_count; ++i) {
        if (inside(relative[i])) return "the entry refers into its own patched bytes";
    }
    // Code that follows may jump back into the middle of the patched bytes,
    // which will hold the jump and filler once the hook is enabled.
    const std::size_t scan_end = std::min(readable, plan.Displaced + kBranchScanBytes);
    for (std::size_t at = plan.Displaced; at < scan_end;) {
        FDecoded d;
        if (!Decode(target + at, scan_end - at, d)) break;
        bool back = false;
        ForEachRelative(d, start + at, [&](std::uintptr_t absolute, bool) { back = back || inside(absolute); });
        if (back) return "code branches back into the patched bytes";
        at += d.Instruction.length;
    }
    if (plan.Lo > plan.Hi) return "RIP-relative operands too far apart";
    return nullptr;
}

const char* BuildTrampoline(const std::uint8_t* target, const FTargetPlan& plan, std::uint8_t* out,
                            std::uintptr_t run_address, std::size_t capacity, FTrampoline& result) {
    result = {};
    const auto start = reinterpret_cast<std::uintptr_t>(target);
    FEmitter e{out, run_address, capacity};

    for (std::size_t i = 0; i < plan.Count; ++i) {
        const std::size_t offset = plan.Offsets[i];
        const std::uintptr_t address = start + offset;
        FDecoded d;
        if (!Decode(target + offset, plan.Offsets[i + 1] - offset, d)) return "cannot decode the entry";
        const ZydisDecodedInstruction& in = d.Instruction;
        result.OldOffsets[i] = static_cast<std::uint8_t>(offset);
        result.NewOffsets[i] = static_cast<std::uint8_t>(e.Pos);

        bool has_memory = false;
        bool has_branch = false;
        std::uintptr_t destination = 0;
        for (std::size_t k = 0; k < in.operand_count; ++k) {
            has_memory = has_memory || IsRipMemory(d.Operands[k]);
            has_branch = has_branch || IsRelativeImmediate(d.Operands[k]);
        }
        ForEachRelative(d, address, [&](std::uintptr_t absolute, bool) { destination = absolute; });

        if (!has_memory && !has_branch) {
            e.Bytes(target + offset, in.length);
        } else if (has_memory && !has_branch) {
            if (in.raw.disp.size != 32) return "unexpected RIP-relative encoding";
            std::uint8_t copy[15];
            std::memcpy(copy, target + offset, in.length);
            const std::uintptr_t next_ip = e.Here() + in.length;
            if (!FitsRel32(next_ip, destination)) return "RIP-relative operand out of reach";
            const auto disp = static_cast<std::uint32_t>(destination - next_ip);
            std::memcpy(copy + in.raw.disp.offset, &disp, 4);
            e.Bytes(copy, in.length);
        } else if (has_branch && !has_memory) {
            if (in.mnemonic == ZYDIS_MNEMONIC_JMP) {
                e.Jump(destination);
            } else if (in.mnemonic == ZYDIS_MNEMONIC_CALL) {
                e.Call(destination);
            } else if (IsLoopLike(in.mnemonic)) {
                // Keep the instruction, aimed at a jump two bytes on; a short
                // jump skips that for the fall-through case.
                if (in.raw.imm[0].size != 8) return "unexpected loop encoding";
                std::uint8_t copy[15];
                std::memcpy(copy, target + offset, in.length);
                copy[in.raw.imm[0].offset] = 2;
                e.Bytes(copy, in.length);
                e.Byte(0xEB);
                e.Byte(static_cast<std::uint8_t>(FEmitter::JumpSize(e.Here() + 1, destination)));
                e.Jump(destination);
            } else if (in.meta.category == ZYDIS_CATEGORY_COND_BR && in.encoding == ZYDIS_INSTRUCTION_ENCODING_LEGACY &&
                       ((in.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && (in.opcode & 0xF0) == 0x70) ||
                        (in.opcode_map == ZYDIS_OPCODE_MAP_0F && (in.opcode & 0xF0) == 0x80))) {
                e.JumpIf(static_cast<std::uint8_t>(in.opcode & 0x0F), destination);
            } else {
                return "unsupported relative instruction";
            }
        } else {
            return "unsupported relative instruction";
        }
    }
    result.Count = plan.Count;
    result.OldOffsets[plan.Count] = static_cast<std::uint8_t>(plan.Displaced);
    result.NewOffsets[plan.Count] = static_cast<std::uint8_t>(e.Pos);
    if (!plan.EndsFlow) e.Jump(start + plan.Displaced);
    if (e.Overflow) return "trampoline does not fit";
    result.Size = e.Pos;
    return nullptr;
}

}  // namespace camrig::mh
