#include "platform/minhook/core/trampoline.h"

#include "platform/minhook/core/x86_decode.h"
#include "platform/minhook/core/x86_encoding.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

namespace camrig::mh {
namespace {

// A rel32 from anywhere in a page within this distance of an address reaches it.
constexpr std::uintptr_t kReach = 0x7FFF0000;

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

// What compilers and linkers put between functions, never run.
bool IsPadding(const ZydisDecodedInstruction& in) {
    return in.mnemonic == ZYDIS_MNEMONIC_INT3 || in.mnemonic == ZYDIS_MNEMONIC_NOP;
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
    template <class T>
    void Put(const T& instruction) {
        Bytes(&instruction, sizeof instruction);
    }
    // The next rel32 of an instruction of type T that starts here.
    template <class T>
    std::int32_t RelFromHere(std::uintptr_t destination) const {
        return Rel32(destination, Here() + sizeof(T));
    }

    static std::size_t JumpSize(std::uintptr_t from, std::uintptr_t destination) {
        return FitsRel32(from + sizeof(FJmpRel32), destination) ? sizeof(FJmpRel32) : sizeof(FJmpAbsolute);
    }
    void Jump(std::uintptr_t destination) {
        if (FitsRel32(Here() + sizeof(FJmpRel32), destination)) {
            Put(FJmpRel32{.Rel = RelFromHere<FJmpRel32>(destination)});
        } else {
            Put(FJmpAbsolute{.Destination = destination});
        }
    }
    void Call(std::uintptr_t destination) {
        if (FitsRel32(Here() + sizeof(FCallRel32), destination)) {
            Put(FCallRel32{.Rel = RelFromHere<FCallRel32>(destination)});
        } else {
            Put(FCallAbsolute{.Destination = destination});
        }
    }
    // A call's push, made by hand: the return address is the original
    // continuation in the function, as if the call had run there. No return
    // address ever points into a trampoline, so a slot that no thread is
    // running in can be reused. Neither instruction touches the flags.
    void PushReturn(std::uintptr_t address) {
        const auto low = static_cast<std::uint32_t>(address);
        Put(FPushImm32{.Imm = low});
        if (static_cast<std::uintptr_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(low))) != address) {
            Put(FMovHighHalfOnStack{.Imm = static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32)});
        }
    }
    void JumpIf(std::uint8_t condition, std::uintptr_t destination) {
        if (FitsRel32(Here() + sizeof(FJccRel32), destination)) {
            Put(FJccRel32{.Opcode = static_cast<std::uint8_t>(0x80 | condition),
                          .Rel = RelFromHere<FJccRel32>(destination)});
        } else {  // j!cc over an absolute jump
            Put(FJccRel8{.Opcode = static_cast<std::uint8_t>(0x70 | (condition ^ 1)),
                         .Rel = static_cast<std::int8_t>(sizeof(FJmpAbsolute))});
            Put(FJmpAbsolute{.Destination = destination});
        }
    }
    // A branch to the copy of a displaced instruction, not placed yet: its
    // rel32 field's offset, filled in once every copy is placed.
    template <class T>
    std::size_t PutInternal(T instruction) {
        const std::size_t field = Pos + offsetof(T, Rel);
        Put(instruction);
        return field;
    }
};

// A rel32 field whose destination is the copy of a displaced instruction,
// known once every copy is placed.
struct FInternalBranch {
    std::size_t Field;  // offset of the rel32 in the trampoline
    std::size_t Index;  // the displaced instruction it aims at
};

bool IsLegacyJcc(const ZydisDecodedInstruction& in) {
    return in.meta.category == ZYDIS_CATEGORY_COND_BR && in.encoding == ZYDIS_INSTRUCTION_ENCODING_LEGACY &&
           ((in.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && (in.opcode & 0xF0) == 0x70) ||
            (in.opcode_map == ZYDIS_OPCODE_MAP_0F && (in.opcode & 0xF0) == 0x80));
}

bool UsesStackPointer(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
           (op.mem.base == ZYDIS_REGISTER_RSP || op.mem.index == ZYDIS_REGISTER_RSP);
}

