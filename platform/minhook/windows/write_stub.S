// The routine that writes code: unlock the pages, copy, relock. Never run
// where it is linked: code_writer.cpp copies it into a private page, since
// a page of code is not executable while it is written and the engine's own
// code may share a page with a target. Position-independent: it calls only
// through the job record.
//
// Microsoft x64 convention; rcx = FWriteJob* (code_writer.cpp, offsets
// below). Returns 0 when nothing was written (a page could not be unlocked;
// those unlocked are relocked), 1 when written and relocked, 2 when written
// but a relock failed.
        .intel_syntax noprefix
        .text

        .set JOB_PROTECT, 0      // BOOL (*)(void*, size_t, DWORD, DWORD*)
        .set JOB_DESTINATION, 8
        .set JOB_SOURCE, 16
        .set JOB_SIZE, 24
        .set JOB_PAGE0, 32
        .set JOB_PAGE1, 40
        .set JOB_PREVIOUS0, 48   // the protections found, put back after
        .set JOB_PREVIOUS1, 52
        .set JOB_COUNT, 56       // 1 or 2 pages
        .set JOB_SCRATCH, 60
        .set JOB_UNLOCK0, 64     // the protection each page is written under
        .set JOB_UNLOCK1, 68

        .globl camrig_write_stub_begin
        .globl camrig_write_stub_end
        .p2align 4
camrig_write_stub_begin:
        push rbx
        push rsi
        sub rsp, 40
        mov rbx, rcx
        mov rcx, [rbx + JOB_PAGE0]
        mov edx, 4096
        mov r8d, [rbx + JOB_UNLOCK0]
        lea r9, [rbx + JOB_PREVIOUS0]
        call [rbx + JOB_PROTECT]
        test eax, eax
        jz .Lnone
        cmp dword ptr [rbx + JOB_COUNT], 2
        jb .Lcopy
        mov rcx, [rbx + JOB_PAGE1]
        mov edx, 4096
        mov r8d, [rbx + JOB_UNLOCK1]
        lea r9, [rbx + JOB_PREVIOUS1]
        call [rbx + JOB_PROTECT]
        test eax, eax
        jz .Lundo0
.Lcopy:
        mov rcx, [rbx + JOB_SIZE]
        mov r10, [rbx + JOB_DESTINATION]
        mov r11, [rbx + JOB_SOURCE]
.Lnext:
        test rcx, rcx
        jz .Lcopied
        mov al, [r11]
        mov [r10], al
        inc r10
        inc r11
        dec rcx
        jmp .Lnext
.Lcopied:
        mov esi, 1
        cmp dword ptr [rbx + JOB_COUNT], 2
        jb .Lrelock0
        mov rcx, [rbx + JOB_PAGE1]
        mov edx, 4096
        mov r8d, [rbx + JOB_PREVIOUS1]
        lea r9, [rbx + JOB_SCRATCH]
        call [rbx + JOB_PROTECT]
        test eax, eax
        jnz .Lrelock0
        mov esi, 2
.Lrelock0:
        mov rcx, [rbx + JOB_PAGE0]
        mov edx, 4096
        mov r8d, [rbx + JOB_PREVIOUS0]
        lea r9, [rbx + JOB_SCRATCH]
        call [rbx + JOB_PROTECT]
        test eax, eax
        jnz .Lwritten
        mov esi, 2
.Lwritten:
        mov eax, esi
        jmp .Ldone
.Lundo0:
        mov rcx, [rbx + JOB_PAGE0]
        mov edx, 4096
        mov r8d, [rbx + JOB_PREVIOUS0]
        lea r9, [rbx + JOB_SCRATCH]
        call [rbx + JOB_PROTECT]
.Lnone:
        xor eax, eax
.Ldone:
        add rsp, 40
        pop rsi
        pop rbx
        ret
camrig_write_stub_end:
