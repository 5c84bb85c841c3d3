// Scenarios for the end-to-end runs, built in code and written as CSV.
#pragma once

#include <string>
#include <vector>

#include "simhost/host_functions.h"

// Every column, every row: the file states each value the host plays.
std::string ScenarioCsv(const std::vector<HostFrameInput>& frames);

// Phases at 60 frames per second, each starting at the frame named here.
struct TourPhases {
    static constexpr int Walk = 0;           // yaw sweeps, pivot walking along z
    static constexpr int Lockon = 90;        // locked on to a target above the player
    static constexpr int LockonEnd = 270;    // lock-on released
    static constexpr int Zoom = 360;         // the host zooms (camera pulled out to distance 6)
    static constexpr int Deathblow = 560;    // a finisher, with a camera animation inside it
    static constexpr int DeathblowEnd = 860;
    static constexpr int Wall = 900;         // the camera probe hits a wall
    static constexpr int WallEnd = 960;      // free again
    static constexpr int Palanquin = 1020;   // riding
    static constexpr int PalanquinEnd = 1380;
    static constexpr int Odd = 1440;         // frames with 0 and 5 collision calls
    static constexpr int End = 1500;
};

std::vector<HostFrameInput> BuildTour();
