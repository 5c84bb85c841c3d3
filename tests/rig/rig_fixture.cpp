#include "tests/rig/rig_fixture.h"

#include <cstdlib>
#include <fstream>

#include "runtime/log.h"

void RigTest::SetUp() {
    Rig = FRigState{};
    Settings = FCameraSettings{};
    InstallFakeHost();
    std::string pattern = (std::filesystem::temp_directory_path() / "camrig-rig-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    TempDir = pattern;
    LogFilePath = (TempDir / "camrig.log").string();
}

void RigTest::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(TempDir, ignored);
}

std::vector<std::string> RigTest::LogMessages() const {
    std::vector<std::string> messages;
    std::ifstream in(TempDir / "camrig.log");
    for (std::string line; std::getline(in, line);) {
        const auto end = line.find("] ");
        messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
}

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
