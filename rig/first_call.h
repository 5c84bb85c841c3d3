// Each detour writes one line on its first call, naming itself and its arguments.
#pragma once

// True exactly once per flag: the caller then writes its first-call line.
inline bool FirstCall(bool& seen) {
    if (seen) {
        return false;
    }
    seen = true;
    return true;
}

// A detour's own address for the first-call line.
template <class Fn>
inline void* DetourAddress(Fn* detour) {
    return reinterpret_cast<void*>(detour);
}
