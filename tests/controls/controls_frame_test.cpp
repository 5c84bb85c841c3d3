// The frame's switches follow the file: taken at once on the first frame,
// eased after a reload that changes them, and left where a key put them by a
// reload that does not.
#include <gtest/gtest.h>

#include "controls/controls_frame.h"
#include "rig/camera_settings.h"
#include "rig/rig_state.h"

namespace {

class ControlsFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings = FCameraSettings{};
        Rig = FRigState{};
        Controls = FControlsState{};
    }
};

TEST_F(ControlsFrameTest, FirstFrameTakesTheFileAtOnce) {
    Settings.Mirror = true;
    Settings.Enabled = false;
    RunControlsFrame(0.016f, true);
    EXPECT_EQ(Rig.MirrorBlend, 1.0f);
    EXPECT_EQ(Rig.EnabledBlend, 0.0f);
}

TEST_F(ControlsFrameTest, AChangedFileEasesAndAnUnchangedOneKeepsTheKeysSwitch) {
    RunControlsFrame(0.1f, true);
    Settings.Mirror = true;  // a reload
    RunControlsFrame(0.1f, true);
    EXPECT_NEAR(Rig.MirrorBlend, 0.15625f, 1e-6f);
    RunControlsFrame(0.1f, false);  // a frame that passes through holds the blend
    EXPECT_NEAR(Rig.MirrorBlend, 0.15625f, 1e-6f);
    for (int i = 0; i < 3; ++i) RunControlsFrame(0.1f, true);
    EXPECT_EQ(Rig.MirrorBlend, 1.0f);

    Controls.Mirror.On = false;  // as the swap key does
    Controls.Settled = false;
    Settings.TransitionTime = 0.0f;
    Settings.Enabled = true;     // a reload with mirror unchanged
    RunControlsFrame(0.1f, true);
    EXPECT_EQ(Rig.MirrorBlend, 0.0f);
    EXPECT_EQ(Rig.EnabledBlend, 1.0f);
}

}  // namespace
