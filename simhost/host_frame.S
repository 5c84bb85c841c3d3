// The host's frame routine and the entry of its camera tick.
//
// HostFrame calls HostCameraTick through the call site a plug-in looks for:
// that call goes forward (HostCameraTick follows it, displacement below
// 16 MiB), the two calls after it go backward to the helpers placed ahead of
// it. HostCameraTick has an ordinary prologue and runs the tick body written
// in C++ (camera_tick.cpp).
// Microsoft x64 calling convention throughout.

#include "simhost/asm_object_format.h"

        .intel_syntax noprefix

        .data
        .balign 16
        .globl g_HostCameraTick
g_HostCameraTick:               .zero 0x20      // HostCameraTickRecord

        .text

// HostFrameCommit(frame, camera): frame->Snapshot = Position, Pivot,
// {Pitch, Yaw, Distance, LockonFlag as a float} of the camera.
        .balign 16
        ASM_LOCAL_FUNCTION(HostFrameCommit)
HostFrameCommit:
        movups xmm0, [rdx + 0x40]
        movups [rcx + 0x10], xmm0
        movups xmm0, [rdx + 0xB0]
        movups [rcx + 0x20], xmm0
        movsd xmm0, qword ptr [rdx + 0x170]
        movss xmm1, dword ptr [rdx + 0x214]
        movzx eax, byte ptr [rdx + 0x2A0]
        cvtsi2ss xmm2, eax
        unpcklps xmm1, xmm2
        movlhps xmm0, xmm1
        movups [rcx + 0x30], xmm0
        ret
        ASM_END_FUNCTION(HostFrameCommit)

// HostFrameCopy(dst, src): copies three vectors.
        .balign 16
        ASM_LOCAL_FUNCTION(HostFrameCopy)
HostFrameCopy:
        movups xmm0, [rdx]
        movups [rcx], xmm0
        movups xmm0, [rdx + 0x10]
        movups [rcx + 0x10], xmm0
        movups xmm0, [rdx + 0x20]
        movups [rcx + 0x20], xmm0
        ret
        ASM_END_FUNCTION(HostFrameCopy)

// HostFrame(frame): one frame. Ticks frame->Camera with frame->DeltaTime,
// passing frame->Result and frame->Input on, then stores the camera's
// Position, Pivot and angles into the result.
        .balign 16
        .globl HostFrame
        ASM_FUNCTION(HostFrame)
HostFrame:
        push rdi
        push rsi
        push r12
        sub rsp, 0xA0
        movaps [rsp + 0x80], xmm8
        mov rdi, rcx
        mov rsi, qword ptr [rdi + 0x40]
        mov r12, qword ptr [rdi + 0x48]
        movss xmm8, dword ptr [rdi]
        .byte 0x4D, 0x8B, 0xCC                          // mov r9, r12
        .byte 0x4C, 0x8B, 0xC6                          // mov r8, rsi
        .byte 0x41, 0x0F, 0x28, 0xC8                    // movaps xmm1, xmm8
        .byte 0x48, 0x8B, 0x4F, 0x08                    // mov rcx, [rdi+0x08]
        .byte 0xE8                                      // call HostCameraTick
        .long HostCameraTick - . - 4
        .byte 0x48, 0x8B, 0x57, 0x08                    // mov rdx, [rdi+0x08]
        .byte 0x48, 0x8B, 0xCF                          // mov rcx, rdi
        .byte 0xE8                                      // call HostFrameCommit
        .long HostFrameCommit - . - 4
        .byte 0x48, 0x8D, 0x57, 0x10                    // lea rdx, [rdi+0x10]
        .byte 0x48, 0x8D, 0x4C, 0x24, 0x40              // lea rcx, [rsp+0x40]
        .byte 0xE8                                      // call HostFrameCopy
        .long HostFrameCopy - . - 4
        .byte 0x0F, 0x28, 0x44, 0x24, 0x40              // movaps xmm0, [rsp+0x40]
        .byte 0x0F, 0x29, 0x86, 0x00, 0x01, 0x00, 0x00  // movaps [rsi+0x100], xmm0
        .byte 0x0F, 0x28, 0x44, 0x24, 0x50              // movaps xmm0, [rsp+0x50]
        .byte 0x0F, 0x29, 0x86, 0x10, 0x01, 0x00, 0x00  // movaps [rsi+0x110], xmm0
        .byte 0x0F, 0x28, 0x44, 0x24, 0x60              // movaps xmm0, [rsp+0x60]
        .byte 0x0F, 0x29, 0x86, 0x20, 0x01, 0x00, 0x00  // movaps [rsi+0x120], xmm0
        movaps xmm8, [rsp + 0x80]
        add rsp, 0xA0
        pop r12
        pop rsi
        pop rdi
        ret
        ASM_END_FUNCTION(HostFrame)

// HostCameraTick(camera, dt, result, input): records its arguments, then
// runs HostCameraTickBody with them.
        .balign 16
        .globl HostCameraTick
        ASM_FUNCTION(HostCameraTick)
HostCameraTick:
        mov qword ptr [rsp + 0x08], rbx
        mov qword ptr [rsp + 0x10], rsi
        push rdi
        sub rsp, 0x30
        mov qword ptr [rip + g_HostCameraTick + 0x08], rcx
        movss dword ptr [rip + g_HostCameraTick + 0x04], xmm1
        mov qword ptr [rip + g_HostCameraTick + 0x10], r8
        mov qword ptr [rip + g_HostCameraTick + 0x18], r9
        inc dword ptr [rip + g_HostCameraTick]
        call HostCameraTickBody
        add rsp, 0x30
        pop rdi
        mov rbx, qword ptr [rsp + 0x08]
        mov rsi, qword ptr [rsp + 0x10]
        ret
        ASM_END_FUNCTION(HostCameraTick)

        ASM_NO_EXEC_STACK
