/*
 * Exception and interrupt vectors of the image, and the handler of everything unexpected.
 *
 * With EBase at 0x9D000000, 32-byte spacing and Cause.IV set, interrupt vector n is entered at
 * EBase + 0x200 + n * 32 and the general exception at EBase + 0x180. Each vector that
 * firmware/vectors.def binds jumps to its handler; every other one, the general exception and
 * the bootstrap vectors (used while Status.BEV is set) jump to _DefaultInterrupt, which resets
 * the chip.
 *
 * A handler that the firmware does not define (yet) is a weak alias of _DefaultInterrupt, so
 * that the image links at every stage of the firmware and that vector resets too.
 */

/* Register addresses, from the one register table. */
#define REGISTER(name, address, companions, fields) .equ name, address;
#include "registers.def"
#undef REGISTER

#define SYSKEY_UNLOCK_1 0xAA996655
#define SYSKEY_UNLOCK_2 0x556699AA

/* The chip has 44 interrupt vectors. */
#define VECTOR_COUNT 44

    .set    reorder

/* ---- At EBase ---- */
    .section .vectors, "ax", @progbits

/*
 * A software reset: unlock the system registers, request the reset, and read RSWRST back,
 * which starts it. Interrupts go off first, since nothing may come between the two unlock
 * writes (taken as an exception they are off already; a return from main is not). The entry
 * point sits at EBase + 0, where the core would take a TLB refill; it has none, so the space
 * is free.
 */
    .globl  _DefaultInterrupt
    .ent    _DefaultInterrupt
_DefaultInterrupt:
    di
    ehb
    la      $k0, SYSKEY
    li      $k1, SYSKEY_UNLOCK_1
    sw      $k1, 0($k0)
    li      $k1, SYSKEY_UNLOCK_2
    sw      $k1, 0($k0)
    la      $k0, RSWRST
    li      $k1, 1
    sw      $k1, 8($k0)                 /* RSWRSTSET: SWRST */
    lw      $k1, 0($k0)
1:  b       1b
    .end    _DefaultInterrupt

/* Each handler named in vectors.def: a weak alias of _DefaultInterrupt, which the firmware's
 * own definition replaces, and an assembler macro `vector_jump_<n>` with the jump to it. */
#define VECTOR(number, handler)                 \
    .weak handler;                              \
    .set handler, _DefaultInterrupt;            \
    .set vector_bound_##number, 1;              \
    .macro vector_jump_##number; j handler; .endm;
#include "vectors.def"
#undef VECTOR

    .org    0x180
general_exception:
    j       _DefaultInterrupt

/* Slot n of the interrupt vector table: the jump to its handler, or to _DefaultInterrupt. */
    .macro  vector_slot n
    .org    0x200 + \n * 32
    .ifdef  vector_bound_\n
    vector_jump_\n
    .else
    j       _DefaultInterrupt
    .endif
    .endm

    .altmacro
    .set    slot, 0
    .rept   VECTOR_COUNT
    vector_slot %slot
    .set    slot, slot + 1
    .endr
    .noaltmacro
    .org    0x200 + VECTOR_COUNT * 32

/* ---- Bootstrap vectors in boot flash, from 0xBFC00200 ---- */
    .section .bootstrap_vectors, "ax", @progbits

/* From boot flash (KSEG1) program flash (KSEG0) is out of reach of a j: jump through k0. */
    .macro  reset_from_boot_flash
    la      $k0, _DefaultInterrupt
    jr      $k0
    .endm

    .org    0x000                       /* 0xBFC00200 TLB refill */
    reset_from_boot_flash
    .org    0x100                       /* 0xBFC00300 cache error */
    reset_from_boot_flash
    .org    0x180                       /* 0xBFC00380 general exception */
    reset_from_boot_flash
    .org    0x200                       /* 0xBFC00400 interrupt */
    reset_from_boot_flash
    .org    0x280                       /* 0xBFC00480 debug (EJTAG) */
    reset_from_boot_flash
    .org    0x290
