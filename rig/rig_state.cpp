#include "rig/rig_state.h"

// Statically initialised: a detour may run before any constructor of ours would.
constinit FRigState Rig;
