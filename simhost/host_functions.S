// The host game's seven camera functions, hand-laid machine code.
//
// Each entry opens with the exact bytes a plug-in looks for; the rest of each
// body sits at the offsets the entry's own branches name, so the entry code is
// what really runs. Every body records what it received in a record declared
// in host_functions.h (layouts checked there with static_assert).
// Microsoft x64 calling convention throughout: rcx, rdx, r8, r9, then the
// stack from [rsp+0x28] at entry; xmm6-xmm15, rbx, rbp, rdi, rsi, r12-r15 are
// preserved.
//
// Built with SIMHOST_UPDATED_BUILD, the same functions stand for the game's
// next build: CameraAnim keeps its state pointer in r11 instead of r10,
// CameraZoom loads its two registers in the other order and PivotInterp has
// one more instruction after its frame set-up. They do the same work; their
// entry bytes no longer carry the plug-in's patterns.

#include "simhost/asm_object_format.h"

#if defined(SIMHOST_UPDATED_BUILD)
#define PIVOT_INTERP_EXTRA 3
#else
#define PIVOT_INTERP_EXTRA 0
#endif

        .intel_syntax noprefix

// ---------------------------------------------------------------------------
// Records and tunables
// ---------------------------------------------------------------------------
        .data
        .balign 16
        .globl g_HostTargetPosition
g_HostTargetPosition:           .zero 0x20
        .globl g_HostLockonState
g_HostLockonState:              .zero 0x30
        .globl g_HostPivotInterp
g_HostPivotInterp:              .zero 0x50
        .globl g_HostCameraAnim
g_HostCameraAnim:               .zero 0x40
        .globl g_HostCameraZoom
g_HostCameraZoom:               .zero 0x20
        .globl g_HostCollision
g_HostCollision:                .zero 0x50
        .globl g_HostPalanquin
g_HostPalanquin:                .zero 0x20

        .balign 16
        .globl g_HostDefaultAnimState
g_HostDefaultAnimState:         .zero 0xA0

        .balign 8
        .globl g_HostCameraAnimState
g_HostCameraAnimState:          .quad g_HostDefaultAnimState
        .globl g_HostCollisionCookie
g_HostCollisionCookie:          .quad 0x2B992DDFA232
        .globl g_HostTargetPositionMode
g_HostTargetPositionMode:       .long 0
        .globl g_HostPivotInterpMinStep
g_HostPivotInterpMinStep:       .float 0.0
        .globl g_HostCollisionHit
g_HostCollisionHit:             .long 0
        .globl g_HostCollisionFraction
g_HostCollisionFraction:        .float 1.0

        .balign 16
        .globl g_HostPalanquinObject
g_HostPalanquinObject:          // { vtable, mount }
        .quad g_HostPalanquinVtable
        .quad g_HostPalanquinObject

        ASM_RELOCATED_CONST
        .balign 16
        .globl g_HostPalanquinVtable
g_HostPalanquinVtable:
        .rept 0x2F8 / 8
        .quad HostPureCall
        .endr
        .quad HostPalanquinMount        // slot at +0x2F8

        .text

// ---------------------------------------------------------------------------
// TargetPosition(source, out) -> out
// Copies one of source's vectors (chosen by g_HostTargetPositionMode: 1 the
// one at +0x20, 2 the one at +0x1030, anything else the one at +0x10) to out
// with w = 1 and returns out.
// ---------------------------------------------------------------------------
        .balign 16
        .globl HostTargetPosition
        ASM_FUNCTION(HostTargetPosition)
HostTargetPosition:
        .byte 0x0F, 0x10, 0x41, 0x10                    // movups xmm0, [rcx+0x10]
        .byte 0x4C, 0x8B, 0xC2                          // mov r8, rdx
        .byte 0x8B, 0x15                                // mov edx, [rip+mode]
        .long g_HostTargetPositionMode - . - 4
        .byte 0x85, 0xD2                                // test edx, edx
        .byte 0x74, 0x20                                // jz +0x31
        .byte 0x83, 0xEA, 0x01                          // sub edx, 1
        .byte 0x74, 0x14                                // jz +0x2A
        .byte 0x83, 0xFA, 0x01                          // cmp edx, 1
        .byte 0x75, 0x16                                // jne +0x31
        .byte 0x0F, 0x10, 0x81, 0x30, 0x10, 0x00, 0x00  // movups xmm0, [rcx+0x1030]
        jmp .Ltp_store
        .org HostTargetPosition + 0x2A, 0xCC
        movups xmm0, [rcx + 0x20]
        jmp .Ltp_store
        .org HostTargetPosition + 0x31, 0xCC
