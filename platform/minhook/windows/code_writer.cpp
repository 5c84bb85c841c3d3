// Writing code on Windows: VirtualProtect around every write, from a private
// copy of write_stub.S.
//
// A page is written while not executable, except a page of the images the
// protection call itself runs through (kernel32 into kernelbase into ntdll,
// other helpers on the way, varying by system version): made unexecutable,
// such a page could be the one the call returns to. Those images keep their
// execute right during the write; their functions are hooked like any other.
#include "platform/minhook/os.h"

#include <cstring>

#include "platform/minhook/hold_failure.h"
#include "platform/minhook/windows/layer.h"
#include "platform/minhook/windows/nt_api.h"

extern "C" const unsigned char camrig_write_stub_begin[];
extern "C" const unsigned char camrig_write_stub_end[];

namespace camrig::mh {
namespace {

using win::PageOf;

// Read by write_stub.S; the offsets are its JOB_ constants.
struct FWriteJob {
    BOOL(WINAPI* VirtualProtectFn)(LPVOID, SIZE_T, DWORD, PDWORD);  // +0
    std::uint8_t* Destination;                                      // +8
    const std::uint8_t* Source;                                     // +16
    std::uint64_t Size;                                             // +24
    std::uint64_t Page[2];                                          // +32, +40
    DWORD Previous[2];                                              // +48, +52
    DWORD Count;                                                    // +56
    DWORD Scratch;                                                  // +60
    DWORD Unlock[2];                                                // +64, +68
};
static_assert(offsetof(FWriteJob, Page) == 32 && offsetof(FWriteJob, Previous) == 48 &&
              offsetof(FWriteJob, Count) == 56 && offsetof(FWriteJob, Scratch) == 60 &&
              offsetof(FWriteJob, Unlock) == 64);

using WriteStubFn = int (*)(FWriteJob*);

struct FRange {
    std::uintptr_t Begin = 0, End = 0;
    bool Holds(std::uintptr_t page) const { return Begin < page + kPageSize && page < End; }
};

struct FWriter {
    WriteStubFn Stub = nullptr;
    FRange StubPage;
    decltype(FWriteJob::VirtualProtectFn) VirtualProtectFn = nullptr;
    // The images the protection call runs through.
    FRange Path[4];
    int PathCount = 0;
    bool DynamicCodeProhibited = false;
};

// The image holding address, whole; outside any image, the page around it.
void AddImageExtent(FWriter& writer, const void* address) {
    if (!address || writer.PathCount == 4) return;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    FRange range{PageOf(at), PageOf(at) + kPageSize};
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) &&
        module) {
        const auto base = reinterpret_cast<std::uintptr_t>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
        if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE) {
            range = {base, base + nt->OptionalHeader.SizeOfImage};
        }
    }
    for (int i = 0; i < writer.PathCount; ++i) {
        if (writer.Path[i].Begin == range.Begin) return;
    }
    writer.Path[writer.PathCount++] = range;
}

// A jmp [rip+disp32] at address (how an import stub forwards): where it goes.
const void* ForwardOf(const void* address) {
    const auto* code = static_cast<const std::uint8_t*>(address);
    if (!code || code[0] != 0xFF || code[1] != 0x25) return nullptr;
    std::int32_t disp = 0;
    std::memcpy(&disp, code + 2, 4);
    const void* target = nullptr;
    std::memcpy(&target, code + 6 + disp, sizeof target);
    return target;
}

// Arbitrary Code Guard: the process may not make code writable at all.
bool DynamicCodeProhibited() {
    const auto policy = nt::Proc<nt::GetMitigationPolicyFn>(L"kernel32.dll", "GetProcessMitigationPolicy");
    DWORD flags = 0;
    return policy && policy(GetCurrentProcess(), nt::kDynamicCodePolicy, &flags, sizeof flags) &&
           (flags & nt::kPolicyEnabled);
}

