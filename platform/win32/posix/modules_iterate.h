// ForEachModule, over dl_iterate_phdr.
#pragma once

#include <link.h>

#include <cstring>

namespace win32_posix {

template <typename Visitor>
void ForEachModule(Visitor&& visit) {
    // dl_iterate_phdr takes a plain function pointer, so the lambda cannot capture; the visitor
    // and the first-call flag travel through the data pointer instead.
    struct FState {
        Visitor* Visit;
        bool First;
    } state{&visit, true};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* s = static_cast<FState*>(data);
            // The main executable is reported first, and only its place in the order identifies
            // it.
            const bool isMain = s->First;
            s->First = false;
            const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (!isMain && std::strchr(name, '/') == nullptr) return 0;  // the vDSO
            std::uintptr_t low = UINTPTR_MAX;
            std::uintptr_t high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (start < low) low = start;
                if (start + ph.p_memsz > high) high = start + ph.p_memsz;
            }
            // No loadable segment was found, so there is no range to report; the walk goes on.
            if (high == 0) return 0;
            constexpr std::uintptr_t page = 0x1000;
            // Rounds outwards to whole pages: 0x1234 to 0x5678 becomes 0x1000 to 0x6000.
            FModuleRange range{low & ~(page - 1), (high + page - 1) & ~(page - 1)};
            // The conventions are opposite: a non-zero result stops dl_iterate_phdr, while the
            // visitor stops with false.
            return (*s->Visit)(range, isMain ? "" : name) ? 0 : 1;
        },
        &state);
}

}  // namespace win32_posix
