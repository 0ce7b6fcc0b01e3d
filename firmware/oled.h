/*
 * The OLED display: an SSD1306 controller at 0x3C on I2C1, of which the pages 0..3 (128 x 32
 * pixels) are used, showing text in an 8x16 font (two lines of 16 characters) or an 8x8 font.
 */
#ifndef OLED_H
#define OLED_H

void oled_init(void);
void oled_clear(void);
void oled_locate(int col, int row);
void oled_putstr2(int col, int row, const char *str);
void oled_putstr(const char *str);
void oled_putch(int c);

/*
 * The layers underneath, for this module's own use (the application calls only the functions
 * above). They are declared here so that each layer can be exercised on its own.
 */

/* Width of a character cell in display columns: 0 until oled_init, then 8. */
extern int font_size;

/* Both fonts, 96 glyphs from code 0x20: stored rows until oled_init, display columns after. */
extern unsigned char font8x8[96][8];
extern unsigned char font8x16[96][16];
void rotate_font8x8(void);
void rotate_font8x16(void);

/* One controller transaction each: START, 0x78, control byte 0x00 or 0x40, the bytes, STOP. */
void oled_write_cmd(const char *cmd, int len);
void oled_write_data(const char *data, int len);

/* The polled I2C1 master link. Every wait gives up silently after 65535 polls. */
void i2cOpenStart(void);
void i2cStopClose(void);
int i2cSend(char data); /* 0 acknowledged, -1 not acknowledged, -2 write collision */
char i2cRec(void);
void i2cAckSend(void);
void i2cNAckSend(void);

#endif
