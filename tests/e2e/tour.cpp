/*
 * Computes each frame from its index alone, so every run builds the same tour, then prints frames
 * as text for the host to play. The header, the format string and the argument list in ScenarioCsv
 * must keep the same column order.
 */
#include "tests/e2e/tour.h"

#include <cmath>
#include <cstdio>

std::string ScenarioCsv(const std::vector<HostFrameInput>& frames) {
    std::string text =
        "# written by the end-to-end tests\n"
        "dt,pos_x,pos_y,pos_z,pivot_x,pivot_y,pivot_z,pitch,yaw,distance,lockon,target,target_x,target_y,target_z,"
        "zoom,anim,deathblow,palanquin,collisions,hit,fraction,radius,track_x,track_y,track_z,late_target\n";
    char line[1024];
    for (const HostFrameInput& f : frames) {
        // Nine significant digits bring a float back exactly, so the host plays the same values
        // the frames hold in memory.
        std::snprintf(line, sizeof line,
                      "%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%d,%d,%.9g,%.9g,%.9g,%d,%d,%d,%d,%u,%d,%.9g,"
                      "%.9g,%.9g,%.9g,%.9g,%d\n",
                      f.Dt, f.PosX, f.PosY, f.PosZ, f.PivotX, f.PivotY, f.PivotZ, f.Pitch, f.Yaw, f.Distance,
                      f.Lockon, f.Target, f.TargetX, f.TargetY, f.TargetZ, f.Zoom, f.Anim, f.Deathblow, f.Palanquin,
                      f.Collisions, f.Hit, f.Fraction, f.Radius, f.TrackX, f.TrackY, f.TrackZ, f.LateTarget);
        text += line;
    }
    return text;
}

std::vector<HostFrameInput> BuildTour() {
    using P = TourPhases;
    std::vector<HostFrameInput> frames;
    for (int i = 0; i < P::End; ++i) {
        HostFrameInput f;
        f.Dt = 1.0f / 60.0f;
        const float time = i * f.Dt;
        f.PivotZ = 0.02f * i;
        f.PivotX = 0.3f * std::sin(0.7f * time);
        // The sweep starts at frame 45, where time is 0.75 s and the sine is zero, so yaw doesn't
        // jump.
        f.Yaw = i < P::Lockon / 2 ? 0.0f : 0.9f * std::sin(1.3f * (time - 0.75f));
        f.Distance = i < P::Zoom ? 4.5f : 6.0f;
        f.Pitch = 0.1f;
        // Puts the camera behind the pivot along the yaw, at horizontal distance f.Distance.
        f.PosX = f.PivotX - f.Distance * std::sin(f.Yaw);
        f.PosY = f.PivotY + 0.4f;
        f.PosZ = f.PivotZ - f.Distance * std::cos(f.Yaw);
        f.TargetX = f.PivotX + 2.0f;
        f.TargetY = 3.5f;
        f.TargetZ = f.PivotZ + 6.0f;
        // The target appears two frames before lock-on, at frame 88.
        f.Target = i >= P::Lockon - 2 && i < P::LockonEnd;
        f.Lockon = i >= P::Lockon && i < P::LockonEnd;
        f.Zoom = i >= P::Zoom && i < P::Deathblow;
        f.Anim = i >= P::Deathblow + 40 && i < P::Deathblow + 60;
        f.Deathblow = i >= P::Deathblow && i < P::DeathblowEnd;
        f.Hit = i >= P::Wall && i < P::WallEnd;
        f.Fraction = 0.4f;
        f.Palanquin = i >= P::Palanquin && i < P::PalanquinEnd;
        f.LateTarget = (i % 7) == 3;
        // Cycles through 0, 5 and 3 calls: frame 1440 has none, 1441 five and 1442 three.
        if (i >= P::Odd) f.Collisions = (i % 3 == 0) ? 0 : (i % 3 == 1 ? 5 : 3);
        f.TrackY = 6.0f + (i % 5);
        frames.push_back(f);
    }
    return frames;
}
