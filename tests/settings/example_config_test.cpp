// examples/config.ini is what players start from: it must set every key to its
// default, and the times its speed comments promise must be the ones the
// camera code gives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "rig/camera_settings.h"
#include "rig/offset_solver.h"
#include "rig/rig_math.h"
#include "rig/rig_state.h"
#include "settings/config_file.h"
#include "settings/config_loader.h"
#include "settings/setting_keys.h"
#include "settings/settings_report.h"
#include "tests/support/scratch_folder.h"

namespace {

const std::filesystem::path kExample = std::filesystem::path(CAMRIG_SOURCE_DIR) / "examples" / "config.ini";

constexpr float kFrameTime = 1.0f / 60.0f;

// One row of a speed table: "speed   N frames (T s)".
struct FSpeedRow {
    double Speed = 0;
    int Frames = 0;
    double Seconds = 0;
};

struct FSpeedTable {
    double MoveMetres = 0;  // only for tables of a move of a stated length
    std::vector<FSpeedRow> Rows;
};

// The speed tables of the file, each under the key that follows it.
std::map<std::string, FSpeedTable> SpeedTables(const std::filesystem::path& path) {
    const std::regex row(R"(^;\s+(\d+(?:\.\d+)?)\s+(\d+) frames? \((\d+(?:\.\d+)?) s\)\s*$)");
    const std::regex move(R"(90 % of a (\d+(?:\.\d+)?) m move)");
    const std::regex key(R"(^([a-z-]+)\s*=)");
    std::map<std::string, FSpeedTable> tables;
    FSpeedTable pending;
    for (const std::string& line : ReadLines(path)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            pending.Rows.push_back({std::stod(m[1]), std::stoi(m[2]), std::stod(m[3])});
        } else if (std::regex_search(line, m, move)) {
            pending.MoveMetres = std::stod(m[1]);
        } else if (std::regex_search(line, m, key)) {
            if (!pending.Rows.empty()) tables[m[1]] = pending;
            pending = {};
        }
    }
    return tables;
}

// Frames until a value that InterpTo moves toward a target is 90 % there.
int InterpToFrames(double speed) {
    float value = 0.0f;
    int frames = 0;
    for (; value < 0.9f && frames < 100000; ++frames) {
        value = InterpTo(value, 1.0f, speed, static_cast<double>(kFrameTime), kInterpTolerance);
    }
    return frames;
}

// Frames until the solver's rate limiter has made 90 % of a sideways move of
// the given length, from an offset of zero, past the load-time easing.
int LimiterFrames(float speed, float metres) {
    Rig = FRigState{};
    Settings = FCameraSettings{};
    Rig.CameraSnapshot.CameraDistance = 4.5f;  // where the offset is taken as written
    Rig.DeltaTime = kFrameTime;
    Rig.TransitionElapsed = 10.0f;
    Settings.InterpolationSpeed = speed;
    Settings.Offset = {metres, 0.0f, 0.0f};
    int frames = 0;
    for (; Rig.CurrentOffset.x < 0.9f * metres && frames < 100000; ++frames) SolveCameraOffset();
    return frames;
}

TEST(ExampleConfig, SetsEveryKeyToItsDefaultWithNothingIgnored) {
    const FConfigFile file = ReadConfigFile(kExample.string());
    ASSERT_EQ(file.ParseError(), 0);
    FCameraSettings settings;
    // Every field away from its default first, so a key that is missing or
    // cannot be read shows.
    for (const FSettingKey& key : SettingKeys()) {
        std::visit(
            [&](auto member) {
                auto& field = settings.*member;
                if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, bool>) field = !field;
                else if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, float>) field += 7.0f;
                else if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, FKeyChord>) field.Code = 0x70;
                else if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, FPresetList>)
                    StorePresetNames({"other.ini"}, field);
                else field = {-9.0f, -9.0f, -9.0f};
            },
            key.Field);
    }
    const FCameraSettings before = settings;
    const FKeysRead read = ApplyConfig(settings, *file.Ini);
    EXPECT_EQ(read.count(), SettingKeys().size());

    const FCameraSettings defaults;
    const FSettingsReport report = ReportSettings({"config.ini", file, read, before, settings, nullptr});
    EXPECT_EQ(report.Ignored, 0);
    EXPECT_EQ(report.Findings, std::vector<std::string>{});
    for (const FSettingKey& key : SettingKeys()) {
        std::visit(
            [&](auto member) {
                const auto& a = settings.*member;
                const auto& b = defaults.*member;
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, FVector3>) {
                    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << key.Name;
                } else {
                    EXPECT_EQ(a, b) << key.Name;
                }
            },
            key.Field);
    }
}

TEST(ExampleConfig, SpeedTablesGiveTheCodesTimes) {
    const std::map<std::string, FSpeedTable> tables = SpeedTables(kExample);
    for (const char* key : {"interpolation-speed", "retract-speed", "springback-speed"}) {
        SCOPED_TRACE(key);
        const auto found = tables.find(key);
        ASSERT_NE(found, tables.end()) << "no speed table above " << key;
        EXPECT_GE(found->second.Rows.size(), 3u);
        const bool limiter = std::string(key) == "interpolation-speed";
        if (limiter) {
            ASSERT_GT(found->second.MoveMetres, 0.0);
        }
        for (const FSpeedRow& row : found->second.Rows) {
            SCOPED_TRACE(row.Speed);
            const int frames = limiter ? LimiterFrames(static_cast<float>(row.Speed),
                                                       static_cast<float>(found->second.MoveMetres))
                                       : InterpToFrames(row.Speed);
            EXPECT_EQ(row.Frames, frames);
            EXPECT_NEAR(row.Seconds, frames / 60.0, 0.005);
        }
    }
}

}  // namespace
