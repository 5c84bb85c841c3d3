/*
 * Creates hooks at a known address or at the first match of a pattern, and turns each outcome into
 * a record and a log line. ReportHook also queues the target, so a created hook takes effect only
 * once MH_ApplyQueued runs. Both CreatePatternHook overloads report by themselves, while
 * CreateHookAt leaves that to its caller.
 */
#include "hooks/hook_table.h"

#include <cstdint>
#include <exception>

#include "hooks/module_scanner.h"
#include "log/log.h"

std::size_t FindHookRow(std::string_view name) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t row = 0; row < HookRowCount; ++row) {
        const std::string_view rowName = HookPatterns[row].Name;
        if (rowName.size() != name.size()) continue;
        std::size_t i = 0;
        while (i < name.size() && lower(name[i]) == lower(rowName[i])) ++i;
        if (i == name.size()) return row;
    }
    // One past the last row means no match; callers must test for it before indexing a table.
    return HookRowCount;
}

// Neither logs nor queues: pass the record to ReportHook, or the new hook stays disabled. Target
// is filled in even when creation fails.
FHookRecord CreateHookAt(const std::string& name, void* target, void* detour, void** original) {
    FHookRecord record;
    record.Name = name;
    record.Target = target;
    record.MinHookStatus = MH_CreateHook(target, detour, original);
    record.Status = record.MinHookStatus == MH_OK ? EHookStatus::SUCCESS : EHookStatus::MINHOOK_ERROR;
    return record;
}

void ReportRowLoss(const std::string& name) {
    const std::size_t row = FindHookRow(name);
    // A name outside the table has no feature text, so nothing is logged for it.
    if (row == HookRowCount) return;
    FLogger::Get().Print("Without %s: %s (%s)", HookPatterns[row].Name, HookRowFeatures[row].Loss, HookGuideSection);
}

FHookRecord CreatePatternHook(const std::string& name, const BytePattern& pattern, void* detour, void** original) {
    FHookRecord record;
    record.Name = name;
    const std::vector<void*> matches = FindPattern(pattern);
    if (matches.empty()) {
        record.Status = EHookStatus::PATTERN_NOT_FOUND;
    } else {
        // Further matches are not treated as an error; the first one is hooked.
        record.Target = matches.front();
        record.MinHookStatus = MH_CreateHook(record.Target, detour, original);
        record.Status = record.MinHookStatus == MH_OK ? EHookStatus::SUCCESS : EHookStatus::MINHOOK_ERROR;
    }
    ReportHook(record);
    return record;
}

// Unreadable text ends as a reported record instead of an exception, and no search is made for it.
FHookRecord CreatePatternHook(const std::string& name, const std::string& text, void* detour, void** original) {
    BytePattern pattern;
    try {
        pattern = ParsePattern(text);
    } catch (const std::exception&) {
        // No status of the table fits a pattern the plug-in cannot read; it
        // reports as an unknown error.
        FHookRecord record;
        record.Status = static_cast<EHookStatus>(-1);
        record.Name = name;
        ReportHook(record);
        return record;
    }
    return CreatePatternHook(name, pattern, detour, original);
}

void ReportHook(const FHookRecord& record) {
    if (record.Status == EHookStatus::SUCCESS) {
        // The offset stays the same wherever the image is loaded: target 0x140012340 with base
        // 0x140000000 prints base+0x12340.
        const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.Target) -
                                                       reinterpret_cast<std::uintptr_t>(GetMainModuleBase()));
        FLogger::Get().Print("Created hook: %s %p (base+%#x)", record.Name.c_str(), record.Target, offset);
    } else {
        FLogger::Get().Print("Cannot create hook: %s %s", record.Name.c_str(), HookStatusText(record).c_str());
    }
    MH_QueueEnableHook(record.Target);
}

std::string HookStatusText(const FHookRecord& record) {
    switch (record.Status) {
        case EHookStatus::SUCCESS:
            return "SUCCESS";
        case EHookStatus::PATTERN_NOT_FOUND:
            return "PATTERN_NOT_FOUND";
        case EHookStatus::NO_CALL_TARGET:
            return "NO_CALL_TARGET";
        case EHookStatus::NEEDS_CAMERA_TICK:
            return "NEEDS_CAMERA_TICK";
        case EHookStatus::MINHOOK_ERROR:
        {
            const char* text = MH_StatusToString(record.MinHookStatus);
            // The engine's own status follows the dot, as in
            // MINHOOK_ERROR.MH_ERROR_ALREADY_CREATED. The null test matters because appending a
            // null pointer to a string is undefined.
            return std::string("MINHOOK_ERROR.") + (text != nullptr ? text : "");
        }
        default:
            // Also reached by the -1 that CreatePatternHook stores for text it cannot parse.
            return "UNKNOWN_ERROR";
    }
}
