#pragma once

#include "platform/win32/win32.h"

// Thread procedure: reloads the settings after every change in the config
// folder. Its parameter is the plug-in's module handle.
DWORD WINAPI ConfigWatcherThread(LPVOID module);
