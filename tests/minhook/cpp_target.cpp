// A compiled function to hook, built with branch-protection landing pads so
// that its entry is endbr64 when the compiler supports it.
#include "tests/minhook/cpp_target.h"

extern "C" __attribute__((noinline)) int cpp_mix(int count, int salt) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += (i ^ salt) * 3 + (sum >> 3);
    return sum;
}
