// Windows-only targets: a function with unwind data whose first
// instructions are its prologue, and a detour that passes any call on.
        .text

// long wt_framed(long x): x + 1, through a frame of two pushes and 40 bytes.
        .globl wt_framed
        .def wt_framed; .scl 2; .type 32; .endef
        .p2align 4
wt_framed:
        .seh_proc wt_framed
        pushq %rbx
        .seh_pushreg %rbx
        pushq %rsi
        .seh_pushreg %rsi
        subq $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        leaq 1(%rcx), %rax
        addq $40, %rsp
        popq %rsi
        popq %rbx
        ret
        .seh_endproc

// Jumps to whatever wt_pass_on_to holds, with every register and the stack
// as it found them: a detour for a function of any signature.
        .globl wt_pass_on
        .def wt_pass_on; .scl 2; .type 32; .endef
        .p2align 4
wt_pass_on:
        jmpq *wt_pass_on_to(%rip)

        .data
        .globl wt_pass_on_to
        .p2align 3
wt_pass_on_to:
        .quad 0