.Ltp_store:
        movups [r8], xmm0
        mov dword ptr [r8 + 12], 0x3F800000
        mov eax, dword ptr [rip + g_HostTargetPositionMode]
        mov dword ptr [rip + g_HostTargetPosition + 0x04], eax
        mov qword ptr [rip + g_HostTargetPosition + 0x08], rcx
        mov qword ptr [rip + g_HostTargetPosition + 0x10], r8
        inc dword ptr [rip + g_HostTargetPosition]
        mov rax, r8
        ret
        ASM_END_FUNCTION(HostTargetPosition)

// ---------------------------------------------------------------------------
// LockonState(lockon, float, p3, p4) -> lockon->CurrentTarget (at +0x110)
// ---------------------------------------------------------------------------
        .balign 16
        .globl HostLockonState
        ASM_FUNCTION(HostLockonState)
HostLockonState:
        .byte 0x48, 0x8B, 0xC4                          // mov rax, rsp
        .byte 0x55, 0x53, 0x56, 0x57                    // push rbp, rbx, rsi, rdi
        .byte 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57  // push r12-r15
        .byte 0x48, 0x8D, 0x6C, 0x24, 0x88              // lea rbp, [rsp-0x78]
        .byte 0x48, 0x81, 0xEC, 0x78, 0x01, 0x00, 0x00  // sub rsp, 0x178
        .byte 0x48, 0xC7, 0x45, 0x80, 0xFE, 0xFF, 0xFF, 0xFF  // mov qword [rbp-0x80], -2
        mov rax, qword ptr [rcx + 0x110]
        movss dword ptr [rip + g_HostLockonState + 0x04], xmm1
        mov qword ptr [rip + g_HostLockonState + 0x08], rcx
        mov qword ptr [rip + g_HostLockonState + 0x10], rax
        mov qword ptr [rip + g_HostLockonState + 0x18], r8
        mov qword ptr [rip + g_HostLockonState + 0x20], r9
        inc dword ptr [rip + g_HostLockonState]
        add rsp, 0x178
        pop r15
        pop r14
        pop r13
        pop r12
        pop rdi
        pop rsi
        pop rbx
        pop rbp
        ret
        ASM_END_FUNCTION(HostLockonState)

// ---------------------------------------------------------------------------
// PivotInterp(p1, out, state, p4, p5, speeds) -> out
// When g_HostPivotInterpMinStep is above the float at state+4 it zeroes the
// 16-byte aligned vector at out and returns at once, recording nothing.
// Otherwise it records its six arguments and the speeds vector.
// ---------------------------------------------------------------------------
        .balign 16
        .globl HostPivotInterp
        ASM_FUNCTION(HostPivotInterp)
HostPivotInterp:
        .byte 0x48, 0x83, 0xEC, 0x48                    // sub rsp, 0x48
#if defined(SIMHOST_UPDATED_BUILD)
        .byte 0x0F, 0x57, 0xED                          // xorps xmm5, xmm5
#endif
        .byte 0xF3, 0x41, 0x0F, 0x10, 0x60, 0x04        // movss xmm4, [r8+4]
        .byte 0xF3, 0x0F, 0x10, 0x05                    // movss xmm0, [rip+min step]
        .long g_HostPivotInterpMinStep - . - 4
        .byte 0x0F, 0x2F, 0xC4                          // comiss xmm0, xmm4
        .byte 0x76, 0x0E                                // jbe +0x25
        .byte 0x0F, 0x57, 0xC0                          // xorps xmm0, xmm0
        .byte 0x48, 0x8B, 0xC2                          // mov rax, rdx
        .byte 0x0F, 0x29, 0x02                          // movaps [rdx], xmm0
        .byte 0x48, 0x83, 0xC4, 0x48                    // add rsp, 0x48
        ret
        .org HostPivotInterp + 0x25 + PIVOT_INTERP_EXTRA, 0xCC
        mov qword ptr [rip + g_HostPivotInterp + 0x08], rcx
        mov qword ptr [rip + g_HostPivotInterp + 0x10], rdx
        mov qword ptr [rip + g_HostPivotInterp + 0x18], r8
        mov qword ptr [rip + g_HostPivotInterp + 0x20], r9
        mov rax, qword ptr [rsp + 0x48 + 0x28]
        mov qword ptr [rip + g_HostPivotInterp + 0x28], rax
        mov rax, qword ptr [rsp + 0x48 + 0x30]
        mov qword ptr [rip + g_HostPivotInterp + 0x30], rax
        test rax, rax
        jz 1f
        movups xmm0, [rax]
        movups [rip + g_HostPivotInterp + 0x40], xmm0
