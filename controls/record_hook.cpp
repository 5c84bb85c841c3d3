#include "controls/record_hook.h"

#include "recorder/recorder.h"
#include "rig/camera_settings.h"

void OnRecordKeyPressed() { RequestRecording(ReadSetting(Settings.RecorderSeconds)); }
