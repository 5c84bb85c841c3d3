#pragma once

#include "platform/win32/win32.h"

// Thread procedure: finds, creates and enables every detour once, then ends.
DWORD WINAPI HookInstallerThread(LPVOID unused);