1:
        inc dword ptr [rip + g_HostPivotInterp]
        mov rax, rdx
        add rsp, 0x48
        ret
        ASM_END_FUNCTION(HostPivotInterp)

// ---------------------------------------------------------------------------
// CameraAnim(animFlag, word0, deathblowFlag, word1, p5, p6, p7) -> word1
// Copies the flags and words of *g_HostCameraAnimState out through its first
// four arguments.
// ---------------------------------------------------------------------------
        .balign 16
        .globl HostCameraAnim
        ASM_FUNCTION(HostCameraAnim)
HostCameraAnim:
#if defined(SIMHOST_UPDATED_BUILD)
        .byte 0x4C, 0x8B, 0x1D                          // mov r11, [rip+anim state]
        .long g_HostCameraAnimState - . - 4
        .byte 0x41, 0x0F, 0xB6, 0x83, 0x99, 0x00, 0x00, 0x00  // movzx eax, byte [r11+0x99]
        .byte 0x88, 0x01                                // mov [rcx], al
        .byte 0x41, 0x8B, 0x83, 0x88, 0x00, 0x00, 0x00  // mov eax, [r11+0x88]
        .byte 0x89, 0x02                                // mov [rdx], eax
        .byte 0x41, 0x0F, 0xB6, 0x83, 0x9A, 0x00, 0x00, 0x00  // movzx eax, byte [r11+0x9A]
        .byte 0x41, 0x88, 0x00                          // mov [r8], al
        .byte 0x41, 0x8B, 0x83, 0x8C, 0x00, 0x00, 0x00  // mov eax, [r11+0x8C]
        .byte 0x41, 0x89, 0x01                          // mov [r9], eax
#define ANIM_SCRATCH r10
#define ANIM_SCRATCH_D r10d
#define ANIM_SCRATCH_B r10b
#else
        .byte 0x4C, 0x8B, 0x15                          // mov r10, [rip+anim state]
        .long g_HostCameraAnimState - . - 4
        .byte 0x41, 0x0F, 0xB6, 0x82, 0x99, 0x00, 0x00, 0x00  // movzx eax, byte [r10+0x99]
        .byte 0x88, 0x01                                // mov [rcx], al
        .byte 0x41, 0x8B, 0x82, 0x88, 0x00, 0x00, 0x00  // mov eax, [r10+0x88]
        .byte 0x89, 0x02                                // mov [rdx], eax
        .byte 0x41, 0x0F, 0xB6, 0x82, 0x9A, 0x00, 0x00, 0x00  // movzx eax, byte [r10+0x9A]
        .byte 0x41, 0x88, 0x00                          // mov [r8], al
        .byte 0x41, 0x8B, 0x82, 0x8C, 0x00, 0x00, 0x00  // mov eax, [r10+0x8C]
        .byte 0x41, 0x89, 0x01                          // mov [r9], eax
#define ANIM_SCRATCH r11
#define ANIM_SCRATCH_D r11d
#define ANIM_SCRATCH_B r11b
#endif
        movzx ANIM_SCRATCH_D, byte ptr [rcx]
        mov byte ptr [rip + g_HostCameraAnim + 0x04], ANIM_SCRATCH_B
        movzx ANIM_SCRATCH_D, byte ptr [r8]
        mov byte ptr [rip + g_HostCameraAnim + 0x05], ANIM_SCRATCH_B
        mov qword ptr [rip + g_HostCameraAnim + 0x08], rcx
        mov qword ptr [rip + g_HostCameraAnim + 0x10], rdx
        mov qword ptr [rip + g_HostCameraAnim + 0x18], r8
        mov qword ptr [rip + g_HostCameraAnim + 0x20], r9
        mov ANIM_SCRATCH, qword ptr [rsp + 0x28]
        mov qword ptr [rip + g_HostCameraAnim + 0x28], ANIM_SCRATCH
        mov ANIM_SCRATCH, qword ptr [rsp + 0x30]
        mov qword ptr [rip + g_HostCameraAnim + 0x30], ANIM_SCRATCH
        mov ANIM_SCRATCH, qword ptr [rsp + 0x38]
        mov qword ptr [rip + g_HostCameraAnim + 0x38], ANIM_SCRATCH
        inc dword ptr [rip + g_HostCameraAnim]
        ret
        ASM_END_FUNCTION(HostCameraAnim)

