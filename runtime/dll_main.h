#pragma once

#include "platform/win32/win32.h"

// C linkage: the C runtime's DLL start-up calls it by this name.
extern "C" BOOL WINAPI DllMain(HMODULE module, DWORD reason, LPVOID reserved);
