/*
 * UART1 console driver.
 *
 * Both rings hold at most 127 bytes: one slot stays free so that full and empty differ. Each
 * ring has one producer and one consumer: the handler writes the receive ring and reads the
 * transmit ring, the main line the other way round. The main line keeps the handler's section
 * out while it moves an index by clearing that section's enable bit (U1RXIE or U1TXIE) and sets
 * it again afterwards, so the handler never sees an index halfway through an update. Every
 * index store is already masked, so no side ever reads 128.
 *
 * Flags and enables change through IFS1CLR, IEC1SET and IEC1CLR one bit at a time: a flag that
 * the hardware or another handler sets in the same word meanwhile is never rewritten.
 */
#include "uart1.h"

#include "target.h"

#define RING_SIZE 128
#define RING_MASK 0x7F
#define RING_FULL (RING_SIZE - 1)

#define U1E_BIT (1u << 7)  /* U1EIF / U1EIE in IFS1 / IEC1 */
#define U1RX_BIT (1u << 8) /* U1RXIF / U1RXIE */
#define U1TX_BIT (1u << 9) /* U1TXIF / U1TXIE */
#define OERR_BIT (1u << 1) /* U1STA.OERR */

static shared<char> RxBuf[RING_SIZE];
static shared<char> TxBuf[RING_SIZE];
static shared<int> RxWrtPtr;
static shared<int> RxRdPtr;
static shared<int> TxWrtPtr;
static shared<int> TxRdPtr;