// ---------------------------------------------------------------------------
// CameraZoom(view, zoom) -> 1 when the zoom was applied, else 0
// Applied when zoom+8 holds a non-null target and the helper, given the
// pointer at view+0x10, agrees (it agrees to any non-null pointer).
// ---------------------------------------------------------------------------
        .balign 16
        ASM_LOCAL_FUNCTION(HostCameraZoomHelper)
HostCameraZoomHelper:
        mov qword ptr [rip + g_HostCameraZoom + 0x10], rcx
        test rcx, rcx
        setnz al
        ret
        ASM_END_FUNCTION(HostCameraZoomHelper)

        .balign 16
        .globl HostCameraZoom
        ASM_FUNCTION(HostCameraZoom)
HostCameraZoom:
        .byte 0x48, 0x89, 0x5C, 0x24, 0x08              // mov [rsp+8], rbx
        .byte 0x57                                      // push rdi
        .byte 0x48, 0x83, 0xEC, 0x20                    // sub rsp, 0x20
#if defined(SIMHOST_UPDATED_BUILD)
        .byte 0x48, 0x8B, 0xFA                          // mov rdi, rdx
        .byte 0x48, 0x8B, 0x5A, 0x08                    // mov rbx, [rdx+8]
#else
        .byte 0x48, 0x8B, 0x5A, 0x08                    // mov rbx, [rdx+8]
        .byte 0x48, 0x8B, 0xFA                          // mov rdi, rdx
#endif
        .byte 0x48, 0x85, 0xDB                          // test rbx, rbx
        .byte 0x0F, 0x84, 0x9D, 0x00, 0x00, 0x00        // jz +0xB7
        .byte 0x48, 0x8B, 0x49, 0x10                    // mov rcx, [rcx+0x10]
        .byte 0xE8                                      // call helper
        .long HostCameraZoomHelper - . - 4
        .byte 0x84, 0xC0                                // test al, al
        jz .Lzoom_refused
        inc dword ptr [rip + g_HostCameraZoom + 0x04]
        mov eax, 1
        jmp .Lzoom_record
.Lzoom_refused:
        jmp .Lzoom_none
        .org HostCameraZoom + 0xB7, 0xCC
.Lzoom_none:
        xor eax, eax
.Lzoom_record:
        mov qword ptr [rip + g_HostCameraZoom + 0x08], rdi
        mov qword ptr [rip + g_HostCameraZoom + 0x18], rbx
        inc dword ptr [rip + g_HostCameraZoom]
        mov rbx, qword ptr [rsp + 0x30]
        add rsp, 0x20
        pop rdi
        ret
        ASM_END_FUNCTION(HostCameraZoom)

// ---------------------------------------------------------------------------
// Collision(p1, index, p3, probeEnd, radius, p6, p7, fraction) -> bool hit
// Reports g_HostCollisionHit; on a hit writes g_HostCollisionFraction through
// fraction (when non-null).
// ---------------------------------------------------------------------------
        .balign 16
        .globl HostCollision
        ASM_FUNCTION(HostCollision)
HostCollision:
        .byte 0x48, 0x8B, 0xC4                          // mov rax, rsp
        .byte 0x55, 0x56, 0x57                          // push rbp, rsi, rdi
        .byte 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57  // push r12-r15
        .byte 0x48, 0x8D, 0xA8, 0x18, 0xFE, 0xFF, 0xFF  // lea rbp, [rax-0x1E8]
        .byte 0x48, 0x81, 0xEC, 0xB0, 0x02, 0x00, 0x00  // sub rsp, 0x2B0
        .byte 0x48, 0xC7, 0x44, 0x24, 0x50, 0xFE, 0xFF, 0xFF, 0xFF  // mov qword [rsp+0x50], -2
        .byte 0x48, 0x89, 0x58, 0x10                    // mov [rax+0x10], rbx
        .byte 0x0F, 0x29, 0x70, 0xB8                    // movaps [rax-0x48], xmm6
        .byte 0x48, 0x8B, 0x05                          // mov rax, [rip+cookie]
        .long g_HostCollisionCookie - . - 4
        .byte 0x48, 0x33, 0xC4                          // xor rax, rsp
        .byte 0x48, 0x89, 0x85, 0x90, 0x01, 0x00, 0x00  // mov [rbp+0x190], rax
        .byte 0x4D, 0x8B, 0xE9                          // mov r13, r9
        .byte 0x4D, 0x8B, 0xF8                          // mov r15, r8
        .byte 0x89, 0x54, 0x24, 0x44                    // mov [rsp+0x44], edx
        .byte 0x48, 0x89, 0x4C, 0x24, 0x48              // mov [rsp+0x48], rcx
        .byte 0xF3, 0x0F, 0x10, 0xB5, 0x10, 0x02, 0x00, 0x00  // movss xmm6, [rbp+0x210]
        .byte 0x4C, 0x8B, 0xB5, 0x18, 0x02, 0x00, 0x00  // mov r14, [rbp+0x218]
        .byte 0x4C, 0x8B, 0xA5, 0x20, 0x02, 0x00, 0x00  // mov r12, [rbp+0x220]
        .byte 0x48, 0x8B, 0xB5, 0x28, 0x02, 0x00, 0x00  // mov rsi, [rbp+0x228]
        mov rax, qword ptr [rsp + 0x48]
        mov qword ptr [rip + g_HostCollision + 0x08], rax
        mov eax, dword ptr [rsp + 0x44]
        mov dword ptr [rip + g_HostCollision + 0x04], eax
        mov qword ptr [rip + g_HostCollision + 0x10], r15
        mov qword ptr [rip + g_HostCollision + 0x18], r13
        movss dword ptr [rip + g_HostCollision + 0x20], xmm6
        mov qword ptr [rip + g_HostCollision + 0x28], r14
        mov qword ptr [rip + g_HostCollision + 0x30], r12
        mov qword ptr [rip + g_HostCollision + 0x38], rsi
        test r13, r13
        jz 1f
        movups xmm0, [r13]
        movups [rip + g_HostCollision + 0x40], xmm0
