// The recorder: keeps the last seconds of play in memory reserved at load and,
// when asked, writes them out as a scenario the simulated game can play again,
// beside a trace of the camera the plug-in made. The camera thread only
// pushes frames and asks; a writer thread of its own does the files.
#pragma once

#include <string>

#include "recorder/recorded_frame.h"

// The most seconds a recording can hold, and the frame rate the memory is
// reserved for: a faster game keeps fewer seconds.
inline constexpr float kRecorderMaxSeconds = 600.0f;
inline constexpr float kRecorderReservedFps = 240.0f;

// On the loading thread, once, after the first settings load: reserves room
// for that many seconds (clamped to 0..600) and starts the writer thread.
// folder is the plug-in's config folder ("camrig"); recordings go into its
// "recordings" subfolder. 0 seconds, or no memory, leaves the recorder off.
void StartRecorder(float seconds, const std::string& folder);

// True once StartRecorder reserved its memory. A plain read: the camera
// thread calls it every frame.
bool RecorderOn();

// Camera thread: the frame just finished.
void RecordFrame(const FRecordedFrame& frame);

// Camera thread (the record key): write the last seconds (the setting as it
// is now; at most what was reserved) up to the last frame recorded. Returns at
// once; the writer thread logs the file it wrote.
void RequestRecording(float seconds);

// The seconds the reserved memory holds (0 when off).
float RecorderReservedSeconds();
