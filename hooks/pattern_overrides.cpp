/*
 * Turns a written pattern into a record holding either a parsed pattern or an error, and keeps two
 * process-wide stores: the list of start-up records and one atomic use value per hook row. The
 * list has no lock, so it must be filled before another thread reads it; the use values may cross
 * threads at any time.
 */
#include "hooks/pattern_overrides.h"

#include <array>
#include <atomic>
#include <exception>

#include "hooks/hook_table.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::vector<FPatternOverride>& Overrides() {
    static std::vector<FPatternOverride> overrides;
    return overrides;
}

// Starts as zero, which is NotLooked.
std::array<std::atomic<int>, HookRowCount> Uses{};

}  // namespace

// The byte pattern reader takes what it can from text it does not fully
// understand ("4G" reads as 04); a pattern from a player's file must say
// exactly which bytes it means, or it would detour whatever code it happens
// to match.
FPatternOverride ReadPatternOverride(std::size_t row, std::string text) {
    FPatternOverride result;
    result.Row = row;
    result.Text = text;
    // Blanks go wherever they stand, so "4 8" reads as 48; result.Text was set before this and
    // keeps the spacing as written.
    std::erase_if(text, IsBlank);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsHexDigit(text[i]) && text[i] != '?') {
            result.Error = std::string("'") + text[i] + "' is neither a hex digit nor '?'";
            return result;
        }
    }
    if (text.size() % 2 != 0) {
        result.Error = "an odd number of digits: every byte is two (\"48\", \"??\")";
        return result;
    }
    try {
        result.Pattern = ParsePattern(text);
    } catch (const std::exception&) {
        result.Error = "not a byte pattern";
        return result;
    }
    std::size_t wholeBytes = 0;
    // An element's high byte marks the bits to ignore, so only a value up to 0xFF fixes its whole
    // byte.
    for (const std::uint16_t element : result.Pattern) wholeBytes += element <= 0xFF;
    // For CameraTick the size is tested before the element is read: with the call at 14, at least
    // 19 elements are needed.
    if (wholeBytes == 0) {
        result.Error = result.Pattern.empty() ? "no bytes" : "only wildcards: it would match any code";
    } else if (row == FindHookRow(CameraTickPattern.Name) &&
               (result.Pattern.size() < CameraTickCallElement + 5 ||
                result.Pattern[CameraTickCallElement] != 0xE8)) {
        result.Error = "CameraTick's pattern is its call site: the byte E8 at position 14 (counted from 0) and "
                       "the call's four displacement bytes after it";
    }
    if (!result.Error.empty()) result.Pattern.clear();
    return result;
}

void SetStartupPatternOverrides(std::vector<FPatternOverride> overrides) { Overrides() = std::move(overrides); }

const std::vector<FPatternOverride>& StartupPatternOverrides() { return Overrides(); }

// The first record for a row wins. The pointer goes into the stored list, so replacing the list
// would invalidate it.
const FPatternOverride* StartupPatternOverride(std::size_t row) {
    for (const FPatternOverride& o : Overrides()) {
        if (o.Row == row) return &o;
    }
    return nullptr;
}

// Relaxed order is enough: each value stands alone and announces no other data. A row past the
// table is ignored here and reads back as NotLooked.
void SetPatternOverrideUse(std::size_t row, EOverrideUse use) {
    if (row < HookRowCount) Uses[row].store(static_cast<int>(use), std::memory_order_relaxed);
}

EOverrideUse PatternOverrideUse(std::size_t row) {
    return row < HookRowCount ? static_cast<EOverrideUse>(Uses[row].load(std::memory_order_relaxed))
                              : EOverrideUse::NotLooked;
}
