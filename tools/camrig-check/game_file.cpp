/*
 * Reads a whole file into memory in chunks of 64 KiB; on failure the caller gets a reason worded
 * to follow the path in a message.
 */
#include "tools/camrig-check/game_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadGameFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::uint8_t chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells them
    // apart, and it must be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = "cannot read it";
    return !failed;
}
