/*
 * Reset code of the image: the chip starts here, at 0xBFC00000 in boot flash, after any reset,
 * with Status.BEV and Status.ERL set and interrupts off. It prepares what the firmware takes for
 * granted before main and calls main; main keeps interrupts off until io_initialize has chosen
 * multi-vector mode (INTCON.MVEC) and set its sources up.
 */

/* CP0 registers and the bits touched here */
#define CP0_STATUS      $12, 0
#define CP0_INTCTL      $12, 1
#define CP0_CAUSE       $13, 0
#define CP0_EBASE       $15, 1

#define STATUS_IE       (1 << 0)
#define STATUS_EXL      (1 << 1)
#define STATUS_ERL      (1 << 2)
#define STATUS_UM       (1 << 4)
#define STATUS_IPL      (0x3F << 10)
#define STATUS_BEV      (1 << 22)
#define INTCTL_VS_32    (1 << 5)        /* vector spacing 32 bytes */
#define CAUSE_IV        (1 << 23)       /* interrupts use their own vectors, not the general one */

    .section .reset, "ax", @progbits
    .set    reorder
    .globl  _reset
    .ent    _reset
_reset:
    /* Stack at the top of RAM; gp where small data would be. */
    la      $sp, _stack_top
    la      $gp, _gp

    /* Initialised data (the font tables among them) from their image in flash. */
    la      $t0, _data_image
    la      $t1, _data_start
    la      $t2, _data_end
1:  beq     $t1, $t2, 2f
    lw      $t3, 0($t0)
    sw      $t3, 0($t1)
    addiu   $t0, $t0, 4
    addiu   $t1, $t1, 4
    b       1b
2:
    /* Zero-initialised data. */
    la      $t1, _bss_start
    la      $t2, _bss_end
3:  beq     $t1, $t2, 4f
    sw      $zero, 0($t1)
    addiu   $t1, $t1, 4
    b       3b
4:
    /* Exception base at the start of program flash. It may only be written while BEV is set. */
    la      $t0, _ebase
    mtc0    $t0, CP0_EBASE
    ehb

    /* Interrupt vectors 32 bytes apart, and interrupts through them. */
    li      $t0, INTCTL_VS_32
    mtc0    $t0, CP0_INTCTL
    li      $t0, CAUSE_IV
    mtc0    $t0, CP0_CAUSE
    ehb

    /* Normal exception vectors (BEV = 0), out of the reset and exception levels, kernel mode,
     * CPU priority 0, interrupts still disabled (IE = 0). */
    mfc0    $t0, CP0_STATUS
    li      $t1, ~(STATUS_BEV | STATUS_IPL | STATUS_UM | STATUS_ERL | STATUS_EXL | STATUS_IE)
    and     $t0, $t0, $t1
    mtc0    $t0, CP0_STATUS
    ehb

    la      $t0, main
    jalr    $t0

    /* main does not return; should it, start over. */
    la      $t0, _DefaultInterrupt
    jr      $t0
    .end    _reset
