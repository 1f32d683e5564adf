/* STM32F072RB: 128 KB of flash, 16 KB of SRAM. The link fails when the static data
 * leaves less than 1 KB of RAM for the stack. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

_Min_Stack_Size = 1K;

/* Boot loader and factory data (calibration words, unique ID), read-only. */
__system_memory_start = 0x1FFFC800;
__system_memory_end = 0x1FFFF800;

INCLUDE stm32f0_sections.ld