// Searches code for relative operands that point into (start, start + patched).
// Bytes it cannot decode (data among the code) are stepped over one at a
// time. Operands are decoded only for relative instructions: the search
// covers kilobytes per hook.
bool BranchesInto(const FCodeRange& range, std::uintptr_t start, const FTargetPlan& plan) {
    const auto search = [&](std::uintptr_t begin, std::uintptr_t end) {
        return ForEachRelativeInstruction(begin, end, [&](std::uintptr_t at, const FDecoded& d) {
            bool into = false;
            ForEachRelative(d, at, [&](std::uintptr_t absolute, bool) {
                into = into || (absolute > start && absolute < start + plan.Patched);
            });
            return into;
        });
    };
    // The displaced bytes themselves were planned already.
    const std::uintptr_t skip_begin = start, skip_end = start + plan.Displaced;
    if (range.End <= skip_begin || range.Begin >= skip_end) return search(range.Begin, range.End);
    return (range.Begin < skip_begin && search(range.Begin, skip_begin)) ||
           (range.End > skip_end && search(skip_end, range.End));
}

// How far, and through how many instructions, control flow from an entry
// is followed when no unwind information bounds the function.
constexpr std::size_t kTraceWindow = 64 * 1024;
constexpr std::size_t kTraceBudget = 20000;

// Follows every path from the end of the displaced bytes, and from the
// destinations of their branches, through direct branches. A path ends at a
// return, a trap, bytes that are no code, or a branch out of the window (a
// tail call). Returns why the patch is not safe, or null.
const char* TraceFromEntry(const std::uint8_t* target, std::size_t readable, const FTargetPlan& plan,
                           const std::uintptr_t* roots, std::size_t root_count) {
    const auto start = reinterpret_cast<std::uintptr_t>(target);
    const std::size_t window = std::min(readable, kTraceWindow);
    std::vector<bool> seen(window);
    std::vector<std::size_t> pending;
    const auto push = [&](std::uintptr_t address) {
        if (address < start + plan.Displaced || address - start >= window) return;
        if (!seen[address - start]) pending.push_back(address - start);
    };
    if (!plan.EndsFlow) push(start + plan.Displaced);
    for (std::size_t i = 0; i < root_count; ++i) push(roots[i]);
    std::size_t budget = kTraceBudget;
    while (!pending.empty()) {
        std::size_t at = pending.back();
        pending.pop_back();
        while (at < window && !seen[at]) {
            if (budget-- == 0) return "the function's bounds are unknown and it is too large to follow";
            seen[at] = true;
            FDecoded d;
            if (!Decode(target + at, readable - at, d)) break;
            const ZydisDecodedInstruction& in = d.Instruction;
            const std::uintptr_t address = start + at;
            bool into = false;
            ForEachRelative(d, address, [&](std::uintptr_t absolute, bool memory) {
                into = into || (absolute > start && absolute < start + plan.Patched);
                if (!memory && !IsCall(in)) push(absolute);
            });
            if (into) return "code branches into the patched bytes";
            if (in.meta.category == ZYDIS_CATEGORY_UNCOND_BR && !(in.attributes & ZYDIS_ATTRIB_IS_RELATIVE)) {
                return "the function's bounds are unknown and it jumps through a register or table";
            }
            if (EndsFlow(in)) break;
            at += in.length;
        }
    }
    return nullptr;
}

}  // namespace

