// Small functions whose entries exercise each relocation rule.
// System V calling convention on every system: rdi, rsi, rdx, rcx (Windows
// callers declare them so). Each function carries unwind information, as
// compiled code does: the engine reads a function's bounds from it (the
// exception directory on Windows, .eh_frame elsewhere).
        .intel_syntax noprefix
        .data
        .balign 8
tf_value:
        .quad 1000

#if defined(_WIN32)
        .macro BEGIN name
        .balign 16
        .globl \name
        .def \name; .scl 2; .type 32; .endef
\name:
        .seh_proc \name
        .seh_endprologue
        .endm

        .macro END name
        .seh_endproc
        .endm
#else
        .macro BEGIN name
        .balign 16
        .globl \name
        .type \name, @function
\name:
        .cfi_startproc
        .endm

        .macro END name
        .cfi_endproc
        .size \name, . - \name
        .endm
#endif

        .text
// Five one-byte instructions: a thread held at the entry is often inside them.
BEGIN tf_short_steps
        push rbx
        push rbp
        pop rbp
        pop rbx
        cld
        lea rax, [rdi + 7]
        ret
END tf_short_steps

// RIP-relative load first: returns 1000 + rdi.
BEGIN tf_rip_load
        mov rax, qword ptr [rip + tf_value]
        add rax, rdi
        ret
END tf_rip_load

// Short conditional jump among the displaced bytes: 42 for 0, else 2 * rdi.
BEGIN tf_jcc8
        test rdi, rdi
        jz 1f
        lea rax, [rdi + rdi]
        ret
1:      mov eax, 42
        ret
END tf_jcc8

// Relative call first: 3 * rdi + 1.
BEGIN tf_call_first
        call tf_triple
        add rax, 1
        ret
END tf_call_first

BEGIN tf_triple
        lea rax, [rdi + rdi * 2]
        ret
END tf_triple

// loop first, rcx the count: rcx - 1 when that is non-zero, else 100.
BEGIN tf_loop_first
        loop 1f
        mov eax, 100
        ret
1:      mov rax, rcx
        ret
END tf_loop_first

// jrcxz first: -1 when rcx is 0, else rcx + rdi.
BEGIN tf_jrcxz_first
        jrcxz 1f
        lea rax, [rcx + rdi]
        ret
1:      mov rax, -1
        ret
END tf_jrcxz_first

// A thunk: one 5-byte jump to tf_triple.
BEGIN tf_jump_thunk
        .byte 0xE9
        .long tf_triple - . - 4
END tf_jump_thunk

// Shorter than the patch, padded with int3 and nop: returns 0.
BEGIN tf_short_padded
        xor eax, eax
        ret
        int3
        nop
        int3
END tf_short_padded

// Ends after 3 bytes and tf_after_early follows at once: nothing to take
// 5 bytes from.
BEGIN tf_ends_early
        xor eax, eax
        ret
END tf_ends_early
tf_after_early:
        mov eax, 1
        ret

// Its loop jumps back to offset 2, inside the bytes a hook would displace.
BEGIN tf_branch_back
        xor eax, eax
1:      inc eax
        cmp eax, edi
        jl 1b
        ret
END tf_branch_back

// The same from 400 bytes further on: rdi 0 returns 0, else it counts
// through the far block and returns rdi.
BEGIN tf_branch_back_far
        xor eax, eax
1:      cmp eax, edi
        jge 2f
        inc eax
        .fill 400, 1, 0x90
        jmp 1b
2:      ret
END tf_branch_back_far

// Counts rdi down to zero with a branch back to its own entry, the shape
// compilers give `while (--n > 0) {}`: returns 0 for any rdi >= 0.
BEGIN tf_count_down
        sub edi, 1
        jg tf_count_down
        mov eax, edi
        ret
END tf_count_down

// A branch forward within the displaced bytes: rdi when rcx is 0, else rdi + 1.
BEGIN tf_skip_inside
        clc
        jrcxz 1f
        stc
1:      mov rax, rdi
        adc rax, 0
        ret
END tf_skip_inside

// The address its call returns to.
BEGIN tf_return_address
        call tf_peek_return
        ret
END tf_return_address

BEGIN tf_peek_return
        mov rax, qword ptr [rsp]
        ret
END tf_peek_return

// push rbx; call rsi; pop rbx: the call returns to entry+3, inside the patch.
BEGIN tf_call_inside
        push rbx
        call rsi
        pop rbx
        ret
END tf_call_inside


// |rdi|: a negative value goes through a cold part placed farther away than
// the neighbours searched, which jumps back to entry+4, inside the patch.
BEGIN tf_cold_return
        push rbx
        // The argument's own 32 bits where long is that wide (Windows).
        movsxd rax, edi
tf_cold_return_resume:
        test rax, rax
        js tf_cold_part
        pop rbx
        ret
END tf_cold_return

        .fill 8192, 1, 0xCC

BEGIN tf_cold_part
        neg rax
        jmp tf_cold_return_resume
END tf_cold_part

#if !defined(_WIN32)
// rsi for rdi 0, 100 + rsi for rdi 1: a dispatch through a relative jump
// table (the form compilers give a switch) whose second case is entry+2.
BEGIN tf_table_target
        xor eax, eax
tf_table_case:
        add rax, rdi
        ret
END tf_table_target

BEGIN tf_table_switch
        lea rdx, [rip + tf_table]
        movsxd rcx, dword ptr [rdx + rdi * 4]
        add rcx, rdx
        mov eax, 100
        mov rdi, rsi
        jmp rcx
END tf_table_switch

        .section .rodata
        .balign 4
tf_table:
        .long tf_table_target - tf_table
        .long tf_table_case - tf_table
        .text

// read(fd, buffer, size) with the system call among the first five bytes: a
// thread blocked in it sleeps on a byte that enabling a hook rewrites.
BEGIN tf_read_first
        xor eax, eax
        syscall
        nop
        ret
END tf_read_first

        .section .note.GNU-stack,"",@progbits
#endif