static const unsigned char CharacterArray[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
static_assert(sizeof CharacterArray == 16, "digit table without a terminating NUL");

static int ring_fill(int wrt, int rd)
{
    int fill = wrt - rd;
    if (fill < 0) {
        fill += RING_SIZE;
    }
    return fill;
}

void UART1Init(void)
{
    U1BRG = 86;                /* 40 MHz / (4 x 87) = 114942.5 baud */
    U1MODE = 0;                /* off, 8N1, TX/RX pins only, idle high */
    U1MODEbits.BRGH = 1;
    U1STA = 0;
    U1MODEbits.ON = 1;
    U1STAbits.UTXISEL = 0;     /* TX interrupt while the FIFO has a free place */
    U1STAbits.URXISEL = 0;     /* RX interrupt while the FIFO holds a character */
    U1STAbits.UTXEN = 1;
    U1STAbits.URXEN = 1;

    IFS1CLR = U1RX_BIT;
    IFS1CLR = U1TX_BIT;
    IFS1CLR = U1E_BIT;

    RxWrtPtr = 0;
    RxRdPtr = 0;
    TxWrtPtr = 0;
    TxRdPtr = 0;

    IPC8bits.U1IP = 3;
    IEC1SET = U1RX_BIT;
    IEC1SET = U1E_BIT;          /* U1TXIE waits for the first queued byte */
}

INTERRUPT_HANDLER(_U1Interrupt)
{
    /* Error: an overrun stalls the receiver until OERR is cleared. Framing and parity status
     * are not examined. */
    if (IFS1bits.U1EIF) {
        IFS1CLR = U1E_BIT;
        if (U1STAbits.OERR) {
            U1STACLR = OERR_BIT;
        }
    }

    /* Receive: one byte per entry; the newest byte is dropped while the ring is full. */
    if (IEC1bits.U1RXIE && IFS1bits.U1RXIF) {
        if (U1STAbits.URXDA) {
            char ch = (char)U1RXREG;
            int wrt = RxWrtPtr;
            if (ring_fill(wrt, RxRdPtr) < RING_FULL) {
                RxBuf[wrt] = ch;
                RxWrtPtr = (wrt + 1) & RING_MASK;
            }
        }
        if (!U1STAbits.URXDA) {
            IFS1CLR = U1RX_BIT; /* left set otherwise, so the next byte comes in at once */
        }
    }

    /* Transmit: one byte per entry, while the FIFO has room the flag comes back by itself. */
    if (IEC1bits.U1TXIE && IFS1bits.U1TXIF) {
        while (U1STAbits.UTXBF) {
        }
        IFS1CLR = U1TX_BIT;
        int rd = TxRdPtr;
        if (rd == TxWrtPtr) {
            IEC1CLR = U1TX_BIT; /* ring empty: idle until the next byte is queued */
        } else {
            U1TXREG = (unsigned char)TxBuf[rd];
            TxRdPtr = (rd + 1) & RING_MASK;
        }
    }
}

void UART1PutChar(char ch)
{
    while (ring_fill(TxWrtPtr, TxRdPtr) == RING_FULL) {
    }
    int wrt = TxWrtPtr;
    TxBuf[wrt] = ch;
    IEC1CLR = U1TX_BIT;
    TxWrtPtr = (wrt + 1) & RING_MASK;
    IEC1SET = U1TX_BIT; /* the FIFO has room, so U1TXIF is up and the handler takes it */
}

void UART1PrintString(const char *str)
{
    while (*str != '\0') {
        UART1PutChar(*str++);
    }
}

void UART1PutData(const unsigned char *data, int len)
{
    for (int i = 0; i < len; i++) {
        UART1PutChar((char)data[i]);
    }
}

char UART1GetChar(void)
{
    while (RxRdPtr == RxWrtPtr) {
    }
    int rd = RxRdPtr;
    char ch = RxBuf[rd];
    IEC1CLR = U1RX_BIT;
    RxRdPtr = (rd + 1) & RING_MASK;
    IEC1SET = U1RX_BIT;
    return ch;
}

/* An echoed line: CR ends it (echoed as CR LF, not stored); a full buffer ends it without a
 * line end. No editing: every other byte is stored and echoed as it comes. */
char *UART1GetString(char *buf, int size)
{
    if (size < 1) {
        return buf; /* no room even for the NUL */
    }
    int len = 0;
    while (len < size - 1) {
        char ch = UART1GetChar();
        UART1PutChar(ch);
        if (ch == '\r') {
            UART1PutChar('\n');
            buf[len] = '\0';
            return buf;
        }
        buf[len] = ch;
        len++;
    }
    buf[len] = '\0';
    return buf;
}

void UART1GetData(unsigned char *buf, int len)
{
    for (int i = 0; i < len; i++) {
        buf[i] = (unsigned char)UART1GetChar();
    }
}

char UART1IsPressed(void)
{
    return RxRdPtr != RxWrtPtr ? 1 : 0;
}

/* Bytes still in the hardware FIFO arrive after the clear. */
void UART1RxBufClr(void)
{
    IEC1CLR = U1RX_BIT;
    RxWrtPtr = 0;
    RxRdPtr = 0;
    IEC1SET = U1RX_BIT;
}

void UART1ClrError(void)
{
    if (U1STAbits.OERR) {
        U1STACLR = OERR_BIT;
    }
}

char UART1GetBaudError(void)
{
    return 0;
}

/* ---- Number output ---- */

void UART1PutDec(unsigned char dec)
{
    int printed_already = 0;
    unsigned char res = dec;

    if (res >= 100) {
        UART1PutChar((char)('0' + res / 100));
        printed_already = 1;
    }
    res = res % 100;
    if (res >= 10 || printed_already) {
        UART1PutChar((char)('0' + res / 10));
    }
    res = res % 10;
    UART1PutChar((char)('0' + res));
}

void UART1PutHex(int toPrint)
{
    UART1PutChar((char)CharacterArray[(toPrint >> 4) & 0x0F]);
    UART1PutChar((char)CharacterArray[toPrint & 0x0F]);
}

void UART1PutHexWord(unsigned int toPrint)
{
    for (int shift = 12; shift >= 0; shift -= 4) {
        UART1PutChar((char)CharacterArray[(toPrint >> shift) & 0x0F]);
    }
}

void UART1PutHexDWord(unsigned long toPrint)
{
    for (int shift = 28; shift >= 0; shift -= 4) {
        UART1PutChar((char)CharacterArray[(toPrint >> shift) & 0x0F]);
    }
}

/* Ranges are tested from the top down on the signed value, so bytes 0x80..0xFF fall below '0'. */
char UART1Char2Hex(char ch)
{
    signed char c = (signed char)ch;

    if (c >= 'g') {
        return 0;
    }
    if (c >= 'a') {
        return (char)(c - 0x57);
    }
    if (c >= 'G') {
        return 0;
    }
    if (c >= 'A') {
        return (char)(c - 0x37);
    }
    if (c >= ':') {
        return 0;
    }
    if (c >= '0') {
        return (char)(c - 0x30);
    }
    return 0;
}

char UART1Hex2Char(char hex)
{
    int value = hex & 0x0F;
    return (char)(value < 10 ? '0' + value : value + 0x37);
}
