// The tunables. The config loader rewrites them on its own thread while the
// detours read them, so every field is read and written as one whole 32-bit
// value through ReadSetting / WriteSetting; the record itself stays plain.
#pragma once

#include <atomic>

#include "controls/key_chord.h"
#include "controls/preset_list.h"
#include "platform/win32/win32.h"
#include "rig/vector_types.h"

struct FCameraSettings {
    // Fixed: no key sets these.
    float TargetTrackingSpeed = 25.0f;
    float PivotInterpSpeed = 2.0f;
    float DynamicYRangeMin = 0.0f;
    float DynamicYRangeMax = 3.0f;

    // Filled from config.ini.
    FVector3 Offset = {0.8f, -0.2f, 0.1f};
    FVector3 OffsetLockon = {0.8f, 0.0f, 0.2f};
    float InterpolationSpeed = 0.0f;
    float TrackingSpeedMultiplier = 1.0f;
    float TrackingSpeedMultiplierLockon = 1.0f;
    float NearTargetOffsetAdjust = 1.0f;
    float ZoomOffsetMultiplier = 0.667f;
    float DynamicYOffset = 0.0f;
    float RetractSpeed = 0.0f;
    float SpringbackSpeed = 30.0f;
    bool TrackConfigChanges = false;
    // Each load that ends with it true writes the settings report to the log.
    bool LogSettings = false;
    // Seconds of play the recorder keeps; 0: off. Its memory is reserved at
    // start, so a reload can lower it but not raise it past that.
    float RecorderSeconds = 0.0f;
    // How long the installer keeps looking for rows it did not find at start
    // (code that is unpacked after the plug-in loads), in seconds; 0: no later look.
    float PatternRetrySeconds = 20.0f;

    // Shoulder side and the on/off switch, eased over TransitionTime seconds
    // whenever they change (from the file or a key).
    bool Mirror = false;
    bool Enabled = true;
    float TransitionTime = 0.4f;
    // Key bindings: none by default.
    FKeyChord ToggleKey;
    FKeyChord SwapShoulderKey;
    FKeyChord RecordKey;
    FKeyChord NextPresetKey;
    FPresetList Presets;

    // Reads "<module base name>\config.ini" and applies it, or changes nothing.
    void Load(HMODULE module);
    // The same for another file in that folder (a preset); fileName is a plain
    // file name. Loads run one at a time.
    void LoadFile(HMODULE module, const char* fileName);
};

extern FCameraSettings Settings;

template <class T>
inline T ReadSetting(const T& field) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T>
inline void WriteSetting(T& field, T value) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// A vector is three independent fields: a reader may see some components old and
// some new during a reload, never a torn float.
inline FVector3 ReadSetting(const FVector3& field) {
    return {ReadSetting(field.x), ReadSetting(field.y), ReadSetting(field.z)};
}

inline void WriteSetting(FVector3& field, FVector3 value) {
    WriteSetting(field.x, value.x);
    WriteSetting(field.y, value.y);
    WriteSetting(field.z, value.z);
}
