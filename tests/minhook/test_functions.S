// Small functions whose entries exercise each relocation rule.
// System V calling convention: rdi, rsi, rdx, rcx.
        .intel_syntax noprefix
        .data
        .balign 8
tf_value:
        .quad 1000

        .text
// Five one-byte instructions: a thread held at the entry is often inside them.
        .balign 16
        .globl tf_short_steps
tf_short_steps:
        push rbx
        push rbp
        pop rbp
        pop rbx
        cld
        lea rax, [rdi + 7]
        ret

// RIP-relative load first: returns 1000 + rdi.
        .balign 16
        .globl tf_rip_load
tf_rip_load:
        mov rax, qword ptr [rip + tf_value]
        add rax, rdi
        ret

// Short conditional jump among the displaced bytes: 42 for 0, else 2 * rdi.
        .balign 16
        .globl tf_jcc8
tf_jcc8:
        test rdi, rdi
        jz 1f
        lea rax, [rdi + rdi]
        ret
1:      mov eax, 42
        ret

// Relative call first: 3 * rdi + 1.
        .balign 16
        .globl tf_call_first
tf_call_first:
        call tf_triple
        add rax, 1
        ret

        .balign 16
tf_triple:
        lea rax, [rdi + rdi * 2]
        ret

// loop first, rcx the count: rcx - 1 when that is non-zero, else 100.
        .balign 16
        .globl tf_loop_first
tf_loop_first:
        loop 1f
        mov eax, 100
        ret
1:      mov rax, rcx
        ret

// jrcxz first: -1 when rcx is 0, else rcx + rdi.
        .balign 16
        .globl tf_jrcxz_first
tf_jrcxz_first:
        jrcxz 1f
        lea rax, [rcx + rdi]
        ret
1:      mov rax, -1
        ret

// A thunk: one 5-byte jump to tf_triple.
        .balign 16
        .globl tf_jump_thunk
tf_jump_thunk:
        .byte 0xE9
        .long tf_triple - . - 4

// Ends after 3 bytes: nothing to take 5 bytes from.
        .balign 16
        .globl tf_ends_early
tf_ends_early:
        xor eax, eax
        ret
        int3
        int3
        int3
        int3

// Its loop jumps back to offset 2, inside the bytes a hook would displace.
        .balign 16
        .globl tf_branch_back
tf_branch_back:
        xor eax, eax
1:      inc eax
        cmp eax, edi
        jl 1b
        ret

// read(fd, buffer, size) with the system call among the first five bytes: a
// thread blocked in it sleeps on a byte that enabling a hook rewrites.
        .balign 16
        .globl tf_read_first
tf_read_first:
        xor eax, eax
        syscall
        nop
        ret

        .section .note.GNU-stack,"",@progbits
