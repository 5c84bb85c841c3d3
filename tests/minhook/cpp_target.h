/*
 * Declares the compiled hook target with C linkage, matching its definition.
 */
#pragma once

extern "C" int cpp_mix(int count, int salt);
