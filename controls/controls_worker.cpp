#include "controls/controls_worker.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "controls/input_calls.h"
#include "controls/preset_list.h"
#include "log/log.h"
#include "rig/camera_settings.h"
#include "settings/config_loader.h"

namespace {

constexpr DWORD kWorkerPollMs = 50;

std::atomic<HMODULE> Module{nullptr};
std::atomic<unsigned> PresetRequests{0};
std::atomic<bool> WorkerStarted{false};

// The preset the last press loaded; -1 before the first, so the first press
// loads the first name.
int PresetIndex = -1;

bool PadBound() {
    return IsPadChord(ReadSetting(Settings.ToggleKey)) || IsPadChord(ReadSetting(Settings.SwapShoulderKey)) ||
           IsPadChord(ReadSetting(Settings.RecordKey)) || IsPadChord(ReadSetting(Settings.NextPresetKey));
}

bool AnyBound() {
    return IsBound(ReadSetting(Settings.ToggleKey)) || IsBound(ReadSetting(Settings.SwapShoulderKey)) ||
           IsBound(ReadSetting(Settings.RecordKey)) || IsBound(ReadSetting(Settings.NextPresetKey));
}

// presses: how many presses since the last load; the list is stepped that far.
// Under the load lock throughout, so that its line comes right before the
// load's own and no reload's report lands between them.
void LoadNextPreset(unsigned presses) {
    const std::lock_guard<std::recursive_mutex> hold(LoadLock());
    const std::vector<std::string> names = SplitPresetNames(ReadSetting(Settings.Presets).Text);
    if (names.empty()) {
        FLogger::Get().Print("Next preset: no presets are listed ([controls] presets)");
        return;
    }
    const int count = static_cast<int>(names.size());
    PresetIndex = static_cast<int>((static_cast<long long>(PresetIndex) + presses) % count);
    if (PresetIndex < 0) PresetIndex += count;
    const std::string& name = names[static_cast<std::size_t>(PresetIndex)];
    FLogger::Get().Print("Next preset: %s (%d of %d)", name.c_str(), PresetIndex + 1, count);
    Settings.LoadFile(Module.load(), name.c_str());
    ServiceBindings();
}

DWORD WINAPI ControlsWorkerThread(LPVOID) {
    unsigned served = 0;
    for (;;) {
        Sleep(kWorkerPollMs);
        const unsigned requested = PresetRequests.load(std::memory_order_relaxed);
        if (requested == served) continue;
        const unsigned presses = requested - served;
        served = requested;
        try {
            LoadNextPreset(presses);
        } catch (const std::exception&) {
            // Out of memory while listing the names: the press is lost, the
            // game goes on.
        }
    }
}

}  // namespace

void SetControlsModule(HMODULE module) { Module.store(module); }

void ServiceBindings() {
    if (!AnyBound()) return;
    ResolveInputCalls(PadBound());
    if (IsBound(ReadSetting(Settings.NextPresetKey)) && !WorkerStarted.exchange(true)) {
        CreateThread(nullptr, 0, ControlsWorkerThread, nullptr, 0, nullptr);
    }
}

void RequestNextPreset() { PresetRequests.fetch_add(1, std::memory_order_relaxed); }
