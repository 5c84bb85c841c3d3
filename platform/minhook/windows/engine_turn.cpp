#include "platform/minhook/windows/engine_turn.h"

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/windows/nt_api.h"

namespace camrig::mh::win {
namespace {

HANDLE g_turn = nullptr;
bool g_taken = false;

}  // namespace

// "Local\camrig-hook-engine-turn-<process id>": the session's namespace, so a
// process of another user cannot hold it; the id, so that each process has its
// own. A mutex left by an engine whose thread ended while holding it comes
// back abandoned, which still hands the turn on.
bool OpenEngineTurn() {
    if (g_turn) return true;
    wchar_t name[64] = L"Local\\camrig-hook-engine-turn-";
    std::size_t n = 0;
    while (name[n]) ++n;
    wchar_t digits[12];
    int count = 0;
    for (DWORD id = GetCurrentProcessId(); id != 0 || count == 0; id /= 10) {
        digits[count++] = static_cast<wchar_t>(L'0' + id % 10);
    }
    while (count > 0) name[n++] = digits[--count];
    name[n] = 0;
    g_turn = CreateMutexW(nullptr, FALSE, name);
    return g_turn != nullptr;
}

bool TakeEngineTurn() {
    if (!g_turn) return true;
    const DWORD waited = WaitForSingleObject(g_turn, kEngineTurnWaitMs);
    g_taken = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (g_taken) return true;
    SetHoldFailure(EHoldFailure::EngineBusy);
    HoldFailureDetail()
        .Text("another hook engine in this process kept its turn to change code past ")
        .Decimal(static_cast<long long>(kEngineTurnWaitMs))
        .Text(" ms");
    return false;
}

void ReturnEngineTurn() {
    if (!g_taken) return;
    g_taken = false;
    ReleaseMutex(g_turn);
}

}  // namespace camrig::mh::win
