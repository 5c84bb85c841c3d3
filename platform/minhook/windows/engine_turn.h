// Turns between the engines of one process. Another module built from this
// code (a second plug-in) carries an engine of its own; two holds at once
// would suspend each other's holding threads, and both would stand still for
// good. Each engine takes the process's turn before it holds anyone and
// gives it back once everyone runs again.
#pragma once

namespace camrig::mh::win {

// How long a hold waits for another engine's turn to end, in milliseconds.
inline constexpr unsigned long kEngineTurnWaitMs = 5000;

// Opens the turn, a mutex named after the process: every engine of the
// process opens the same one. False when it cannot be made.
bool OpenEngineTurn();
// Waits for the turn; false, with the failure recorded, when another engine
// keeps it past the wait.
bool TakeEngineTurn();
void ReturnEngineTurn();

}  // namespace camrig::mh::win
