// The eased switch: how a change of mirror or enabled moves over time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controls/switch_blend.h"

namespace {

TEST(SwitchBlend, EasesOverTheTransitionTimeWithoutJumpsAtEitherEnd) {
    FSwitchBlend blend;
    blend.On = true;
    const float weights[] = {0.15625f, 0.5f, 0.84375f, 1.0f, 1.0f};  // smoothstep at 1/4, 1/2, 3/4, 1
    for (float expected : weights) {
        AdvanceSwitch(blend, 0.1f, 0.4f);
        EXPECT_NEAR(SwitchWeight(blend), expected, 1e-6f);
    }
    EXPECT_TRUE(SwitchSettled(blend));
    // The first and last small steps move the weight by far less than a
    // linear ease would: no jump in velocity at either end.
    FSwitchBlend start{true, 0.0f};
    AdvanceSwitch(start, 0.001f, 0.4f);
    EXPECT_LT(SwitchWeight(start), 0.001f / 0.4f * 0.01f);
    FSwitchBlend end{true, 1.0f - 0.001f / 0.4f};
    EXPECT_GT(SwitchWeight(end), 1.0f - 0.001f / 0.4f * 0.01f);
}

TEST(SwitchBlend, TurnsAroundFromWhereItIs) {
    FSwitchBlend blend{true, 0.0f};
    AdvanceSwitch(blend, 0.1f, 0.4f);
    blend.On = false;
    AdvanceSwitch(blend, 0.05f, 0.4f);
    EXPECT_NEAR(blend.Progress, 0.125f, 1e-6f);
    AdvanceSwitch(blend, 1.0f, 0.4f);
    EXPECT_EQ(blend.Progress, 0.0f);
    EXPECT_EQ(SwitchWeight(blend), 0.0f);
}

TEST(SwitchBlend, OddTimesAndSteps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* Name;
        float Dt, Time, Expected;
    } cases[] = {
        {"no transition time: at once", 0.01f, 0.0f, 1.0f},
        {"negative time: at once", 0.01f, -1.0f, 1.0f},
        {"time not a number: at once", 0.01f, nan, 1.0f},
        {"negative step stays", -0.1f, 0.4f, 0.5f},
        {"step not a number stays", nan, 0.4f, 0.5f},
        {"a long step ends at the end", 10.0f, 0.4f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FSwitchBlend blend{true, 0.5f};
        AdvanceSwitch(blend, c.Dt, c.Time);
        EXPECT_EQ(blend.Progress, c.Expected);
    }
}

}  // namespace
