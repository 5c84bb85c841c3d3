// Bounds-checked little-endian reads from an untrusted file held in memory.
// Every offset and size is checked against the file before a byte is read,
// with no arithmetic that can wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

using FileBytes = std::span<const std::uint8_t>;

// True when [offset, offset + size) lies inside the file.
inline bool InFile(FileBytes file, std::uint64_t offset, std::uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
}

// Reads a little-endian integer of T's width at offset; false (value left
// alone) when it does not lie wholly inside the file.
template <class T>
bool ReadLe(FileBytes file, std::uint64_t offset, T& value) {
    if (!InFile(file, offset, sizeof(T))) return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{file[offset + i]} << (8 * i);
    value = static_cast<T>(v);
    return true;
}
