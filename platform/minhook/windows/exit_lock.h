// The loader's lock, which ExitProcess takes before it ends every other
// thread. A hold keeps it until every held thread runs again: were the
// thread that holds ended mid-hold, a thread it had suspended (under Wine
// the exiting thread itself, its suspension arriving while it asks for the
// end) would never be resumed, and the process would never end. No held
// thread can own it, since the hold takes it first.
//
// Its owner may be waiting on the engine (a library loaded or unloaded while
// hooks change), and a game's loader keeps it busy for seconds at start, so
// the hold only tries for it, for a bounded time, and goes on without it.
#pragma once

namespace camrig::mh::win {

// How long a hold tries for the lock, in microseconds, at most.
inline constexpr long long kExitLockBudgetUs = 20000;

// Looks the lock's calls up, which takes the loader's lock itself: done when
// the hold is installed, never on the way to a hold, whose wait for the lock
// must stay bounded.
void FindExitLock();
// Taken when it can be within the budget; before any thread is held, so the
// wait stalls nobody. True when taken.
bool TakeExitLock();
void ReturnExitLock();

}  // namespace camrig::mh::win
