#include "controls/switch_blend.h"

#include <algorithm>

void AdvanceSwitch(FSwitchBlend& blend, float dt, float transitionTime) {
    const float target = blend.On ? 1.0f : 0.0f;
    if (!(transitionTime > 0.0f)) {
        blend.Progress = target;
        return;
    }
    const float step = dt / transitionTime;
    if (!(step >= 0.0f)) return;
    blend.Progress = blend.On ? std::min(1.0f, blend.Progress + step) : std::max(0.0f, blend.Progress - step);
}

float SwitchWeight(const FSwitchBlend& blend) {
    const float p = blend.Progress;
    return (3.0f - 2.0f * p) * p * p;
}
