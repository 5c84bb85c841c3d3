// The functions of test_functions.S.
#pragma once

#include <cstdint>

extern "C" {
long tf_short_steps(long a, long b, long c, long d);
long tf_rip_load(long a, long b, long c, long d);
long tf_jcc8(long a, long b, long c, long d);
long tf_call_first(long a, long b, long c, long d);
long tf_loop_first(long a, long b, long c, long d);
long tf_jrcxz_first(long a, long b, long c, long d);
long tf_jump_thunk(long a, long b, long c, long d);
long tf_short_padded(long a, long b, long c, long d);
long tf_ends_early(long a, long b, long c, long d);
long tf_branch_back(long a, long b, long c, long d);
long tf_branch_back_far(long a, long b, long c, long d);
long tf_count_down(long a, long b, long c, long d);
long tf_skip_inside(long a, long b, long c, long d);
long tf_return_address(long a, long b, long c, long d);
long tf_call_inside(long a, long (*callee)(), long c, long d);
long tf_read_first(long fd, void* buffer, long size);
}

using TestFn = long (*)(long, long, long, long);
