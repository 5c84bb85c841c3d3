// The game's desktop: the keys, gamepad buttons and focus that a plug-in's key
// reads see, set from the scenario before each frame.
#pragma once

#include "simhost/host_functions.h"

// Before the plug-in is loaded. Without a gamepad library the plug-in finds
// none to load. keysPlayed: some frame holds a key.
void StartHostDesktop(bool gamepadLibrary, bool keysPlayed);

// What the frame's keys, pad and focus columns say, in place before the frame runs.
void ShowHostFrameInput(const HostFrameInput& input);
