/*
 * Linker script of the PIC32MX220F032B image.
 *
 *   Region          Physical (load)          Runs at                   Size     Holds
 *   -------------   ----------------------   -----------------------   ------   --------------------------------
 *   boot flash      0x1FC00000 - 0x1FC001FF  0xBFC00000 KSEG1          512 B    reset vector, startup code
 *                   0x1FC00200 - 0x1FC0048F  0xBFC00200 KSEG1          656 B    bootstrap exception vectors (BEV=1)
 *                   0x1FC00490 - 0x1FC00BEF  -                         1888 B   free (room for a debug executive)
 *                   0x1FC00BF0 - 0x1FC00BFF  0xBFC00BF0 KSEG1          16 B     configuration words DEVCFG3..DEVCFG0
 *   program flash   0x1D000000 - 0x1D00077F  0x9D000000 KSEG0 (EBase)  1920 B   exception and interrupt vectors
 *                   0x1D000780 - 0x1D007FFF  0x9D000780 KSEG0          30592 B  code, constants, initial data image
 *   RAM             0x00000000 - 0x00001FFF  0x80000000 KSEG0          8 KB     .data, .bss, stack at the top
 *
 * KSEG0 = physical + 0x80000000, KSEG1 = physical + 0xA0000000; the chip has no cache, so the
 * two are the same memory. Every section states its run address (VMA) in a region below and its
 * physical load address (LMA) explicitly with AT(), the address a device programmer writes it to.
 * Each fixed-address piece has a region of its own, so that an overflow fails the link instead of
 * moving something. Sections nobody names are an error (--orphan-handling=error).
 */

OUTPUT_ARCH(mips)
ENTRY(_reset)

/* The least room left for the stack above .bss; the link fails if RAM cannot give it. The
 * deepest path is a formatted message (snprintf and the library calls under it take about
 * 650 bytes) below main's own calls, with the four interrupt priority levels nested on top,
 * each handler saving what it uses on the same stack: about 1.1 KB, and some to spare. */
_stack_reserve = 1536;

MEMORY
{
    boot_reset   (rx) : ORIGIN = 0xBFC00000, LENGTH = 0x200
    boot_vectors (rx) : ORIGIN = 0xBFC00200, LENGTH = 0x290
    config_words (r)  : ORIGIN = 0xBFC00BF0, LENGTH = 0x10
    vectors      (rx) : ORIGIN = 0x9D000000, LENGTH = 0x780
    program      (rx) : ORIGIN = 0x9D000780, LENGTH = 0x8000 - 0x780
    ram          (rw) : ORIGIN = 0x80000000, LENGTH = 0x2000
}

/* Physical address of a KSEG0 or KSEG1 address. */
_physical_mask = 0x1FFFFFFF;

SECTIONS
{
    .reset : AT(ADDR(.reset) & _physical_mask)
    {
        KEEP(*(.reset))
    } > boot_reset

    .bootstrap_vectors : AT(ADDR(.bootstrap_vectors) & _physical_mask)
    {
        KEEP(*(.bootstrap_vectors))
    } > boot_vectors

    .devcfg : AT(ADDR(.devcfg) & _physical_mask)
    {
        KEEP(*(.devcfg))
    } > config_words

    .vectors : AT(ADDR(.vectors) & _physical_mask)
    {
        _ebase = .;
        KEEP(*(.vectors))
    } > vectors

    .text : AT(ADDR(.text) & _physical_mask)
    {
        *(.text .text.*)
    } > program

    .rodata : AT(ADDR(.rodata) & _physical_mask)
    {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > program

    /* Constructors would never run: startup goes straight to main. Collected here only so that
     * the assertion below can name them. */
    .init_array : AT(ADDR(.init_array) & _physical_mask)
    {
        *(.preinit_array .init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.*)
    } > program

    _program_end = .;

    /* Initialised data run in RAM; their initial image follows the constants in flash and the
     * startup code copies it over, a word at a time. */
    .data : AT(_program_end & _physical_mask)
    {
        _data_start = .;
        *(.data .data.*)
        *(.sdata .sdata.*)
        . = ALIGN(4);
        _data_end = .;
    } > ram
    _data_image = LOADADDR(.data) | 0x80000000;
    _data_image_end = LOADADDR(.data) + SIZEOF(.data);

    /* Everything is built without small data (-G0); gp points where small data would be, so
     * that code using it would still find it. */
    _gp = _data_start + 0x7FF0;

    .bss (NOLOAD) :
    {
        _bss_start = .;
        *(.sbss .sbss.* .scommon)
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > ram

    _stack_top = ORIGIN(ram) + LENGTH(ram);

    /* Build notes and ABI records of the objects, nothing to load on the chip; and the table
     * the linker prepares for a dynamic loader's relocations, of which a static image has none
     * (it holds blank entries only). */
    /DISCARD/ :
    {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug.*) *(.gnu.attributes)
        *(.eh_frame) *(.eh_frame_hdr) *(.note.*) *(.comment)
        *(.rel.dyn)
    }

    /* Debug information, in the ELF only. */
    .debug_info      0 : { *(.debug_info) }
    .debug_abbrev    0 : { *(.debug_abbrev) }
    .debug_line      0 : { *(.debug_line) }
    .debug_line_str  0 : { *(.debug_line_str) }
    .debug_str       0 : { *(.debug_str) }
    .debug_aranges   0 : { *(.debug_aranges) }
    .debug_ranges    0 : { *(.debug_ranges) }
    .debug_rnglists  0 : { *(.debug_rnglists) }
    .debug_loc       0 : { *(.debug_loc) }
    .debug_loclists  0 : { *(.debug_loclists) }
    .debug_frame     0 : { *(.debug_frame) }
}

ASSERT(_ebase == 0x9D000000 && SIZEOF(.vectors) == 0x780,
       "the vector table must fill EBase + 0 .. EBase + 0x77F at the start of program flash")
ASSERT(ADDR(.bootstrap_vectors) == 0xBFC00200, "bootstrap vectors must start at 0xBFC00200")
ASSERT(SIZEOF(.devcfg) == 16, "the four configuration words must fill 0xBFC00BF0 .. 0xBFC00BFF")
ASSERT(SIZEOF(.init_array) == 0, "a static constructor or destructor: nothing runs before main")
ASSERT(_data_image_end <= 0x1D008000, "program flash overflow: the initial data image does not fit")
ASSERT(_bss_end + _stack_reserve <= _stack_top, "RAM overflow: no room left for the stack")
