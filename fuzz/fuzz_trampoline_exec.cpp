// Generated functions run unhooked, through their trampoline, and hooked, and
// must leave the same registers, flags and memory every time. The input picks
// instructions from a set that cannot fault or loop forever: register and
// flag arithmetic, loads and stores RIP-relative to a data page beside the
// code, push/pop pairs, calls to two helpers (one returns its own return
// address), early returns, forward jumps of every kind, and backward
// branches guarded by a budget register, including branches to the entry
// from within the displaced bytes and into them from farther on. The detour
// counts its entries and goes on to the trampoline without touching a
// register or flag: a hooked call enters it exactly once, a trampoline call
// never. An entry the engine refuses must be left as it was.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/minhook/minhook.h"

namespace {

// Registers in, registers and flags out. r11 is the backward-branch budget.
struct FState {
    std::uint64_t Rax, Rcx, Rdx, Rbx, Rsi, Rdi, R8, R9, R11, Flags;
};

}  // namespace

extern "C" {
void FuzzRun(FState* state, const void* function);
void FuzzDetour();
std::uint64_t g_fuzz_detour_entries = 0;
const void* g_fuzz_trampoline = nullptr;
}

// FuzzRun(state, function): loads the state, calls the function, stores it.
// FuzzDetour: counts, then jumps on to the trampoline with every register
// and flag as it found them.
asm(R"(
        .intel_syntax noprefix
        .text
        .globl FuzzRun
        .type FuzzRun, @function
FuzzRun:
        push rbp
        push rbx
        push r12
        push r13
        push r14
        push r15
        push rdi
        mov r12, rsi
        mov rax, [rdi + 0]
        mov rcx, [rdi + 8]
        mov rdx, [rdi + 16]
        mov rbx, [rdi + 24]
        mov rsi, [rdi + 32]
        mov r8, [rdi + 48]
        mov r9, [rdi + 56]
        mov r11, [rdi + 64]
        push qword ptr [rdi + 72]
        popfq
        mov rdi, [rdi + 40]
        call r12
        pushfq
        push rdi
        mov rdi, [rsp + 16]
        pop qword ptr [rdi + 40]
        pop qword ptr [rdi + 72]
        mov [rdi + 0], rax
        mov [rdi + 8], rcx
        mov [rdi + 16], rdx
        mov [rdi + 24], rbx
        mov [rdi + 32], rsi
        mov [rdi + 48], r8
        mov [rdi + 56], r9
        mov [rdi + 64], r11
        pop rdi
        pop r15
        pop r14
        pop r13
        pop r12
        pop rbx
        pop rbp
        ret
        .size FuzzRun, . - FuzzRun

        .globl FuzzDetour
        .type FuzzDetour, @function
FuzzDetour:
        pushfq
        add qword ptr [rip + g_fuzz_detour_entries], 1
        popfq
        jmp qword ptr [rip + g_fuzz_trampoline]
        .size FuzzDetour, . - FuzzDetour
        .att_syntax prefix
)");

