// The kernel32 subset camrig calls. On Windows these are the system's own
// declarations; elsewhere they are ours, implemented over POSIX in posix/.
#pragma once

#if defined(_WIN32)

#include <windows.h>
#include <psapi.h>

#else

#include <cstddef>
#include <cstdint>

#define WINAPI
#define TRUE 1
#define FALSE 0

using BOOL = int;
using BYTE = std::uint8_t;
using SHORT = std::int16_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SIZE_T = std::size_t;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HMODULE = void*;  // the module's image base, as on Windows
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
using HWND = void*;
using FARPROC = std::intptr_t (*)();

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

inline constexpr DWORD MEM_COMMIT = 0x1000;
// VirtualQuery over POSIX never reports this state: a mapping without access rights comes back as
// MEM_COMMIT with PAGE_NOACCESS.
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_FREE = 0x10000;
inline constexpr DWORD MEM_PRIVATE = 0x20000;
inline constexpr DWORD MEM_MAPPED = 0x40000;
inline constexpr DWORD MEM_IMAGE = 0x1000000;

// ProtectOf picks exactly one of these for a mapping; it has no case that gives the write-copy or
// guard values.
inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_WRITECOPY = 0x08;
inline constexpr DWORD PAGE_EXECUTE = 0x10;
inline constexpr DWORD PAGE_EXECUTE_READ = 0x20;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr DWORD PAGE_EXECUTE_WRITECOPY = 0x80;
inline constexpr DWORD PAGE_GUARD = 0x100;

inline constexpr DWORD PROCESS_ALL_ACCESS = 0x1FFFFF;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
// Same bits as INFINITE, but this one is a result and that one a timeout argument.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x01;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// Also the pseudo handle for the current process: K32EnumProcessModules accepts it as such, while
// CloseHandle refuses it.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct MEMORY_BASIC_INFORMATION {
    void* BaseAddress;
    // Null for a free region, as the POSIX VirtualQuery fills it in only for mapped pages.
    void* AllocationBase;
    DWORD AllocationProtect;
    WORD PartitionId;
    // Counted from BaseAddress, the queried page, not from the region's start: page 0x2000 in a
    // region that ends at 0x5000 gives 0x3000.
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    // 0 is Sunday, the same numbering as tm_wday.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

BOOL DisableThreadLibraryCalls(HMODULE module);
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// A loaded module by its file name (the last part of its path); null: the
// executable.
HMODULE GetModuleHandleA(const char* moduleName);
// Only the form the plug-in uses: FROM_ADDRESS with PIN (name is an address in
// the module); a pinned module stays loaded until the process ends.
BOOL GetModuleHandleExW(DWORD flags, const wchar_t* name, HMODULE* module);
HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId);
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
HANDLE FindFirstChangeNotificationA(const char* path, BOOL watchSubtree, DWORD filter);
BOOL FindNextChangeNotification(HANDLE change);
BOOL FindCloseChangeNotification(HANDLE change);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD GetLastError();
void SetLastError(DWORD code);
DWORD GetCurrentProcessId();
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
BOOL CloseHandle(HANDLE handle);
BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded);
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);
void GetLocalTime(SYSTEMTIME* time);
void Sleep(DWORD milliseconds);

// Input (user32) and the libraries loaded at run time. The only library the
// plug-in loads itself is a gamepad library, so that is all LoadLibraryA knows.
SHORT GetAsyncKeyState(int virtualKey);
HWND GetForegroundWindow();
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE module, const char* procName);

#endif
