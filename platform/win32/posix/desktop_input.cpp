// Keyboard, focus and gamepad calls over the host's desktop record.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/gamepad.h"
#include "platform/win32/posix/desktop.h"
#include "platform/win32/posix/internal.h"

namespace {

// The one window a process has here: its handle names the process.
char WindowTag;

// Looked up once; the record lives as long as the executable that holds it.
FPosixDesktop* Desktop() {
    static FPosixDesktop* const desktop =
        static_cast<FPosixDesktop*>(dlsym(RTLD_DEFAULT, kPosixDesktopSymbol));
    return desktop;
}

// The libraries LoadLibraryA knows. user32 is always there; a gamepad library
// only where the desktop says it is installed.
struct FLibrary {
    const char* Name;
    std::uint32_t Bit;  // 0: always installed
    char Tag;           // its module handle
};
FLibrary Libraries[] = {
    {"user32.dll", 0, 0},
    {"xinput1_4.dll", kDesktopXInput14, 0},
    {"xinput9_1_0.dll", kDesktopXInput910, 0},
};

bool SameFileName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

template <class Function>
FARPROC AsProc(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

DWORD WINAPI GamepadGetState(DWORD userIndex, FGamepadState* state) {
    FPosixDesktop* desktop = Desktop();
    if (state == nullptr) return ERROR_INVALID_PARAMETER;
    if (userIndex != 0 || desktop == nullptr || !desktop->PadConnected.load(std::memory_order_relaxed)) {
        return kGamepadNotConnected;
    }
    std::memset(state, 0, sizeof *state);
    state->Buttons = desktop->PadButtons.load(std::memory_order_relaxed);
    return ERROR_SUCCESS;
}

}  // namespace

SHORT GetAsyncKeyState(int virtualKey) {
    FPosixDesktop* desktop = Desktop();
    if (desktop == nullptr || virtualKey < 0 || virtualKey > 255) return 0;
    return desktop->KeyDown[virtualKey].load(std::memory_order_relaxed) != 0 ? static_cast<SHORT>(0x8000) : 0;
}

HWND GetForegroundWindow() {
    FPosixDesktop* desktop = Desktop();
    return desktop != nullptr && desktop->Foreground.load(std::memory_order_relaxed) ? &WindowTag : nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    if (window != &WindowTag) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (processId != nullptr) *processId = static_cast<DWORD>(getpid());
    return static_cast<DWORD>(getpid());
}

HMODULE LoadLibraryA(const char* fileName) {
    FPosixDesktop* desktop = Desktop();
    const std::uint32_t installed =
        desktop != nullptr ? desktop->GamepadLibraries.load(std::memory_order_relaxed) : 0;
    for (FLibrary& library : Libraries) {
        if (fileName != nullptr && SameFileName(fileName, library.Name) &&
            (library.Bit == 0 || (installed & library.Bit) != 0)) {
            return &library.Tag;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    struct FExport {
        HMODULE Module;
        const char* Name;
        FARPROC Address;
    };
    const FExport exports[] = {
        {&Libraries[0].Tag, "GetAsyncKeyState", AsProc(&GetAsyncKeyState)},
        {&Libraries[0].Tag, "GetForegroundWindow", AsProc(&GetForegroundWindow)},
        {&Libraries[0].Tag, "GetWindowThreadProcessId", AsProc(&GetWindowThreadProcessId)},
        {&Libraries[1].Tag, "XInputGetState", AsProc(&GamepadGetState)},
        {&Libraries[2].Tag, "XInputGetState", AsProc(&GamepadGetState)},
    };
    for (const FExport& e : exports) {
        if (module == e.Module && procName != nullptr && std::strcmp(procName, e.Name) == 0) return e.Address;
    }
    SetLastError(127);  // ERROR_PROC_NOT_FOUND
    return nullptr;
}

void Sleep(DWORD milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}
