// The instructions the engine writes, as records laid out byte for byte the
// way the processor reads them: the patch over a target, the relay to a
// detour, and the jumps, calls and pushes a trampoline is made of. Each is
// filled by field and copied whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camrig::mh {

#pragma pack(push, 1)

// jmp rel32 (E9): the patch over a target, and a trampoline's jumps.
struct FJmpRel32 {
    std::uint8_t Opcode = 0xE9;
    std::int32_t Rel = 0;  // from the end of the instruction
};

// call rel32 (E8).
struct FCallRel32 {
    std::uint8_t Opcode = 0xE8;
    std::int32_t Rel = 0;
};

// jcc rel32 (0F 80+cc).
struct FJccRel32 {
    std::uint8_t Escape = 0x0F;
    std::uint8_t Opcode = 0x80;  // | condition
    std::int32_t Rel = 0;
};

// jcc rel8 (70+cc) and jmp rel8 (EB).
struct FJccRel8 {
    std::uint8_t Opcode = 0x70;  // | condition
    std::int8_t Rel = 0;
};
struct FJmpRel8 {
    std::uint8_t Opcode = 0xEB;
    std::int8_t Rel = 0;
};

// jmp [rip+0] followed by the destination: a jump to anywhere, 14 bytes.
struct FJmpAbsolute {
    std::uint8_t Opcode = 0xFF;
    std::uint8_t ModRm = 0x25;  // /4, [rip + disp32]
    std::int32_t Disp = 0;
    std::uint64_t Destination = 0;
};

// call [rip+2]; jmp +8; then the destination: a call to anywhere.
struct FCallAbsolute {
    std::uint8_t Opcode = 0xFF;
    std::uint8_t ModRm = 0x15;  // /2, [rip + disp32]
    std::int32_t Disp = 2;
    FJmpRel8 Over{0xEB, 8};
    std::uint64_t Destination = 0;
};

// push imm32 (68), sign-extended to 64 bits.
struct FPushImm32 {
    std::uint8_t Opcode = 0x68;
    std::uint32_t Imm = 0;
};

// mov dword [rsp+4], imm32: the high half of a pushed 64-bit value.
struct FMovHighHalfOnStack {
    std::uint8_t Opcode = 0xC7;
    std::uint8_t ModRm = 0x44;  // /0, [sib + disp8]
    std::uint8_t Sib = 0x24;    // rsp
    std::uint8_t Disp = 4;
    std::uint32_t Imm = 0;
};

#pragma pack(pop)

static_assert(sizeof(FJmpRel32) == 5 && sizeof(FCallRel32) == 5 && sizeof(FJccRel32) == 6);
static_assert(sizeof(FJccRel8) == 2 && sizeof(FJmpRel8) == 2);
static_assert(sizeof(FJmpAbsolute) == 14 && sizeof(FCallAbsolute) == 16);
static_assert(sizeof(FPushImm32) == 5 && sizeof(FMovHighHalfOnStack) == 8);

// The rel32 that reaches destination from an instruction ending at next.
inline std::int32_t Rel32(std::uintptr_t destination, std::uintptr_t next) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(destination - next));
}

}  // namespace camrig::mh
