#include "hooks/hook_installer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controls/controls_worker.h"
#include "hooks/first_hook_owner.h"
#include "hooks/hook_table.h"
#include "hooks/module_scanner.h"
#include "hooks/pattern_overrides.h"
#include "hooks/region_search.h"
#include "hooks/row_probe.h"
#include "rig/camera_settings.h"
#include "rig/detours.h"
#include "log/log.h"
#if defined(CAMRIG_OWN_HOOK_ENGINE)
#include "platform/minhook/hold_failure.h"
#endif

namespace {

// One row of the table as the installer works it: where its detour and its
// trampoline variable are, and how far it got.
struct FRowWork {
    void* Detour;
    void** Original;
    enum class EState { Skipped, Missing, HeldBack, Done } State = EState::Missing;
};

constexpr std::size_t kCameraTickRow = 0;
constexpr std::size_t kPivotInterpRow = 3;
static_assert(std::string_view(HookPatterns[kCameraTickRow].Name) == "CameraTick" &&
              std::string_view(HookPatterns[kPivotInterpRow].Name) == "PivotInterp");

// Later looks: the first pause, doubled after every look.
constexpr std::chrono::milliseconds kFirstPause{500};

template <class Detour, class Original>
FRowWork Row(Detour detour, Original* original) {
    return {reinterpret_cast<void*>(detour), reinterpret_cast<void**>(original)};
}

// A row that fails in a way of its own is reported like any failed row, and
// the rows after it still run.
template <class Work>
void RunRow(const char* name, Work work) {
    try {
        work();
    } catch (...) {
        try {
            FLogger::Get().Print("Cannot create hook: %s %s", name, "UNKNOWN_ERROR");
        } catch (...) {
        }
    }
}

// hk_PivotInterp only scales the tracking speeds, so it is left out when
// neither multiplier would change them. NaN compares unequal: it installs.
bool PivotInterpWanted() {
    const float multiplier = ReadSetting(Settings.TrackingSpeedMultiplier);
    const float lockonMultiplier = ReadSetting(Settings.TrackingSpeedMultiplierLockon);
    return !(multiplier == 1.0f && lockonMultiplier == 1.0f);
}

std::chrono::milliseconds RetryTime() {
    const float seconds = ReadSetting(Settings.PatternRetrySeconds);
    if (!(seconds > 0.0f)) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<long long>(std::min(seconds, LongestPatternRetrySeconds) * 1000.0f));
}

// Where one pattern leads: the match itself, or for CameraTick the function
// its call site calls. Writes the search's log lines.
void* SearchRow(std::size_t row, const BytePattern& pattern) {
    if (row == kCameraTickRow) return FindCallTarget(pattern);
    const std::vector<void*> matches = FindPattern(pattern);
    return matches.empty() ? nullptr : matches.front();
}

// A function another mod hooked first: its pattern past that mod's jump.
// The quiet look comes first, so a row that is simply missing gets no second
// search in the log.
void* FindRowHookedByOthers(std::size_t row) {
    if (row == kCameraTickRow) return nullptr;  // found by its call site, which no jump covers
    const BytePattern pattern = ParsePattern(HookPatterns[row].Text);
    if (FindHookedByOthers(pattern, true) == nullptr) return nullptr;
    return FindHookedByOthers(pattern, false);
}

bool QuietlyHookedByOthers(std::size_t row) {
    return row != kCameraTickRow && FindHookedByOthers(ParsePattern(HookPatterns[row].Text), true) != nullptr;
}

// The built-in pattern first; the config's for the row when that one is not
// found; then the built-in one past another mod's jump.
void* FindRowTarget(std::size_t row) {
    void* target = SearchRow(row, ParsePattern(HookPatterns[row].Text));
    const FPatternOverride* config = StartupPatternOverride(row);
    if (config == nullptr || !config->Error.empty()) return target != nullptr ? target : FindRowHookedByOthers(row);
    if (target != nullptr) {
        SetPatternOverrideUse(row, EOverrideUse::NotNeeded);
        return target;
    }
    target = SearchRow(row, config->Pattern);
    SetPatternOverrideUse(row, target != nullptr ? EOverrideUse::Used : EOverrideUse::NotFound);
    if (target != nullptr) {
        FLogger::Get().Print("Found %s by its pattern from config.ini [patterns]", HookPatterns[row].Name);
    }
    return target != nullptr ? target : FindRowHookedByOthers(row);
}

// Whether a later look would find the row now, without a line in the log.
bool RowIsThere(std::size_t row) {
    if (MainModuleHolds(ParsePattern(HookPatterns[row].Text))) return true;
    const FPatternOverride* config = StartupPatternOverride(row);
    return (config != nullptr && config->Error.empty() && MainModuleHolds(config->Pattern)) ||
           QuietlyHookedByOthers(row);
}

class FInstaller {
public:
    FInstaller()
        : rows_{Row(&hk_CameraUpdate, &orig_CameraTick), Row(&hk_TargetPos, &orig_TargetPosition),
                Row(&hk_LockonState, &orig_LockonState),  Row(&hk_PivotInterp, &orig_PivotInterp),
                Row(&hk_CamAnim, &orig_CameraAnim),       Row(&hk_CamZoom, &orig_CameraZoom),
                Row(&hk_Collision, &orig_Collision),      Row(&hk_Palanquin, &orig_Palanquin)} {}

