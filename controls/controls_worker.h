// The controls' work that cannot run on the camera thread: resolving the input
// calls, and loading the next preset when its key is pressed.
#pragma once

#include "platform/win32/win32.h"

// The plug-in's module, whose folder holds the presets. Set by the entry point
// before any thread starts.
void SetControlsModule(HMODULE module);

// After the start-up (from the installer thread) and after every later load:
// with a binding set, resolves the input calls and, for the next-preset key,
// starts the worker thread once. Does nothing while no binding is set. Never
// call it from the plug-in's own load (DllMain).
void ServiceBindings();

// The camera thread's side of the next-preset key: counts a request for the
// worker, which looks every 50 ms. No system call.
void RequestNextPreset();
