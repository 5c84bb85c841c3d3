// The functions of test_functions.S.
#pragma once

#include <cstdint>

#include "platform/compiler.h"

// Written for the System V convention; a detour standing in for one of them
// is declared CAMRIG_SYSV_ABI too.
extern "C" {
CAMRIG_SYSV_ABI long tf_short_steps(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_rip_load(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_jcc8(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_call_first(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_loop_first(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_jrcxz_first(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_jump_thunk(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_short_padded(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_ends_early(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_branch_back(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_branch_back_far(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_count_down(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_skip_inside(long a, long b, long c, long d);
CAMRIG_SYSV_ABI std::intptr_t tf_return_address(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_call_inside(long a, long(CAMRIG_SYSV_ABI* callee)(), long c, long d);
CAMRIG_SYSV_ABI long tf_cold_return(long a, long b, long c, long d);
#if !defined(_WIN32)
CAMRIG_SYSV_ABI long tf_table_target(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_table_switch(long a, long b, long c, long d);
CAMRIG_SYSV_ABI long tf_read_first(long fd, void* buffer, long size);
#endif
}

using TestFn = long(CAMRIG_SYSV_ABI*)(long, long, long, long);
