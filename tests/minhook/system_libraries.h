// The system libraries loaded into this process, with where their code lies
// and the addresses of the functions they export: real compiled entries for
// the trampoline builder to take apart.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct FLibrary {
    std::string Path;
    std::uintptr_t Base = 0;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> Code;  // executable ranges
    std::set<std::uintptr_t> Exports;  // exported functions inside Code
};

// libc, libm and libstdc++ on Linux; ntdll, kernelbase, kernel32 and msvcrt on Windows.
std::vector<FLibrary> SystemLibraries();
