/*
 * Follows the jump at the start of a function to learn whether another module has detoured it, and
 * finds functions whose first bytes such a jump has replaced. JumpDestination takes one step and
 * FirstHookOwner repeats it until an address belongs to a module. FindHookedByOthers searches with
 * the start of the pattern opened up, then lets HookedByOthers judge each match by the bytes that
 * were left open. Nothing here writes to code or keeps state between calls.
 */
#include "hooks/first_hook_owner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hooks/module_scanner.h"
#include "hooks/row_probe.h"
#include "log/log.h"
#include "platform/win32/win32.h"

namespace {

// Bounds the walk, so relays that jump to each other cannot hold it forever.
constexpr int kMostHops = 4;
constexpr DWORD BasicProtections = 0xFF;

// The region holding at, when its bytes from at on may be read for n bytes.
bool Readable(const std::uint8_t* at, std::size_t n, MEMORY_BASIC_INFORMATION& region) {
    region = MEMORY_BASIC_INFORMATION{};
    if (VirtualQuery(at, &region, sizeof region) == 0 || region.State != MEM_COMMIT) return false;
    const DWORD basic = region.Protect & BasicProtections;
    // Touching a guard page raises an exception and uses up the guard, so such a page counts as
    // unreadable.
    if ((region.Protect & PAGE_GUARD) != 0 || basic == PAGE_NOACCESS || basic == 0) return false;
#if !defined(_WIN32)
    if (basic == PAGE_EXECUTE) return false;
#endif
    // Only one region is considered: a read that would run into the next one is refused, whatever
    // that one's protection.
    const auto end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    return reinterpret_cast<std::uintptr_t>(at) + n <= end;
}

// Where a jump at `at` leads: jmp rel32 (E9), or jmp through a RIP-relative
// 8-byte address (FF 25 disp32: FF 25 00000000 with the address right after
// it is the 14-byte absolute form). Null for anything else.
const std::uint8_t* JumpDestination(const std::uint8_t* at) {
    MEMORY_BASIC_INFORMATION region;
    if (!Readable(at, 6, region)) return nullptr;
    std::int32_t displacement = 0;
    if (at[0] == 0xE9) {
        std::memcpy(&displacement, at + 1, sizeof displacement);
        // The signed displacement counts from the end of the five-byte instruction: at 0x1000 with
        // 0x20 it leads to 0x1025.
        return at + 5 + displacement;
    }
    if (at[0] == 0xFF && at[1] == 0x25) {
        std::memcpy(&displacement, at + 2, sizeof displacement);
        const std::uint8_t* const slot = at + 6 + displacement;
        // The slot may lie up to 2 GB away in another region, so it needs its own check.
        if (!Readable(slot, sizeof(std::uintptr_t), region)) return nullptr;
        std::uintptr_t address = 0;
        std::memcpy(&address, slot, sizeof address);
        return reinterpret_cast<const std::uint8_t*>(address);
    }
    return nullptr;
}

}  // namespace

std::size_t OtherEnginesJumpLength(const void* target) {
    const auto* at = static_cast<const std::uint8_t*>(target);
    MEMORY_BASIC_INFORMATION region;
    if (!Readable(at, 6, region)) return 0;
    if (at[0] == 0xE9) return 5;
    if (at[0] != 0xFF || at[1] != 0x25) return 0;
    return (at[2] | at[3] | at[4] | at[5]) == 0 ? 14 : 6;
}

std::string FirstHookOwner(const void* target) {
    void* const mainModule = GetMainModuleBase();
    const auto* at = static_cast<const std::uint8_t*>(target);
    for (int hop = 0; hop < kMostHops; ++hop) {
        at = JumpDestination(at);
        if (at == nullptr) return "";
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at, &region, sizeof region) == 0 || region.State != MEM_COMMIT) return "";
        if (region.AllocationBase == mainModule) return "";  // a jump inside the game itself
        char fileName[1000] = {};
        // A module's handle is its allocation base; for other memory the call returns 0 and the
        // next hop starts from this address.
        if (GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), fileName, sizeof fileName) != 0) {
            fileName[sizeof fileName - 1] = '\0';
            return fileName;
        }
        // Memory of no module: another engine's relay, which jumps on.
    }
    return "";
}

namespace {

constexpr std::size_t kOtherEnginesJump = 14;  // the longest jump other engines write: jmp [rip+0] + address
constexpr std::size_t kLongestInstruction = 15;
constexpr std::size_t kLeastRestOfPattern = 16;

std::size_t OpenStretch(const BytePattern& pattern) {
    if (pattern.size() < kOtherEnginesJump + kLeastRestOfPattern) return 0;
    // A 14-byte jump may end on the first byte of a 15-byte instruction, which spoils 14 + 15 - 1
    // = 28 bytes. A 30-element pattern opens only 14, keeping 16 to search by.
    return std::min(kOtherEnginesJump + kLongestInstruction - 1, pattern.size() - kLeastRestOfPattern);
}

bool HookedByOthers(const BytePattern& pattern, const void* match) {
    const std::size_t jump = OtherEnginesJumpLength(match);
    if (jump == 0 || FirstHookOwner(match).empty()) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(match);
    for (std::size_t i = jump; i < OpenStretch(pattern); ++i) {
        const std::uint16_t element = pattern[i];
        // Bits set in the high byte are ignored: element 0xF040 accepts 0x70 but not 0x4B.
        const bool same = ((bytes[i] ^ element) & ~(element >> 8) & 0xFF) == 0;
        if (!same && bytes[i] != 0xCC && bytes[i] != 0x90) return false;
    }
    return true;
}

}  // namespace

void* FindHookedByOthers(const BytePattern& pattern, bool quiet) {
    const std::size_t open = OpenStretch(pattern);
    if (open == 0) return nullptr;
    BytePattern rest = pattern;
    // Wildcards keep the pattern's length, so a match still begins at the function's first byte.
    std::fill(rest.begin(), rest.begin() + open, PatternWildcard);
    for (void* match : quiet ? MainModuleMatches(rest) : FindPattern(rest)) {
        if (HookedByOthers(pattern, match)) return match;
    }
    return nullptr;
}

// Call this before the row's own detour is enabled, because the walk follows whatever jump target
// starts with at that moment.
void NoteFirstHookOwner(const char* name, const void* target) {
    const std::string owner = FirstHookOwner(target);
    if (owner.empty()) return;
    FLogger::Get().Print("%s was hooked first by %s; camrig's detour goes in after it, both run", name,
                         owner.c_str());
}
