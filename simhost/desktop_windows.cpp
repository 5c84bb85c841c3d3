// On Windows the desktop is the system's own: the scenario's keys do not reach
// it from here, and the gamepad library is whatever is installed.
#include "simhost/desktop.h"

void OpenDesktop(bool) {}

void ShowFrameInput(const HostFrameInput&) {}
