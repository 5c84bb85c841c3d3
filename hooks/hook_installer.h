#pragma once

#include "platform/win32/win32.h"

// The longest time pattern-retry-seconds may give the later looks for rows
// not found at start; a longer one is cut to this.
inline constexpr float LongestPatternRetrySeconds = 120.0f;

// Thread procedure: finds, creates and enables every detour once, then ends.
DWORD WINAPI HookInstallerThread(LPVOID unused);
