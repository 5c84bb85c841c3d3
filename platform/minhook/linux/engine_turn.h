// Turns between hook engines in one process. Another module built from this
// code (a second plug-in) has an engine of its own that holds the same
// threads; two holds at once would park each other's controllers for good.
// Every engine takes the turn before it holds anyone or installs its signal,
// and gives it back after: the turn is an abstract unix socket address only
// this process uses (its id and start time), which one socket at a time can
// be bound to. Nothing is left behind when the process ends, a forked child
// has a name of its own, and an engine of any module finds the others by the
// name alone.
#pragma once

namespace camrig::mh {

enum class ETurn {
    Taken,
    Busy,         // another engine kept it for longer than we wait
    Unavailable,  // no unix sockets here (a sandbox): nobody can take turns
};

// Waits up to about `seconds` for the turn. Raw system calls only.
ETurn TakeEngineTurn(double seconds);
// Gives back a turn taken (after Unavailable, a no-op).
void GiveEngineTurn();

}  // namespace camrig::mh