// Built at the first use; the engine serialises its API.
const FWriter* Writer() {
    static FWriter writer;
    static bool ready = false;
    if (ready) return writer.Stub ? &writer : nullptr;
    ready = true;
    writer.DynamicCodeProhibited = DynamicCodeProhibited();
    writer.VirtualProtectFn = &VirtualProtect;
    const auto size = static_cast<std::size_t>(camrig_write_stub_end - camrig_write_stub_begin);
    void* page = VirtualAlloc(nullptr, kPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!page) return nullptr;
    std::memcpy(page, camrig_write_stub_begin, size);
    DWORD old = 0;
    if (!VirtualProtect(page, kPageSize, PAGE_EXECUTE_READ, &old)) {
        VirtualFree(page, 0, MEM_RELEASE);
        return nullptr;
    }
    ::FlushInstructionCache(GetCurrentProcess(), page, kPageSize);
    writer.Stub = reinterpret_cast<WriteStubFn>(page);
    writer.StubPage = {reinterpret_cast<std::uintptr_t>(page), reinterpret_cast<std::uintptr_t>(page) + kPageSize};
    const void* protect = reinterpret_cast<const void*>(writer.VirtualProtectFn);
    AddImageExtent(writer, protect);
    AddImageExtent(writer, ForwardOf(protect));
    // kernel32's VirtualProtect may call kernelbase's rather than jump to it.
    AddImageExtent(writer, nt::Proc<const void*>(L"kernelbase.dll", "VirtualProtect"));
    AddImageExtent(writer, nt::Proc<const void*>(L"ntdll.dll", "NtProtectVirtualMemory"));
    return &writer;
}

bool OnPath(const FWriter& writer, std::uintptr_t page) {
    for (int i = 0; i < writer.PathCount; ++i) {
        if (writer.Path[i].Holds(page)) return true;
    }
    return false;
}

// A page keeps execute while written when the protection call may run on it.
DWORD UnlockedProtection(const FWriter& writer, std::uintptr_t page) {
    return OnPath(writer, page) ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
}

int RunWrite(const FWriter& writer, std::uint8_t* address, const std::uint8_t* bytes, std::size_t size,
             const FPatchPages& pages) {
    FWriteJob job = {};
    job.VirtualProtectFn = writer.VirtualProtectFn;
    job.Destination = address;
    job.Source = bytes;
    job.Size = size;
    job.Count = static_cast<DWORD>(pages.Count);
    for (int i = 0; i < pages.Count; ++i) {
        job.Page[i] = pages.Page[i];
        job.Unlock[i] = UnlockedProtection(writer, pages.Page[i]);
    }
    return writer.Stub(&job);
}

bool WriteOne(const FWriter& writer, FCodeWrite& w) {
    if (w.Pages.Count < 1 || w.Pages.Count > 2 || w.Size > kMaxCodeWrite) return false;
    for (int i = 0; i < w.Pages.Count; ++i) {
        if (writer.StubPage.Holds(w.Pages.Page[i])) return false;
    }
    std::memcpy(w.Saved, w.Address, w.Size);
    const int result = RunWrite(writer, w.Address, w.Bytes, w.Size, w.Pages);
    if (result == 0) return false;
    FlushInstructionCache(w.Address, w.Size);
    if (result == 1) return true;
    // A page's protection could not be put back: take the write back rather
    // than leave the new bytes behind a protection nobody asked for.
    RunWrite(writer, w.Address, w.Saved, w.Size, w.Pages);
    FlushInstructionCache(w.Address, w.Size);
    return false;
}

void TakeBack(const FWriter& writer, FCodeWrite* writes, std::size_t done) {
    while (done-- > 0) {
        FCodeWrite& w = writes[done];
        RunWrite(writer, w.Address, w.Saved, w.Size, w.Pages);
        FlushInstructionCache(w.Address, w.Size);
    }
}

}  // namespace

// Each write runs through the stub with its own protection changes: they
// cost no processor-wide flush here worth batching for. The held threads
// standing on a fix-up point are moved right after the writes; if one cannot
// be, the bytes are put back before any thread runs again.
bool WriteCodeBatch(FCodeWrite* writes, std::size_t count) {
    const FWriter* writer = Writer();
    if (!writer) return false;
    std::size_t done = 0;
    while (done < count && WriteOne(*writer, writes[done])) ++done;
    if (done == count && win::MoveHeldThreads()) return true;
    TakeBack(*writer, writes, done);
    return false;
}

const char* CodeWriteRefusal(const FCodeRange& patch) {
    const FWriter* writer = Writer();
    if (!writer) return "the page that writes code cannot be set up";
    if (writer->DynamicCodeProhibited) return "the process prohibits changes to its code (dynamic code policy)";
    for (std::uintptr_t page = PageOf(patch.Begin); page < patch.End; page += kPageSize) {
        if (writer->StubPage.Holds(page)) return "the bytes are the engine's own code writer";
    }
    return nullptr;
}

bool win::SetUpCodeWriter() { return Writer() != nullptr; }

}  // namespace camrig::mh