namespace {

#define Check(ok)                                                                              \
    do {                                                                                       \
        if (!(ok)) {                                                                           \
            std::fprintf(stderr, "fuzz_trampoline_exec.cpp:%d: failed: %s\n", __LINE__, #ok); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHelperAdd = 0x800;     // add rax, 3; ret
constexpr std::size_t kHelperReturn = 0x810;  // mov rax, [rsp]; ret
constexpr std::size_t kDataSlots = 8;
constexpr std::size_t kMaxUnits = 24;
constexpr std::size_t kPatch = 5;

// Register numbers as encoded; rsp, rbp, r11 and r12 and up are never used.
constexpr std::uint8_t kRegs[] = {0, 1, 2, 3, 6, 7, 8, 9};

enum EKind : std::uint8_t { MovImm, Alu, Lea, Shift, OneByte, PushPop, Load, Store, AddMem, Jcc, Jmp, LoopLike, Back, Call, Ret, KindCount };

struct FUnit {
    EKind Kind;
    std::uint8_t A, B;
    bool Near = false;
    std::size_t Target = 0;  // unit index a branch goes to
    std::size_t Offset = 0;
    std::size_t Size = 0;
    std::size_t BranchAt = 0;  // offset of the branch instruction within the unit
};

std::uint8_t Reg(std::uint8_t pick) { return kRegs[pick % 8]; }

// Bytes of one unit, with every offset already placed.
void Emit(const FUnit& u, const std::vector<FUnit>& units, std::uintptr_t code, std::uintptr_t data,
          std::vector<std::uint8_t>& out) {
    const auto rex = [](bool w, std::uint8_t reg, std::uint8_t rm) {
        return static_cast<std::uint8_t>(0x40 | (w ? 8 : 0) | ((reg >> 3) << 2) | (rm >> 3));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto rel = [&](std::uintptr_t destination, std::size_t width) {
        const std::uintptr_t next = code + out.size() + width;
        const auto delta = static_cast<std::uint32_t>(destination - next);
        if (width == 1) {
            out.push_back(static_cast<std::uint8_t>(delta));
        } else {
            u32(delta);
        }
    };
    const std::uint8_t r = Reg(u.A), r2 = Reg(u.A >> 3);
    const std::uintptr_t destination = code + units[u.Target].Offset;
    const std::uintptr_t slot = data + 8 * (u.B % kDataSlots);
    switch (u.Kind) {
    case MovImm:
        if (r >= 8) out.push_back(0x41);
        out.push_back(static_cast<std::uint8_t>(0xB8 + (r & 7)));
        u32(static_cast<std::uint32_t>(u.B * 0x01010101u ^ u.A));
        break;
    case Alu: {
        static constexpr std::uint8_t ops[] = {0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31, 0x39};
        out.push_back(rex(true, r2, r));
        out.push_back(ops[u.B % 8]);
        out.push_back(static_cast<std::uint8_t>(0xC0 | ((r2 & 7) << 3) | (r & 7)));
        break;
    }
    case Lea:
        out.push_back(rex(true, r, r2));
        out.push_back(0x8D);
        out.push_back(static_cast<std::uint8_t>(0x40 | ((r & 7) << 3) | (r2 & 7)));
        out.push_back(u.B);
        break;
    case Shift: {
        static constexpr std::uint8_t ext[] = {0, 1, 4, 5, 7};  // rol, ror, shl, shr, sar
        out.push_back(rex(true, 0, r));
        out.push_back(0xC1);
        out.push_back(static_cast<std::uint8_t>(0xC0 | (ext[u.B % 5] << 3) | (r & 7)));
        out.push_back(static_cast<std::uint8_t>(u.B >> 3));
        break;
    }
    case OneByte: {
        static constexpr std::uint8_t ops[] = {0x90, 0xF8, 0xF9, 0xF5};  // nop, clc, stc, cmc
        out.push_back(ops[u.B % 4]);
        break;
    }
    case PushPop:
        if (r >= 8) out.push_back(0x41);
        out.push_back(static_cast<std::uint8_t>(0x50 + (r & 7)));
        if (r2 >= 8) out.push_back(0x41);
        out.push_back(static_cast<std::uint8_t>(0x58 + (r2 & 7)));
        break;
    case Load:
    case Store:
    case AddMem:
        out.push_back(rex(true, r, 0));
        out.push_back(u.Kind == Load ? 0x8B : u.Kind == Store ? 0x89 : 0x01);
        out.push_back(static_cast<std::uint8_t>(0x05 | ((r & 7) << 3)));
        rel(slot, 4);
        break;
    case Jcc:
        if (u.Near) {
            out.push_back(0x0F);
            out.push_back(static_cast<std::uint8_t>(0x80 | (u.A & 15)));
            rel(destination, 4);
        } else {
            out.push_back(static_cast<std::uint8_t>(0x70 | (u.A & 15)));
            rel(destination, 1);
        }
        break;
    case Jmp:
        out.push_back(u.Near ? 0xE9 : 0xEB);
        rel(destination, u.Near ? 4 : 1);
        break;
    case LoopLike:
        out.push_back(u.A & 1 ? 0xE2 : 0xE3);  // loop, jrcxz
        rel(destination, 1);
        break;
    case Back:  // sub r11, 1; jg destination: taken while r11 stays above 0, never again after
        out.insert(out.end(), {0x49, 0x83, 0xEB, 0x01});
        if (u.Near) {
            out.push_back(0x0F);
            out.push_back(0x8F);
            rel(destination, 4);
        } else {
            out.push_back(0x7F);
            rel(destination, 1);
        }
        break;
    case Call:
        out.push_back(0xE8);
        rel(code + (u.A & 1 ? kHelperReturn : kHelperAdd), 4);
        break;
    case Ret:
    case KindCount:
        out.push_back(0xC3);
        break;
    }
}

std::size_t SizeOf(const FUnit& u) {
    const std::uint8_t r = Reg(u.A), r2 = Reg(u.A >> 3);
    switch (u.Kind) {
    case MovImm: return r >= 8 ? 6 : 5;
    case Alu: return 3;
    case Lea:
    case Shift: return 4;
    case OneByte: return 1;
    case PushPop: return 2 + (r >= 8) + (r2 >= 8);
    case Load:
    case Store:
    case AddMem: return 7;
    case Jcc: return u.Near ? 6 : 2;
    case Jmp: return u.Near ? 5 : 2;
    case LoopLike: return 2;
    case Back: return 4 + (u.Near ? 6 : 2);
    case Call: return 5;
    default: return 1;
    }
}

bool IsBranch(EKind k) { return k == Jcc || k == Jmp || k == LoopLike || k == Back; }

// Places the units; a short branch that does not reach becomes near (the
// loop family has no near form: its destination is pulled closer instead).
void Layout(std::vector<FUnit>& units) {
    for (bool changed = true; changed;) {
        changed = false;
        std::size_t at = 0;
        for (FUnit& u : units) {
            u.Offset = at;
            u.Size = SizeOf(u);
            u.BranchAt = u.Kind == Back ? 4 : 0;
            at += u.Size;
        }
        for (std::size_t i = 0; i < units.size(); ++i) {
            FUnit& u = units[i];
            if (!IsBranch(u.Kind) || (u.Near && u.Kind != LoopLike)) continue;
            const auto next = static_cast<long>(u.Offset + u.Size);
            const long delta = static_cast<long>(units[u.Target].Offset) - next;
            if (delta >= -128 && delta <= 127) continue;
            if (u.Kind == LoopLike) {
                u.Target = i + 1;
            } else {
                u.Near = true;
            }
            changed = true;
        }
    }
}

struct FArea {
    std::uint8_t* Code = nullptr;  // code page, then the data page
    std::uint8_t* Data = nullptr;
};

// Generated code that runs into the int3 fill traps, which libFuzzer does
// not catch: made an abort, so that the input is saved as a finding.
void OnTrap(int) {
    const char text[] = "fuzz_trampoline_exec: SIGTRAP, the code ran into the int3 fill\n";
    (void)!write(2, text, sizeof text - 1);
    std::abort();
}

FArea& Area() {
    static FArea area = [] {
        struct sigaction trap = {};
        trap.sa_handler = OnTrap;
        sigaction(SIGTRAP, &trap, nullptr);
        FArea a;
        void* p = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Check(p != MAP_FAILED);
        a.Code = static_cast<std::uint8_t*>(p);
        a.Data = a.Code + kPage;
        Check(MH_Initialize() == MH_OK);
        return a;
    }();
    return area;
}

struct FOutcome {
    FState State;
    std::uint64_t Data[kDataSlots];
    std::uint64_t Entries;
};

FOutcome Run(const void* function, const FState& in, const std::uint64_t (&data)[kDataSlots]) {
    FArea& area = Area();
    std::memcpy(area.Data, data, sizeof data);
    FOutcome out;
    out.State = in;
    g_fuzz_detour_entries = 0;
    FuzzRun(&out.State, function);
    out.Entries = g_fuzz_detour_entries;
    std::memcpy(out.Data, area.Data, sizeof out.Data);
    out.State.Flags &= 0x8D5;  // CF PF AF ZF SF OF
    return out;
}

bool Same(const FOutcome& a, const FOutcome& b) {
    return std::memcmp(&a.State, &b.State, sizeof a.State) == 0 && std::memcmp(a.Data, b.Data, sizeof a.Data) == 0;
}

std::uint64_t Mix(std::uint64_t& s) {
    s += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 9) return 0;
    std::uint64_t seed;
    std::memcpy(&seed, bytes, 8);
    const std::uint8_t flags = bytes[8];
    bytes += 9;
    size -= 9;

    std::vector<FUnit> units;
    for (std::size_t i = 0; i + 3 <= size && units.size() < kMaxUnits; i += 3) {
        units.push_back({static_cast<EKind>(bytes[i] % KindCount), bytes[i + 1], bytes[i + 2]});
    }
    if (units.empty()) return 0;
    units.push_back({Ret, 0, 0});
    const std::size_t n = units.size() - 1;
    // First placement, to know which branches lie among the displaced bytes.
    // The loop family has only the short form.
    for (FUnit& u : units) u.Near = (u.B & 1) && u.Kind != LoopLike;
    for (std::size_t i = 0; i < n; ++i) {
        FUnit& u = units[i];
        if (u.Kind == Back) {
            u.Target = (u.B >> 1) % (i + 1);
        } else if (IsBranch(u.Kind)) {
            u.Target = i + 1 + (u.B >> 1) % (n - i);
        }
    }
    Layout(units);
    for (std::size_t i = 0; i < n; ++i) {
        // A branch to the entry from past the patch is a new call, which
        // enters the detour; keep the count exact by looping there instead.
        FUnit& u = units[i];
        if (u.Kind == Back && u.Target == 0 && u.Offset + u.BranchAt >= kPatch) u.Target = i;
    }
    Layout(units);

    FArea& area = Area();
    const auto code = reinterpret_cast<std::uintptr_t>(area.Code);
    std::vector<std::uint8_t> body;
    for (const FUnit& u : units) Emit(u, units, code, reinterpret_cast<std::uintptr_t>(area.Data), body);
    if (body.size() > kHelperAdd) return 0;
    Check(mprotect(area.Code, kPage, PROT_READ | PROT_WRITE) == 0);
    std::memset(area.Code, 0xCC, kPage);
    std::memcpy(area.Code, body.data(), body.size());
    const std::uint8_t add[] = {0x48, 0x83, 0xC0, 0x03, 0xC3};   // add rax, 3; ret
    const std::uint8_t peek[] = {0x48, 0x8B, 0x04, 0x24, 0xC3};  // mov rax, [rsp]; ret
    std::memcpy(area.Code + kHelperAdd, add, sizeof add);
    std::memcpy(area.Code + kHelperReturn, peek, sizeof peek);
    Check(mprotect(area.Code, kPage, PROT_READ | PROT_EXEC) == 0);

    std::uint64_t s = seed;
    FState in{Mix(s), Mix(s) % 6, Mix(s), Mix(s), Mix(s), Mix(s), Mix(s), Mix(s), 2 + Mix(s) % 4, 0};
    in.Flags = 0x202 | (flags & 0xD5) | (static_cast<std::uint64_t>(flags & 8) << 8);  // flags, OF from bit 3
    std::uint64_t data[kDataSlots];
    for (auto& d : data) d = Mix(s);

    const FOutcome original = Run(area.Code, in, data);
    void* trampoline = nullptr;
    const MH_STATUS created = MH_CreateHook(area.Code, reinterpret_cast<void*>(FuzzDetour), &trampoline);
    if (created != MH_OK) {
        Check(created == MH_ERROR_UNSUPPORTED_FUNCTION);
        Check(std::memcmp(area.Code, body.data(), body.size()) == 0);
        return 0;
    }
    g_fuzz_trampoline = trampoline;
    const FOutcome through = Run(trampoline, in, data);
    Check(Same(through, original) && through.Entries == 0);
    Check(MH_EnableHook(area.Code) == MH_OK);
    const FOutcome hooked = Run(area.Code, in, data);
    Check(Same(hooked, original) && hooked.Entries == 1);
    const FOutcome around = Run(trampoline, in, data);
    Check(Same(around, original) && around.Entries == 0);
    Check(MH_RemoveHook(area.Code) == MH_OK);
    Check(std::memcmp(area.Code, body.data(), body.size()) == 0);
    return 0;
}
