/*
 * The OLED display on I2C1: the polled master link, the SSD1306 driver and text.
 *
 * I2C1 is set up and switched on by the board bring-up; this module only starts bus events and
 * waits for the hardware to finish each one. Every wait is bounded by 65535 polls of the flag it
 * waits on, so a missing display or a stuck bus costs time but never stops the instrument;
 * nothing is reported and the transaction goes on with its next step.
 *
 * The controller's RAM is the only copy of the screen. Text is drawn in 8-column cells, one
 * transaction per cell and page, with the pointer placed in page addressing mode.
 */
#include "oled.h"

#include "target.h"
#include "timer.h"

#include "font8x8.h"
#include "font8x16.h"

#define OLED_WRITE_ADDRESS 0x78 /* 0x3C, shifted left, write */
#define CONTROL_COMMANDS 0x00   /* Co = 0, D/C# = 0: commands up to the STOP */
#define CONTROL_DATA 0x40       /* Co = 0, D/C# = 1: display data up to the STOP */
#define POLL_LIMIT 65535
#define WINDOW_BYTES 512        /* 128 columns x pages 0..3 */
#define FIRST_GLYPH 0x20

/* The poll counter of every wait. Main line only. */
static unsigned short tw;

int font_size;

static const unsigned char init_sequence[] = {
    0xAE,       /* display off while configuring */
    0xA8, 0x3F, /* multiplex ratio: 64 lines */
    0xC0,       /* COM scan: COM0 to COM63 */
    0xDA, 0x02, /* COM pins: sequential, no left/right remap */
    0x8D, 0x14, /* charge pump on */
    0x81, 0xFF, /* contrast: maximum */
    0xAF,       /* display on */
};

static const unsigned char clear_window[] = {
    0x20, 0x00,       /* horizontal addressing */
    0x21, 0x00, 0x7F, /* columns 0..127 */
    0x22, 0x00, 0x03, /* pages 0..3 */
};

/* ---- I2C1 master ---- */

void i2cOpenStart(void)
{
    I2C1CONbits.SEN = 1;
    tw = POLL_LIMIT;
    while (I2C1CONbits.SEN) {
        if (--tw == 0) {
            break;
        }
    }
}

void i2cStopClose(void)
{
    I2C1CONbits.PEN = 1;
    tw = POLL_LIMIT;
    while (I2C1CONbits.PEN) {
        if (--tw == 0) {
            break;
        }
    }
}

int i2cSend(char data)
{
    I2C1TRN = (unsigned char)data;
    if (I2C1STATbits.IWCOL) {
        return -2;
    }
    tw = POLL_LIMIT;
    while (I2C1STATbits.TRSTAT) {
        if (--tw == 0) {
            break;
        }
    }
    if (I2C1STATbits.ACKSTAT) {
        return -1;
    }
    return 0;
}

char i2cRec(void)
{
    I2C1CONbits.RCEN = 1;
    tw = POLL_LIMIT;
    while (I2C1CONbits.RCEN || !I2C1STATbits.RBF) {
        if (--tw == 0) {
            break;
        }
    }
    I2C1STATbits.I2COV = 0;
    return (char)(I2C1RCV & 0xFF);
}

static void acknowledge(unsigned int level)
{
    I2C1CONbits.ACKDT = level; /* in place before the sequence starts */
    I2C1CONbits.ACKEN = 1;
    tw = POLL_LIMIT;
    while (I2C1CONbits.ACKEN) {
        if (--tw == 0) {
            break;
        }
    }
}

void i2cAckSend(void) { acknowledge(0); }
void i2cNAckSend(void) { acknowledge(1); }

/* ---- SSD1306 ---- */

static void oled_write(unsigned char control, const char *bytes, int len)
{
    i2cOpenStart();
    i2cSend((char)OLED_WRITE_ADDRESS);
    i2cSend((char)control);
    for (int i = 0; i < len; i++) {
        i2cSend(bytes[i]);
    }
    i2cStopClose();
}

