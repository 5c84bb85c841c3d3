#pragma once

#include "platform/win32/win32.h"

BOOL WINAPI DllMain(HMODULE module, DWORD reason, LPVOID reserved);
