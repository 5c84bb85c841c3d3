/*
 * Puts the shared rig records back to their initial values before a test, installs the fake host
 * and points the log into the test's scratch folder. LogMessages reads back by the same file name
 * SetUp sets, so the two must agree.
 */
#include "tests/rig/rig_fixture.h"

#include "controls/controls_frame.h"
#include "log/log.h"
#include "tests/support/log_messages.h"

void RigTest::SetUp() {
    Rig = FRigState{};
    Settings = FCameraSettings{};
    Controls = FControlsState{};
    InstallFakeHost();
    LogFilePath = Scratch.File("camrig.log");
}

std::vector<std::string> RigTest::LogMessages() const { return ::LogMessages(ReadFile(Scratch.File("camrig.log"))); }

void ExpectNear(const FVector3& actual, const FVector3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectNear(const FVector4& actual, const FVector4& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}
