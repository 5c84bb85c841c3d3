#include "hooks/hook_installer.h"

#include <exception>
#include <optional>

#include "controls/controls_worker.h"
#include "hooks/hook_table.h"
#include "hooks/module_scanner.h"
#include "hooks/region_search.h"
#include "rig/camera_settings.h"
#include "rig/detours.h"
#include "log/log.h"
#if defined(CAMRIG_OWN_HOOK_ENGINE)
#include "platform/minhook/hold_failure.h"
#endif

namespace {

template <class Detour, class Original>
void CreateRowHook(const FHookPattern& row, Detour detour, Original* original) {
    CreatePatternHook(row.Name, std::string(row.Text), reinterpret_cast<void*>(detour),
                      reinterpret_cast<void**>(original));
}

// The tick is reached through its call site in the host's frame routine.
void CreateCameraTickHook() {
    FHookRecord record;
    record.Name = CameraTickPattern.Name;
    record.Target = FindCallTarget(ParsePattern(CameraTickPattern.Text));
    if (record.Target == nullptr) {
        record.Status = EHookStatus::NO_CALL_TARGET;
    } else {
        record.MinHookStatus = MH_CreateHook(record.Target, reinterpret_cast<void*>(&hk_CameraUpdate),
                                             reinterpret_cast<void**>(&orig_CameraTick));
        record.Status = record.MinHookStatus == MH_OK ? EHookStatus::SUCCESS : EHookStatus::MINHOOK_ERROR;
    }
    ReportHook(record);
}

// A row that fails in a way of its own is reported like any failed row, and
// the rows after it still run.
template <class Row>
void RunRow(const char* name, Row row) {
    try {
        row();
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

}  // namespace

DWORD WINAPI HookInstallerThread(LPVOID) {
    try {
        FLogger::Get().Print("Base module address: %p", GetMainModuleBase());
        // One set of slice threads serves all eight searches; it is gone before
        // the apply, which has to hold every thread of the process.
        std::optional<FRegionSearchWorkers> sliceWorkers(std::in_place);
        RunRow(CameraTickPattern.Name, [] { CreateCameraTickHook(); });
        RunRow(TargetPositionPattern.Name,
               [] { CreateRowHook(TargetPositionPattern, &hk_TargetPos, &orig_TargetPosition); });
        RunRow(LockonStatePattern.Name, [] { CreateRowHook(LockonStatePattern, &hk_LockonState, &orig_LockonState); });
        if (PivotInterpWanted()) {
            RunRow(PivotInterpPattern.Name,
                   [] { CreateRowHook(PivotInterpPattern, &hk_PivotInterp, &orig_PivotInterp); });
        }
        RunRow(CameraAnimPattern.Name, [] { CreateRowHook(CameraAnimPattern, &hk_CamAnim, &orig_CameraAnim); });
        RunRow(CameraZoomPattern.Name, [] { CreateRowHook(CameraZoomPattern, &hk_CamZoom, &orig_CameraZoom); });
        RunRow(CollisionPattern.Name, [] { CreateRowHook(CollisionPattern, &hk_Collision, &orig_Collision); });
        RunRow(PalanquinPattern.Name, [] { CreateRowHook(PalanquinPattern, &hk_Palanquin, &orig_Palanquin); });
        sliceWorkers.reset();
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
    } catch (...) {
        // The first line or the apply; the rows have their own guard.
    }
    try {
        // Off the loader lock, which the first load ran under.
        ServiceBindings();
    } catch (...) {
    }
    return 0;
}
