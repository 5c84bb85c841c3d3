// Pieces the POSIX stand-in's files share. Not part of the plug-in's view of
// the platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/win32.h"

namespace win32_posix {

// Handle values for objects that need no per-handle state: every thread handle
// and every process handle is one of these, so closing or forgetting one never
// leaks anything.
extern char ThreadHandleTag;
extern char ProcessHandleTag;

// Sets the calling thread's last error from an errno value and returns it.
DWORD SetLastErrorFromErrno(int error);

// Copies text into a caller's buffer of `size` bytes the way kernel32 does when
// it may have to cut: at most size - 1 characters plus a NUL, every '/' turned
// into '\'. Returns the number of characters written (without the NUL).
std::size_t CopyWindowsForm(const char* text, std::size_t length, char* buffer, std::size_t size);

// One loaded module: its lowest mapped address and the end of its highest
// segment (page-rounded).
struct FModuleRange {
    std::uintptr_t Base;
    std::uintptr_t End;
};

// Visits the listed modules (main executable first, in the dynamic linker's
// order; the vDSO is left out, it is no file). The visitor gets the range and the
// name as the dynamic linker knows it ("" for the main executable) and returns
// false to stop. Allocates nothing.
template <typename Visitor>
void ForEachModule(Visitor&& visit);

// The top of user space on x86-64 Linux: the last page below it is the highest
// one a mapping can occupy.
inline constexpr std::uintptr_t kUserSpaceTop = 0x7FFFFFFFF000;

}  // namespace win32_posix

#include "platform/win32/posix/modules_iterate.h"

namespace win32_posix {

// One line of /proc/self/maps.
struct FMapping {
    std::uintptr_t Start;
    std::uintptr_t End;
    bool Read, Write, Execute;
    bool FileBacked;   // an inode behind it
    const char* Path;  // NUL-terminated; "" for anonymous lines; valid during the visit only
};

// Streams /proc/self/maps with raw reads into a stack buffer (no heap). The
// visitor returns false to stop. Returns false when the file cannot be read.
bool ForEachMapping(bool (*visit)(const FMapping& mapping, void* context), void* context);

// Closes a change-notification handle; false when `handle` is none.
bool CloseChangeNotification(HANDLE handle);

}  // namespace win32_posix
