// The host's side of the desktop: its one instance, exported from the game's
// executable so that the plug-in's stand-in finds it.
#include "platform/win32/posix/desktop.h"

__attribute__((visibility("default"))) FPosixDesktop win32_posix_desktop{};
