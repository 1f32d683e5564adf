/* Section layout shared by the STM32F0 images. The chip's script defines the FLASH and
 * RAM regions and _Min_Stack_Size, then includes this file.
 *
 * Flash: vector table first (the core fetches the initial stack pointer and the reset
 * address from the start of flash, which is aliased at 0 after reset), then code,
 * constants, the static-initialiser list and the load image of .data.
 * RAM: .data (with the code placed in SRAM), then .bss; the stack takes everything above the end of .bss and grows
 * down from the top of RAM. There is no heap.
 *
 * Symbols the start-up code and the memory map use:
 *   _estack                         top of RAM, the initial stack pointer
 *   _sidata                         load address of .data in flash
 *   _sdata, _edata                  .data in RAM
 *   _sbss, _ebss                    .bss in RAM
 *   __init_array_start/_end         static initialisers, run before main
 *   __flash_start, __flash_end      the device's flash
 *   __ram_start, __ram_end          the device's SRAM (__ram_end == _estack)
 *   __stack_limit                   lowest address the stack may reach (== _ebss)
 */

ENTRY(Reset_Handler)

__flash_start = ORIGIN(FLASH);
__flash_end = ORIGIN(FLASH) + LENGTH(FLASH);
__ram_start = ORIGIN(RAM);
__ram_end = ORIGIN(RAM) + LENGTH(RAM);
_estack = __ram_end;

SECTIONS
{
    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        . = ALIGN(4);
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > FLASH

    /* Unwind tables: nothing here throws, but libgcc's helpers still carry entries. */
    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .preinit_array :
    {
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    /* Nothing is ever destroyed: the image never leaves main. */
    /DISCARD/ : { *(.fini_array .fini_array.* .fini .init) }

    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        /* Code that runs from SRAM (QUARN_RAM_CODE): copied from flash with the data. */
        *(.ramfunc .ramfunc.*)
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT> FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
        . = ALIGN(8);
        _ebss = .;
    } > RAM
    __stack_limit = _ebss;

    /* Keep the debugger's view of the image. */
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}

ASSERT(LOADADDR(.data) + SIZEOF(.data) <= __flash_end, "the image does not fit into flash")
ASSERT(_estack - _ebss >= _Min_Stack_Size,
       "static data leaves less RAM than _Min_Stack_Size for the stack")
ASSERT(_estack % 8 == 0, "the initial stack pointer must be 8-byte aligned")
