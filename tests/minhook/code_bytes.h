// Helpers shared by the hook engine tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<std::uint8_t> CodeBytes(const void* at, std::size_t n = 16) {
    const auto* p = static_cast<const std::uint8_t*>(at);
    return {p, p + n};
}

template <class Fn>
void* Addr(Fn fn) {
    return reinterpret_cast<void*>(fn);
}
