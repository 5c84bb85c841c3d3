#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/win32/posix/internal.h"

using namespace win32_posix;

namespace {

// The process handles the module calls accept: what OpenProcess gives for the
// own process, and the "current process" pseudo handle (-1).
bool IsOwnProcess(HANDLE process) { return process == &ProcessHandleTag || process == INVALID_HANDLE_VALUE; }

struct FPathLookup {
    std::uintptr_t Base;
    char* Out;
    std::size_t OutSize;
    bool Found;
};

// The kernel's own absolute path of the mapping that starts at a module's base,
// for modules the dynamic linker knows by a relative name.
bool PathOfMappingAt(std::uintptr_t base, char* out, std::size_t outSize) {
    FPathLookup lookup{base, out, outSize, false};
    ForEachMapping(
        [](const FMapping& mapping, void* context) {
            auto* l = static_cast<FPathLookup*>(context);
            // Maps lines come in ascending address order, so the first one at or above Base
            // settles the search, whether it matches or not.
            if (mapping.Start < l->Base) return true;
            if (mapping.Start == l->Base && mapping.Path[0] == '/') {
                const std::size_t length = std::strlen(mapping.Path);
                // Strictly less, because the copy below takes the NUL as well; a path that does
                // not fit counts as not found rather than being cut.
                if (length < l->OutSize) {
                    std::memcpy(l->Out, mapping.Path, length + 1);
                    l->Found = true;
                }
            }
            return false;
        },
        &lookup);
    return lookup.Found;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
    char path[PATH_MAX];
    bool isMain = module == nullptr;
    bool found = isMain;
    if (!isMain) {
        const auto wanted = reinterpret_cast<std::uintptr_t>(module);
        ForEachModule([&](const FModuleRange& range, const char* name) {
            if (range.Base != wanted) return true;
            found = true;
            // The main executable was asked for by its handle; its empty name sends it to the
            // readlink branch below, as a null module does.
            if (name[0] == '\0') {
                isMain = true;
            } else if (name[0] == '/' && std::strlen(name) < sizeof path) {
                std::strcpy(path, name);
            } else if (!PathOfMappingAt(range.Base, path, sizeof path)) {
                found = false;
            }
            return false;
        });
    }
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (isMain) {
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // readlink adds no NUL, which is why it was offered one byte less than the array holds.
        path[length] = '\0';
    }

    const std::size_t length = std::strlen(path);
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    CopyWindowsForm(path, length, buffer, size);
    // A 10-character path needs size 11: with size 10, nine characters and the NUL are written and
    // 10 is returned.
    if (length >= size) {
        // Cut to the buffer, NUL-terminated, and the full size reported.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}

HMODULE GetModuleHandleA(const char* moduleName) {
    HMODULE found = nullptr;
    ForEachModule([&](const FModuleRange& range, const char* name) {
        const char* slash = std::strrchr(name, '/');
        const char* file = slash != nullptr ? slash + 1 : name;
        // The executable comes first, listed without a name.
        if (moduleName == nullptr || std::strcmp(file, moduleName) == 0) {
            found = reinterpret_cast<HMODULE>(range.Base);
            return false;
        }
        return true;
    });
    if (found == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return found;
}

BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded) {
    if (!IsOwnProcess(process)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (bytesNeeded == nullptr || (modules == nullptr && bytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD capacity = bytes / sizeof(HMODULE);
    DWORD count = 0;
    ForEachModule([&](const FModuleRange& range, const char*) {
        // Counting goes on past the capacity so that the caller learns the full size: with 20
        // bytes and five modules, two handles are stored and 40 is reported.
        if (count < capacity) modules[count] = reinterpret_cast<HMODULE>(range.Base);
        ++count;
        return true;
    });
    *bytesNeeded = count * static_cast<DWORD>(sizeof(HMODULE));
    return TRUE;
}
