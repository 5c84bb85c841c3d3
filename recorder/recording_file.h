// The files of a recording: the frames as a scenario of the simulated game
// (its column names, one line per frame) and the camera the plug-in made, one
// line per frame, numbers with the trace's precision.
#pragma once

#include <string>
#include <vector>

#include "recorder/recorded_frame.h"

std::string RecordingScenarioText(const std::vector<FRecordedFrame>& frames);
std::string RecordingCameraText(const std::vector<FRecordedFrame>& frames);

// The newest frames whose time steps add up to at most seconds (a step that
// is not above 0 or not finite counts 0), oldest first.
std::vector<FRecordedFrame> LastSeconds(std::vector<FRecordedFrame> frames, double seconds);
