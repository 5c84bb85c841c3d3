// The layout of an ELF64 x86-64 executable read from its program headers.
#pragma once

#include "tools/camrig-check/executable/executable_image.h"

// The executable loadable segments of a 64-bit little-endian x86-64 ELF
// file, their RVAs relative to the page of the lowest loaded segment (where
// the module's base lies once loaded). Refuses, with the reason, a file whose
// headers or code lie outside it or are not of that kind.
FImageRead ReadElfImage(FileBytes file);