void oled_write_cmd(const char *cmd, int len) { oled_write(CONTROL_COMMANDS, cmd, len); }
void oled_write_data(const char *data, int len) { oled_write(CONTROL_DATA, data, len); }

void oled_init(void)
{
    font_size = 8;
    delay_ms(100); /* the display's own power-up */
    oled_write_cmd((const char *)init_sequence, sizeof init_sequence);
    oled_clear();
    rotate_font8x8();
    rotate_font8x16();
}

void oled_clear(void)
{
    oled_write_cmd((const char *)clear_window, sizeof clear_window);

    /* All 512 bytes in one transaction; horizontal addressing walks them over pages 0..3. */
    i2cOpenStart();
    i2cSend((char)OLED_WRITE_ADDRESS);
    i2cSend((char)CONTROL_DATA);
    for (int i = 0; i < WINDOW_BYTES; i++) {
        i2cSend(0x00);
    }
    i2cStopClose();

    oled_locate(0, 0);
}

void oled_locate(int col, int row)
{
    char cmd[5];
    int x = col * font_size;

    cmd[0] = 0x20;                     /* addressing mode: */
    cmd[1] = 0x02;                     /*   page addressing */
    cmd[2] = (char)(0xB0 + row);       /* page */
    cmd[3] = (char)(0x00 + (x & 0x0F)); /* column, low nibble */
    cmd[4] = (char)(0x10 + (x >> 4));   /* column, high nibble */
    oled_write_cmd(cmd, 5);
}

/* ---- Fonts and text ---- */

/* Turns an 8 x 8 block from rows (bit 7 leftmost) into columns (bit 0 topmost), in place. */
static void rotate_block(unsigned char *block)
{
    unsigned char rows[8];

    for (int r = 0; r < 8; r++) {
        rows[r] = block[r];
    }
    for (int col = 0; col < 8; col++) {
        unsigned char mask = (unsigned char)(1u << col);
        unsigned char column = 0;
        for (int r = 0; r < 8; r++) {
            if (rows[r] & mask) {
                column |= (unsigned char)(1u << r);
            }
        }
        block[7 - col] = column;
    }
}

void rotate_font8x8(void)
{
    for (int g = 0; g < 96; g++) {
        rotate_block(font8x8[g]);
    }
}

void rotate_font8x16(void)
{
    for (int g = 0; g < 96; g++) {
        rotate_block(&font8x16[g][0]);
    }
    for (int g = 0; g < 96; g++) {
        rotate_block(&font8x16[g][8]);
    }
}

/* One page of a line in the 8x16 font: `half` 0 for the upper halves, 8 for the lower. */
static void put_tall_half(const char *str, int half)
{
    char cell[8];

    for (const char *p = str; *p != '\0'; p++) {
        signed char c = (signed char)*p; /* so 0x80..0xFF fall below 0x20 too */
        for (int i = 0; i < font_size; i++) {
            cell[i] = c < FIRST_GLYPH ? 0 : (char)font8x16[c - FIRST_GLYPH][half + i];
        }
        oled_write_data(cell, font_size);
    }
}

void oled_putstr2(int col, int row, const char *str)
{
    oled_locate(col, row);
    put_tall_half(str, 0);
    oled_locate(col, row + 1);
    put_tall_half(str, 8);
}

static void put_small_cell(int c)
{
    char cell[8];

    for (int i = 0; i < font_size; i++) {
        cell[i] = c < FIRST_GLYPH || c > 0x7F ? 0 : (char)font8x8[c - FIRST_GLYPH][i];
    }
    oled_write_data(cell, font_size);
}

void oled_putstr(const char *str)
{
    for (const char *p = str; *p != '\0'; p++) {
        put_small_cell((signed char)*p);
    }
}

void oled_putch(int c) { put_small_cell(c); }
