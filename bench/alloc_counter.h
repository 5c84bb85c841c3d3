// Counts every heap allocation the process makes (operator new and the malloc
// family), so a benchmark can show what a stretch of code allocated.
#pragma once

#include <cstdint>

std::uint64_t HeapAllocations();
