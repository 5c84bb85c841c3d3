// The few assembler directives that differ between the object formats the
// host's machine code is built into: ELF on Linux, COFF (PE) on Windows.
// Everything else in the .S files, and every byte they emit, is the same.
#pragma once

#if defined(_WIN32)

// COFF has no .type/.size; a function symbol is declared with .def:
// storage class 2 external, 3 static; type 0x20 function.
#define ASM_FUNCTION(name) .def name; .scl 2; .type 0x20; .endef
#define ASM_LOCAL_FUNCTION(name) .def name; .scl 3; .type 0x20; .endef
#define ASM_END_FUNCTION(name)
// Constant data holding addresses: the loader relocates it, then it stays read-only.
#define ASM_RELOCATED_CONST .section .rdata,"dr"
// PE images have no executable-stack marker.
#define ASM_NO_EXEC_STACK

#else

#define ASM_FUNCTION(name) .type name, @function
#define ASM_LOCAL_FUNCTION(name) .type name, @function
#define ASM_END_FUNCTION(name) .size name, . - name
#define ASM_RELOCATED_CONST .section .data.rel.ro,"aw"
#define ASM_NO_EXEC_STACK .section .note.GNU-stack,"",@progbits

#endif
