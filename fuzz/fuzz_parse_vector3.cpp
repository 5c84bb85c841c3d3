// Any text as a vector value: no crash, and a result only with three finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FVector3 out{7.0f, 8.0f, 9.0f};
    if (ParseVector3(text, out)) {
        if (!std::isfinite(out.x) || !std::isfinite(out.y) || !std::isfinite(out.z)) std::abort();
    } else if (out.x != 7.0f || out.y != 8.0f || out.z != 9.0f) {
        std::abort();  // a rejected value must leave the output alone
    }
    return 0;
}
