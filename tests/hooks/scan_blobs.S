// Byte sequences planted in this test program's image for the scanner to find.
// Each sequence is unique to this file; the C++ side knows them only as text.
#if defined(_WIN32)
        .section .rdata, "dr"
#else
        .section .rodata
#endif
        .balign 4096

        .globl scan_twice_first, scan_twice_second, scan_rodata_copy
scan_twice_first:
        .byte 0x9d, 0x3f, 0xc1, 0x77, 0xe2, 0x5a, 0x0b, 0x86, 0xf3, 0x14, 0x6e, 0xa9
        .skip 40
scan_twice_second:
        .byte 0x9d, 0x3f, 0xc1, 0x77, 0xe2, 0x5a, 0x0b, 0x86, 0xf3, 0x14, 0x6e, 0xa9
        .skip 40
scan_rodata_copy:
        .byte 0x5b, 0xe7, 0x02, 0xd9, 0x61, 0xac, 0x38, 0xf0, 0x4e, 0x95, 0x1d, 0xcb
        .skip 40

// Two call sites: 14 marker bytes, then a relative call to a label after the
// site and to one before it.
        .globl call_forward_site, call_forward_target, call_backward_site, call_backward_target
call_forward_site:
        .byte 0xb4, 0x29, 0xe6, 0x7d, 0x10, 0xc8, 0x5f, 0xa3, 0x36, 0xeb, 0x92, 0x04, 0x7a, 0xd5
        .byte 0xe8
        .long call_forward_target - (call_forward_site + 19)
        .skip 300
call_forward_target:
        .byte 0xc3
call_backward_target:
        .byte 0xc3
        .skip 300
call_backward_site:
        .byte 0x4f, 0xd1, 0x83, 0x2c, 0xbe, 0x67, 0x19, 0xf4, 0xa0, 0x5d, 0xe3, 0x8e, 0x31, 0xc6
        .byte 0xe8
        .long call_backward_target - (call_backward_site + 19)

// Three pages of their own: a sequence inside the middle page, and one that
// straddles the border of the middle and the last page.
        .balign 4096
        .globl scan_pages, scan_in_middle_page, scan_across_pages
scan_pages:
        .skip 4096 + 256
scan_in_middle_page:
        .byte 0xd7, 0x48, 0xba, 0x13, 0x6c, 0xf1, 0x25, 0x9e, 0x80, 0x3b, 0xe4, 0x57
        .skip 4096 - 256 - 12 - 6
scan_across_pages:
        .byte 0x2e, 0x91, 0xcd, 0x06, 0xb8, 0x73, 0x4a, 0xef, 0x17, 0x62, 0xd0, 0x89
        .skip 4096 - 6
        .balign 4096

        .data
        .balign 64
        .globl scan_data_copy
scan_data_copy:
        .byte 0x5b, 0xe7, 0x02, 0xd9, 0x61, 0xac, 0x38, 0xf0, 0x4e, 0x95, 0x1d, 0xcb

#if !defined(_WIN32)
        .section .note.GNU-stack, "", @progbits
#endif
