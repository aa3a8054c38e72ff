/*
 * Memory layout of the TM4C123GH6PM: 256 KiB flash at 0, 32 KiB SRAM at 0x20000000.
 *
 * Flash: the vector table at address 0, then code, read-only data, the constructor lists and
 * the initial values of .data/.tdata.
 * SRAM, from the bottom: the stack (so that an overflow runs off the bottom of SRAM and faults
 * instead of overwriting variables), .data/.tdata, .tbss/.bss, then free RAM. The firmware
 * allocates nothing, so there is no heap: the C library's sbrk finds no room and malloc returns
 * null (the image's size report also refuses an image that links malloc).
 *
 * The firmware's image provides the vector table g_pfnVectors (section .isr_vector) and its stack
 * g_pui32Stack (section .stack). Programs linked with the C library's own start-up (the target
 * tests) get its vector table (.text/.data.init.enter) at address 0 and a stack of the same size.
 */

ENTRY(ResetISR)

MEMORY
{
    flash (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    ram (rwx)  : ORIGIN = 0x20000000, LENGTH = 32K
}

STACK_SIZE = 4096;

SECTIONS
{
    .isr_vector : {
        KEEP(*(.isr_vector))
        KEEP(*(.text.init.enter))
        KEEP(*(.data.init.enter))
        KEEP(*(SORT_BY_NAME(.init) SORT_BY_NAME(.init.*)))
    } > flash

    .text : {
        *(.text.unlikely .text.unlikely.*)
        *(.text.startup .text.startup.*)
        *(.text .text.*)
        *(.gnu.linkonce.t.*)
        KEEP(*(.fini .fini.*))
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        __text_end = .;

        *(.rodata .rodata.*)
        *(.gnu.linkonce.r.*)
        *(.data.rel.ro .data.rel.ro.*)
        *(.got .got.*)
        /* Frame tables of the C run-time's own objects (the firmware has no exceptions). */
        *(.eh_frame .eh_frame.*)

        . = ALIGN(8);
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);

        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
        KEEP(*(.init_array .ctors))
        PROVIDE_HIDDEN(__init_array_end = .);

        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
        KEEP(*(.fini_array .dtors))
        PROVIDE_HIDDEN(__fini_array_end = .);
        . = ALIGN(8);
    } > flash

    .stack (NOLOAD) : ALIGN(8) {
        __stack_bottom = .;
        KEEP(*(.stack .stack.*))
        . = MAX(., __stack_bottom + STACK_SIZE);
        . = ALIGN(8);
        __stack = .;
    } > ram

    .data : ALIGN(8) {
        __data_start = .;
        *(.data .data.*)
        *(.gnu.linkonce.d.*)
        . = ALIGN(8);
    } > ram AT > flash
    __data_source = LOADADDR(.data);

    /* Initial values of thread-local data (errno and friends in the C library): copied with
       .data, as one block. */
    .tdata : ALIGN(8) {
        *(.tdata .tdata.* .gnu.linkonce.td.*)
        . = ALIGN(8);
        __data_end = .;
    } > ram AT > flash
    __tls_base = ADDR(.tdata);
    __tdata_source = LOADADDR(.tdata);
    __tdata_size = SIZEOF(.tdata);
    __data_size = __data_end - __data_start;
    __data_source_end = LOADADDR(.tdata) + SIZEOF(.tdata);
    __data_source_size = __data_source_end - __data_source;

    .tbss (NOLOAD) : ALIGN(8) {
        __bss_start = .;
        *(.tbss .tbss.* .gnu.linkonce.tb.*)
        *(.tcommon)
        __tls_end = .;
    } > ram
    __tbss_size = SIZEOF(.tbss);
    __tls_size = __tls_end - __tls_base;
    __tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss));
    __arm32_tls_tcb_offset = MAX(8, __tls_align);

    /* The linker does not advance the location counter over .tbss; make room for it. */
    .tbss_space (NOLOAD) : {
        . = ADDR(.tbss) + SIZEOF(.tbss);
    } > ram

    .bss (NOLOAD) : ALIGN(8) {
        *(.bss .bss.*)
        *(.gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > ram
    __bss_size = __bss_end - __bss_start;
    __end = __bss_end;
    _end = __bss_end;
    end = __bss_end;

    /* No heap: the C library's sbrk sees an empty one. */
    __heap_start = __bss_end;
    __heap_end = __bss_end;

    __ram_end = ORIGIN(ram) + LENGTH(ram);

    /DISCARD/ : {
        *(.note .note.*)
        /* No exceptions: the unwind tables are of no use. */
        *(.ARM.extab* .gnu.linkonce.armextab.*)
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    }

    .comment 0 : { *(.comment) }
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_str_offsets 0 : { *(.debug_str_offsets) }
}

ASSERT(__data_size == __data_source_size, "initial values of .data/.tdata do not match their RAM size")
ASSERT(ADDR(.isr_vector) == 0, "the vector table must be at address 0")
