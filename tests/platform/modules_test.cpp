/*
 * Checks the module functions against the dynamic linker's own answers. A module handle is
 * expected to equal the load base that dladdr reports, and file names are expected as full paths
 * in Windows form. Tests that need a library of their own load the probe module through
 * FLoadedProbe, which unloads it at the end of its scope; the last test uses the same probe to see
 * what its DllMain recorded on loading and unloading.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/platform/glue_probe.h"
#include "tests/platform/windows_form.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string ExecutablePath() {
    char path[PATH_MAX] = {};
    // readlink adds no NUL; the zeroed buffer and the byte held back supply it.
    EXPECT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
    return path;
}

HANDLE OwnProcess() { return OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId()); }

std::vector<HMODULE> Modules() {
    DWORD needed = 0;
    // The first call only asks for the size in bytes, the second fills an array of exactly that
    // size. No module may be loaded or unloaded in between, or the sizes would differ.
    EXPECT_TRUE(K32EnumProcessModules(OwnProcess(), nullptr, 0, &needed));
    std::vector<HMODULE> modules(needed / sizeof(HMODULE));
    EXPECT_TRUE(K32EnumProcessModules(OwnProcess(), modules.data(), needed, &needed));
    EXPECT_EQ(needed, modules.size() * sizeof(HMODULE));
    return modules;
}

std::string FileNameOf(HMODULE module) {
    char buffer[1000] = {};
    const DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
    EXPECT_EQ(length, std::strlen(buffer));
    return buffer;
}

// A module loaded for one test and unloaded after it.
struct FLoadedProbe {
    // Loading runs the library's initialisers before dlopen returns. On failure Handle stays null
    // and the other members keep their defaults, so a test must check Handle before using Record
    // or Base.
    explicit FLoadedProbe(const std::string& path) : Handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (Handle == nullptr) return;
        Record = reinterpret_cast<GlueProbeRecordFn>(dlsym(Handle, "GlueProbeRecord"))();
        Dl_info info{};
        // The dlopen handle is not promised to be an address in the image. The record is a global
        // of the module, so looking up its address yields the module's base.
        dladdr(reinterpret_cast<void*>(Record), &info);
        Base = info.dli_fbase;
    }
    ~FLoadedProbe() {
        if (Handle != nullptr) dlclose(Handle);
    }
    void* Handle;
    FGlueRecord* Record = nullptr;
    void* Base = nullptr;
};

TEST(EnumProcessModulesTest, SizesAndOrder) {
    DWORD needed = 0;
    ASSERT_TRUE(K32EnumProcessModules(OwnProcess(), nullptr, 0, &needed));
    // Two modules at least make the one-element array below certainly too small.
    ASSERT_GE(needed, 2 * sizeof(HMODULE));  // the executable and at least the C library
    EXPECT_EQ(needed % sizeof(HMODULE), 0u);

    // Too small an array is filled as far as it goes; the size needed stays whole.
    HMODULE first[1] = {};
    DWORD neededAgain = 0;
    ASSERT_TRUE(K32EnumProcessModules(OwnProcess(), first, sizeof first, &neededAgain));
    EXPECT_EQ(neededAgain, needed);

    Dl_info info{};
    // Any function of this executable would do: its address leads to the executable's base, which
    // must be listed first.
    dladdr(reinterpret_cast<void*>(&ExecutablePath), &info);
    EXPECT_EQ(first[0], info.dli_fbase);
    EXPECT_EQ(Modules().front(), info.dli_fbase);
}

TEST(EnumProcessModulesTest, RejectsOtherProcessesAndMissingSize) {
    HMODULE module = nullptr;
    DWORD needed = 0;
    SetLastError(ERROR_SUCCESS);
    // The other arguments are valid, so only the null process can be the cause.
    EXPECT_FALSE(K32EnumProcessModules(nullptr, &module, sizeof module, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(K32EnumProcessModules(OwnProcess(), &module, sizeof module, nullptr));
    // The last error was not reset, but the call before left ERROR_INVALID_HANDLE, so a stale code
    // would still fail here.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(EnumProcessModulesTest, EveryModuleHasANameAndIsItsOwnAllocationBase) {
    for (HMODULE module : Modules()) {
        const std::string name = FileNameOf(module);
        EXPECT_EQ(name.front(), '\\') << name;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_EQ(VirtualQuery(module, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.AllocationBase, module) << name;
    }
}

TEST(GetModuleFileNameTest, ExecutableInWindowsForm) {
    const std::string expected = WindowsForm(ExecutablePath());
    EXPECT_EQ(FileNameOf(nullptr), expected);
    EXPECT_EQ(FileNameOf(Modules().front()), expected);
}

TEST(GetModuleFileNameTest, LoadedLibraryInWindowsForm) {
    FLoadedProbe probe(PROBE_MODULE);
    ASSERT_NE(probe.Handle, nullptr) << dlerror();
    EXPECT_EQ(FileNameOf(probe.Base), WindowsForm(std::filesystem::canonical(PROBE_MODULE).string()));
}

TEST(GetModuleFileNameTest, LibraryLoadedByARelativePathGivesItsFullPath) {
    // Declared before the probe and so destroyed after it: the copy is unloaded before its folder
    // object goes.
    ScratchFolder dir;
    std::filesystem::copy_file(PROBE_MODULE, dir.Path() / "copy.so");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    FLoadedProbe probe("./copy.so");
    // Restored before the name is asked for, so "./copy.so" no longer leads to the file and the
    // full path must not depend on the current directory.
    std::filesystem::current_path(previous);
    ASSERT_NE(probe.Handle, nullptr) << dlerror();
    EXPECT_EQ(FileNameOf(probe.Base), WindowsForm((dir.Path() / "copy.so").string()));
}

TEST(GetModuleFileNameTest, ShortBufferIsCutAndTerminated) {
    const std::string full = WindowsForm(ExecutablePath());
    const DWORD length = static_cast<DWORD>(full.size());
    // The size counts the NUL. Size 5 keeps four characters and returns 5; size length loses the
    // last character and returns length. Size length + 1 returns length as well, so only the last
    // error tells a full name from a cut one there.
    const struct {
        DWORD Size;
        DWORD Returned;
        DWORD Error;
    } cases[] = {
        {1, 1, ERROR_INSUFFICIENT_BUFFER},
        {5, 5, ERROR_INSUFFICIENT_BUFFER},
        {length, length, ERROR_INSUFFICIENT_BUFFER},
        {length + 1, length, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        // One byte more than the call is told about, to catch a write past the end.
        std::vector<char> buffer(c.Size + 1, '#');
        // Neither of the expected codes, so success too must set the last error.
        SetLastError(0xDEAD);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.Size), c.Returned) << c.Size;
        EXPECT_EQ(GetLastError(), c.Error) << c.Size;
        const std::size_t kept = std::min<std::size_t>(c.Size - 1, full.size());
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, kept)) << c.Size;
        EXPECT_EQ(buffer[c.Size], '#') << "wrote past the buffer, size " << c.Size;
    }

    char none[1] = {'#'};
    // With size 0 there is no room even for the NUL, so nothing may be written. The loop ended on
    // ERROR_SUCCESS, which makes the error below a new one.
    EXPECT_EQ(GetModuleFileNameA(nullptr, none, 0), 0u);
    EXPECT_EQ(none[0], '#');
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(GetModuleFileNameTest, AddressThatIsNoModuleFails) {
    // Readable memory that belongs to no loaded module.
    std::vector<char> heap(64);
    char buffer[100] = {};
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleFileNameA(heap.data(), buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(LibraryGlueTest, EntryPointSeesItsOwnBaseAfterTheLibrarysInitialisers) {
    int detaches = 0;
    {
        FLoadedProbe probe(PROBE_MODULE);
        ASSERT_NE(probe.Handle, nullptr) << dlerror();
        EXPECT_EQ(probe.Record->Attaches, 1);
        EXPECT_EQ(probe.Record->AttachModule, probe.Base);
        EXPECT_TRUE(probe.Record->GlobalsReadyAtAttach);
        // Set while the module is loaded, so that DllMain can count its detach in a variable that
        // survives the unloading at the end of this block.
        probe.Record->Detaches = &detaches;
    }
    EXPECT_EQ(detaches, 1);
}

}  // namespace
