// Decoding x86-64 with Zydis, as the trampoline builder and the branch
// searches share it.
#pragma once

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace camrig::mh {

struct FDecoded {
    ZydisDecodedInstruction Instruction;
    ZydisDecodedOperand Operands[ZYDIS_MAX_OPERAND_COUNT];
};

inline const ZydisDecoder& Decoder() {
    static const ZydisDecoder decoder = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return d;
    }();
    return decoder;
}

inline bool Decode(const std::uint8_t* at, std::size_t available, FDecoded& out) {
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&Decoder(), at, std::min<std::size_t>(available, 15),
                                               &out.Instruction, out.Operands));
}

inline bool IsRipMemory(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP;
}

inline bool IsRelativeImmediate(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
}

inline bool IsCall(const ZydisDecodedInstruction& in) { return in.meta.category == ZYDIS_CATEGORY_CALL; }

// Calls f(absolute address, is_memory) for each relative operand of d at address.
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

// Walks [begin, end) instruction by instruction, stepping over bytes that do
// not decode (data among code) one at a time, and calls f(address, decoded)
// for every instruction with a relative operand, its operands decoded; the
// others have only their length decoded. Stops early when f returns true,
// and returns whether it did.
template <class F>
bool ForEachRelativeInstruction(std::uintptr_t begin, std::uintptr_t end, F&& f) {
    for (std::uintptr_t at = begin; at < end;) {
        FDecoded d;
        ZydisDecoderContext context;
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&Decoder(), &context, reinterpret_cast<const void*>(at),
                                                        std::min<std::uintptr_t>(end - at, 15), &d.Instruction))) {
            ++at;
            continue;
        }
        if ((d.Instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) &&
            ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&Decoder(), &context, &d.Instruction, d.Operands,
                                                    ZYDIS_MAX_OPERAND_COUNT)) &&
            f(at, d)) {
            return true;
        }
        at += d.Instruction.length;
    }
    return false;
}

}  // namespace camrig::mh
