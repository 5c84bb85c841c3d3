// An on/off setting eased in and out: mirror (the shoulder side) and enabled.
// The blend walks linearly toward where the switch points, at one whole way per
// transition time, and its weight is the smoothstep of that walk, so the camera
// starts and ends each change with no jump in position or in velocity. Flipping
// the switch half way turns the walk around from where it is.
#pragma once

struct FSwitchBlend {
    bool On = false;        // where the switch points
    float Progress = 0.0f;  // 0 off .. 1 on, linear in time
};

// Moves Progress by dt / transitionTime toward the switch. A transition time of
// 0 or less (or not a number) switches at once; a time step that is negative
// or not a number leaves the blend where it is.
void AdvanceSwitch(FSwitchBlend& blend, float dt, float transitionTime);

// 0 off .. 1 on, eased.
float SwitchWeight(const FSwitchBlend& blend);

// At rest: no change under way.
inline bool SwitchSettled(const FSwitchBlend& blend) { return blend.Progress == (blend.On ? 1.0f : 0.0f); }