const char* PlanTarget(const std::uint8_t* target, std::size_t readable, const FBranchSources& sources,
                       FTargetPlan& plan) {
    plan = {};
    plan.Lo = 0;
    plan.Hi = UINTPTR_MAX;
    const auto start = reinterpret_cast<std::uintptr_t>(target);
    Narrow(plan, start);
    struct FReference {
        std::uintptr_t Absolute;
        bool Memory;
    };
    FReference references[kMaxDisplacedInstructions * 2];
    std::size_t reference_count = 0;

    std::size_t pos = 0;
    while (pos < kPatchSize) {
        FDecoded d;
        if (pos >= readable || !Decode(target + pos, readable - pos, d)) return "cannot decode the entry";
        const ZydisDecodedInstruction& in = d.Instruction;
        plan.Offsets[plan.Count++] = static_cast<std::uint8_t>(pos);
        // A thread inside the callee would come back to bytes the patch rewrote.
        if (IsCall(in) && pos + in.length < kPatchSize) return "a call in the patched bytes returns into them";
        ForEachRelative(d, start + pos, [&](std::uintptr_t absolute, bool memory) {
            if (memory) Narrow(plan, absolute);
            if (reference_count < std::size(references)) references[reference_count++] = {absolute, memory};
        });
        pos += in.length;
        if (EndsFlow(in)) {
            plan.EndsFlow = true;
            break;
        }
    }
    plan.Displaced = pos;
    plan.Offsets[plan.Count] = static_cast<std::uint8_t>(pos);
    plan.Patched = std::max(pos, kPatchSize);
    // A function shorter than the patch: the rest must be padding that never runs.
    for (std::size_t at = pos; at < kPatchSize;) {
        FDecoded d;
        if (at >= readable || !Decode(target + at, readable - at, d) || !IsPadding(d.Instruction)) {
            return "function ends inside the patched bytes";
        }
        at += d.Instruction.length;
    }

    // The displaced code's own branches into the patch are relocated to the
    // copies in the trampoline; they must aim at one of its instructions.
    for (std::size_t i = 0; i < reference_count; ++i) {
        const std::uintptr_t a = references[i].Absolute;
        if (a < start || a >= start + plan.Patched) continue;
        if (references[i].Memory) return "the entry reads its own patched bytes";
        const std::uint8_t* const end = plan.Offsets + plan.Count;
        if (std::find(static_cast<const std::uint8_t*>(plan.Offsets), end, static_cast<std::uint8_t>(a - start)) == end) {
            return "the entry branches into the middle of its patched bytes";
        }
    }

    // Once enabled, the bytes past the entry hold the jump's displacement and
    // filler, so no other code may branch there. The rule: every branch into
    // them is searched for in the code the caller lists, which is the
    // function's extent from its unwind information and the neighbouring
    // functions' (hand-written library routines are split over adjacent unwind
    // ranges that jump into each other). A branch from farther away into the
    // middle of a function's first bytes is not looked for: compiled code aims
    // such branches only at labels of the same routine.
    // Without unwind information (leaf functions on Windows have none), a
    // patch of one whole instruction has nowhere inside it to land. Otherwise
    // (several instructions, or padding, which may be an aligned label's
    // lead-in) the function is what control flow from its entry reaches,
    // which is followed and searched; a jump through a register or table,
    // whose destinations cannot be followed, refuses the entry.
    if (sources.Count == 0 && (plan.Count > 1 || plan.Patched > plan.Displaced)) {
        std::uintptr_t roots[kMaxDisplacedInstructions * 2];
        std::size_t root_count = 0;
        for (std::size_t i = 0; i < reference_count; ++i) {
            if (!references[i].Memory) roots[root_count++] = references[i].Absolute;
        }
        if (const char* why = TraceFromEntry(target, readable, plan, roots, root_count)) return why;
    }
    for (std::size_t i = 0; i < sources.Count; ++i) {
        if (BranchesInto(sources.Ranges[i], start, plan)) return "code branches into the patched bytes";
    }
    if (plan.Lo > plan.Hi) return "RIP-relative operands too far apart";
    return nullptr;
}

