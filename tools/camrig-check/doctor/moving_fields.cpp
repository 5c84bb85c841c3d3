#include "tools/camrig-check/doctor/moving_fields.h"

#include <Zydis/Zydis.h>

namespace {

void Mark(std::vector<bool>& flags, std::size_t at, std::size_t size) {
    for (std::size_t i = at; i < at + size && i < flags.size(); ++i) flags[i] = true;
}

}  // namespace

std::vector<bool> MovingFields(const std::uint8_t* code, std::size_t size) {
    std::vector<bool> flags(size, false);
    ZydisDecoder decoder;
    if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64))) return flags;
    std::size_t at = 0;
    while (at < size) {
        ZydisDecoderContext context;
        ZydisDecodedInstruction instruction;
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &context, code + at, size - at, &instruction))) {
            break;
        }
        const auto& raw = instruction.raw;
        // mod 00 with r/m 101 is RIP-relative in 64-bit mode.
        const bool ripRelative = (instruction.attributes & ZYDIS_ATTRIB_HAS_MODRM) != 0 && raw.modrm.mod == 0 &&
                                 raw.modrm.rm == 5;
        if (ripRelative && raw.disp.size == 32) Mark(flags, at + raw.disp.offset, 4);
        for (const auto& imm : raw.imm) {
            if ((imm.is_relative && imm.size == 32) || imm.size == 64) Mark(flags, at + imm.offset, imm.size / 8);
        }
        at += instruction.length;
    }
    return flags;
}

std::size_t InstructionLength(const std::uint8_t* code, std::size_t size) {
    ZydisDecoder decoder;
    if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64))) return 0;
    ZydisDecoderContext context;
    ZydisDecodedInstruction instruction;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, &context, code, size, &instruction))) return 0;
    return instruction.length;
}