    void FirstLook() {
        if (!PivotInterpWanted()) rows_[kPivotInterpRow].State = FRowWork::EState::Skipped;
        // One set of slice threads serves all the searches of a look; it is
        // gone before the apply, which has to hold every thread of the process.
        std::optional<FRegionSearchWorkers> sliceWorkers(std::in_place);
        PrepareModuleScan(HookPatterns);  // one pass over the image answers every row's first search
        for (std::size_t row = 0; row < HookRowCount; ++row) {
            if (rows_[row].State == FRowWork::EState::Skipped) continue;
            RunRow(HookPatterns[row].Name, [&] { Work(row); });
        }
        ForgetModuleScan();
        sliceWorkers.reset();
        Apply();
    }

    // Code that is not there yet (a packed executable unpacks itself after
    // the plug-in has loaded): the missing rows again, with growing pauses,
    // for a bounded time.
    void LaterLooks(std::chrono::milliseconds limit) {
        if (limit.count() <= 0 || Waiting().empty()) return;
        std::string names;
        for (const std::size_t row : Waiting()) names += (names.empty() ? "" : ", ") + std::string(HookPatterns[row].Name);
        FLogger::Get().Print("Looking again for %s for up to %.0f s", names.c_str(),
                             std::chrono::duration<double>(limit).count());
        const auto start = std::chrono::steady_clock::now();
        auto pause = kFirstPause;
        for (int look = 2; !Waiting().empty(); ++look) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (elapsed >= limit) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, limit - elapsed));
            pause *= 2;
            const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bool created = false;
            std::optional<FRegionSearchWorkers> sliceWorkers(std::in_place);
            for (const std::size_t row : Waiting()) {
                if (rows_[row].State == FRowWork::EState::HeldBack && !TickHooked()) continue;
                if (rows_[row].State == FRowWork::EState::Missing && !RowIsThere(row)) continue;
                RunRow(HookPatterns[row].Name, [&] {
                    if (rows_[row].State == FRowWork::EState::HeldBack) {
                        FLogger::Get().Print("Hooking %s now that CameraTick is hooked", HookPatterns[row].Name);
                    } else {
                        FLogger::Get().Print("Found %s on a later look (look %d, %.1f s after the first)",
                                             HookPatterns[row].Name, look, after);
                    }
                    Work(row);
                });
                created = true;
            }
            sliceWorkers.reset();
            if (created) Apply();
        }
    }

private:
    bool TickHooked() const { return tickHooked_; }

    // Rows a later look may still bring in: those not found, and those held
    // back for CameraTick while CameraTick itself may still come.
    std::vector<std::size_t> Waiting() const {
        std::vector<std::size_t> rows;
        const bool tickMayCome = tickHooked_ || rows_[kCameraTickRow].State == FRowWork::EState::Missing;
        for (std::size_t row = 0; row < HookRowCount; ++row) {
            const FRowWork::EState state = rows_[row].State;
            if (state == FRowWork::EState::Missing || (state == FRowWork::EState::HeldBack && tickMayCome)) {
                rows.push_back(row);
            }
        }
        return rows;
    }

    void Work(std::size_t row) {
        FRowWork& work = rows_[row];
        const char* const name = HookPatterns[row].Name;
        FHookRecord record;
        record.Name = name;
        void* const target = FindRowTarget(row);
        if (target == nullptr) {
            record.Status = EHookStatus::PATTERN_NOT_FOUND;
            work.State = FRowWork::EState::Missing;
        } else if (row != kCameraTickRow && !tickHooked_) {
            // Every other detour works inside the frame CameraTick's detour
            // frames: alone, Collision would swallow the game's own wall
            // handling while nothing moves the camera.
            record.Status = EHookStatus::NEEDS_CAMERA_TICK;
            work.State = FRowWork::EState::HeldBack;
        } else {
            NoteFirstHookOwner(name, target);
            record = CreateHookAt(name, target, work.Detour, work.Original);
            work.State = FRowWork::EState::Done;
            if (row == kCameraTickRow) tickHooked_ = record.Status == EHookStatus::SUCCESS;
        }
        ReportHook(record);
        if (record.Status == EHookStatus::PATTERN_NOT_FOUND || record.Status == EHookStatus::MINHOOK_ERROR) {
            ReportRowLoss(name);
        }
    }

    static void Apply() {
        // The engine allocates while it applies; running out of memory there
        // must not end the host.
        const MH_STATUS applied = MH_ApplyQueued();
#if defined(CAMRIG_OWN_HOOK_ENGINE)
        // Our engine says why a hold failed (MH_UNKNOWN); nothing is logged
        // when the apply works. Any other status leaves the hold record as an
        // earlier call or a concurrent MH_Uninitialize left it: not ours to read.
        if (applied == MH_UNKNOWN) {
            FLogger::Get().Print("Cannot apply hooks: %s %s", MH_StatusToString(applied),
                                 camrig::mh::LastHoldFailureText());
        } else if (applied != MH_OK) {
            FLogger::Get().Print("Cannot apply hooks: %s", MH_StatusToString(applied));
        }
#else
        (void)applied;
#endif
    }

    FRowWork rows_[HookRowCount];
    bool tickHooked_ = false;
};

}  // namespace

DWORD WINAPI HookInstallerThread(LPVOID) {
    std::optional<FInstaller> installer;
    std::chrono::milliseconds retry{0};
    try {
        FLogger::Get().Print("Base module address: %p", GetMainModuleBase());
        retry = RetryTime();
        installer.emplace();
        installer->FirstLook();
    } catch (...) {
        // The first line or the apply; the rows have their own guard.
    }
    try {
        // Off the loader lock, which the first load ran under; before any
        // later look, so the key bindings do not wait for them.
        ServiceBindings();
    } catch (...) {
    }
    try {
        if (installer) installer->LaterLooks(retry);
    } catch (...) {
        // A pause or an apply.
    }
    return 0;
}