const char* BuildTrampoline(const std::uint8_t* target, const FTargetPlan& plan, std::uint8_t* out,
                            std::uintptr_t run_address, std::size_t capacity, FTrampoline& result) {
    result = {};
    const auto start = reinterpret_cast<std::uintptr_t>(target);
    FEmitter e{out, run_address, capacity};
    FInternalBranch internal[kMaxDisplacedInstructions * 2];
    std::size_t internal_count = 0;

    // The displaced instruction a destination is, or -1 when it lies outside.
    const auto internal_index = [&](std::uintptr_t destination) -> long {
        if (destination < start || destination >= start + plan.Displaced) return -1;
        for (std::size_t k = 0; k < plan.Count; ++k) {
            if (start + plan.Offsets[k] == destination) return static_cast<long>(k);
        }
        return -1;
    };
    // An unconditional jump to destination, or to its copy here.
    const auto jump_to = [&](std::uintptr_t destination) {
        const long k = internal_index(destination);
        if (k < 0) {
            e.Jump(destination);
            return;
        }
        internal[internal_count++] = {e.PutInternal(FJmpRel32{}), static_cast<std::size_t>(k)};
    };
    const auto jump_size = [&](std::uintptr_t from, std::uintptr_t destination) {
        return internal_index(destination) < 0 ? FEmitter::JumpSize(from, destination) : sizeof(FJmpRel32);
    };

    for (std::size_t i = 0; i < plan.Count; ++i) {
        const std::size_t offset = plan.Offsets[i];
        const std::uintptr_t address = start + offset;
        FDecoded d;
        if (!Decode(target + offset, plan.Offsets[i + 1] - offset, d)) return "cannot decode the entry";
        const ZydisDecodedInstruction& in = d.Instruction;
        result.OldOffsets[i] = static_cast<std::uint8_t>(offset);
        result.NewOffsets[i] = static_cast<std::uint8_t>(e.Pos);
        const std::uintptr_t continuation = address + in.length;

        bool has_memory = false;
        bool has_branch = false;
        std::uintptr_t destination = 0;
        for (std::size_t k = 0; k < in.operand_count; ++k) {
            has_memory = has_memory || IsRipMemory(d.Operands[k]);
            has_branch = has_branch || IsRelativeImmediate(d.Operands[k]);
        }
        ForEachRelative(d, address, [&](std::uintptr_t absolute, bool) { destination = absolute; });

        std::uint8_t copy[15];
        std::memcpy(copy, target + offset, in.length);
        // A RIP-relative operand of the copy, aimed at the original's address
        // from where the copy will stand.
        const auto retarget_operand = [&]() -> const char* {
            if (in.raw.disp.size != 32) return "unexpected RIP-relative encoding";
            const std::uintptr_t next_ip = e.Here() + in.length;
            if (!FitsRel32(next_ip, destination)) return "RIP-relative operand out of reach";
            const auto disp = static_cast<std::uint32_t>(destination - next_ip);
            std::memcpy(copy + in.raw.disp.offset, &disp, 4);
            return nullptr;
        };
        if (IsCall(in) && has_branch) {
            e.PushReturn(continuation);
            jump_to(destination);
        } else if (IsCall(in)) {
            // call r/m becomes the same jmp r/m after the push; an operand
            // addressed through rsp would see the pushed value's slot.
            if (in.opcode != 0xFF || in.raw.modrm.reg != 2) return "unsupported call";
            for (std::size_t k = 0; k < in.operand_count; ++k) {
                if (UsesStackPointer(d.Operands[k])) return "a call through the stack pointer";
            }
            copy[in.raw.modrm.offset] = static_cast<std::uint8_t>((copy[in.raw.modrm.offset] & ~0x38) | (4 << 3));
            e.PushReturn(continuation);
            if (has_memory) {
                if (const char* refusal = retarget_operand()) return refusal;
            }
            e.Bytes(copy, in.length);
        } else if (!has_memory && !has_branch) {
            e.Bytes(copy, in.length);
        } else if (has_memory && !has_branch) {
            if (const char* refusal = retarget_operand()) return refusal;
            e.Bytes(copy, in.length);
        } else if (has_branch && !has_memory) {
            if (in.mnemonic == ZYDIS_MNEMONIC_JMP) {
                jump_to(destination);
            } else if (IsLoopLike(in.mnemonic)) {
                // Keep the instruction, aimed at a jump two bytes on; a short
                // jump skips that for the fall-through case.
                if (in.raw.imm[0].size != 8) return "unexpected loop encoding";
                copy[in.raw.imm[0].offset] = 2;
                e.Bytes(copy, in.length);
                e.Put(FJmpRel8{.Rel = static_cast<std::int8_t>(jump_size(e.Here() + sizeof(FJmpRel8), destination))});
                jump_to(destination);
            } else if (IsLegacyJcc(in)) {
                const auto condition = static_cast<std::uint8_t>(in.opcode & 0x0F);
                const long k = internal_index(destination);
                if (k < 0) {
                    e.JumpIf(condition, destination);
                } else {
                    const FJccRel32 jcc{.Opcode = static_cast<std::uint8_t>(0x80 | condition)};
                    internal[internal_count++] = {e.PutInternal(jcc), static_cast<std::size_t>(k)};
                }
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
    for (std::size_t i = 0; i < internal_count; ++i) {
        const FInternalBranch& b = internal[i];
        const auto rel = static_cast<std::uint32_t>(result.NewOffsets[b.Index] - (b.Field + 4));
        std::memcpy(out + b.Field, &rel, 4);
    }
    result.Size = e.Pos;
    return nullptr;
}

}  // namespace camrig::mh
