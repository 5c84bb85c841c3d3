// Ctrl-C and termination requests end the play between two frames.
#pragma once

#include <atomic>

// Set from the signal handler; lock-free, so safe to set there.
extern std::atomic<bool> g_HostStopRequested;

// Installs the handler for SIGINT and SIGTERM.
void CatchStopRequests();