1:
        inc dword ptr [rip + g_HostCollision]
        xor ebx, ebx
        cmp dword ptr [rip + g_HostCollisionHit], 0
        je 2f
        mov bl, 1
        test rsi, rsi
        jz 2f
        movss xmm0, dword ptr [rip + g_HostCollisionFraction]
        movss dword ptr [rsi], xmm0
2:
        mov rcx, qword ptr [rbp + 0x190]
        xor rcx, rsp
        cmp rcx, qword ptr [rip + g_HostCollisionCookie]
        jne 3f
        movzx eax, bl
        movaps xmm6, [rbp + 0x1A0]
        mov rbx, qword ptr [rbp + 0x1F8]
        add rsp, 0x2B0
        pop r15
        pop r14
        pop r13
        pop r12
        pop rdi
        pop rsi
        pop rbp
        ret
3:
        ud2                                             // stack guard smashed
        ASM_END_FUNCTION(HostCollision)

// ---------------------------------------------------------------------------
// Palanquin(object, p2) -> what the object's method at vtable+0x2F8 returned
// ---------------------------------------------------------------------------
        .balign 16
        ASM_LOCAL_FUNCTION(HostPalanquinMount)
HostPalanquinMount:                                     // returns this->mount
        mov rax, qword ptr [rcx + 8]
        ret
        ASM_END_FUNCTION(HostPalanquinMount)

        .balign 16
        ASM_LOCAL_FUNCTION(HostPureCall)
HostPureCall:
        ud2
        ASM_END_FUNCTION(HostPureCall)

        .balign 16
        .globl HostPalanquin
        ASM_FUNCTION(HostPalanquin)
HostPalanquin:
        .byte 0x40, 0x57                                // push rdi
        .byte 0x48, 0x83, 0xEC, 0x30                    // sub rsp, 0x30
        .byte 0x48, 0xC7, 0x44, 0x24, 0x20, 0xFE, 0xFF, 0xFF, 0xFF  // mov qword [rsp+0x20], -2
        .byte 0x48, 0x89, 0x5C, 0x24, 0x48              // mov [rsp+0x48], rbx
        .byte 0x48, 0x8B, 0xFA                          // mov rdi, rdx
        .byte 0x48, 0x8B, 0xD9                          // mov rbx, rcx
        .byte 0x48, 0x8B, 0x01                          // mov rax, [rcx]
        .byte 0xFF, 0x90, 0xF8, 0x02, 0x00, 0x00        // call [rax+0x2F8]
        .byte 0x48, 0x85, 0xC0                          // test rax, rax
        mov qword ptr [rip + g_HostPalanquin + 0x08], rbx
        mov qword ptr [rip + g_HostPalanquin + 0x10], rdi
        mov qword ptr [rip + g_HostPalanquin + 0x18], rax
        inc dword ptr [rip + g_HostPalanquin]
        mov rbx, qword ptr [rsp + 0x48]
        add rsp, 0x30
        pop rdi
        ret
        ASM_END_FUNCTION(HostPalanquin)

        ASM_NO_EXEC_STACK
