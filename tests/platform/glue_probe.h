// What the probe module's DllMain saw.
#pragma once

#include "platform/win32/win32.h"

struct FGlueRecord {
    HMODULE AttachModule = nullptr;
    bool GlobalsReadyAtAttach = false;
    int Attaches = 0;
    int* Detaches = nullptr;  // counted here by the test, since the record goes with the module
};

using GlueProbeRecordFn = FGlueRecord* (*)();
