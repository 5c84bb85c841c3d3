#include "rig/camera_settings.h"

// Statically initialised to the built-in defaults; the loader overwrites it.
constinit FCameraSettings Settings;
