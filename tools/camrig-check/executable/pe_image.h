// The layout of a PE32+ (64-bit Windows) executable read from its headers.
#pragma once

#include "tools/camrig-check/executable/executable_image.h"

// The executable sections of a PE32+ x86-64 file. Refuses, with the reason,
// a file whose headers or code lie outside it or are not of that kind.
FImageRead ReadPeImage(FileBytes file);
