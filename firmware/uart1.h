/*
 * The console on UART1 (115200 baud, 8N1): interrupt-driven, with a 128-byte receive ring and a
 * 128-byte transmit ring, plus decimal and hexadecimal number output.
 */
#ifndef UART1_H
#define UART1_H

void UART1Init(void);

void UART1PutChar(char ch);
void UART1PrintString(const char *str);
void UART1PutData(const unsigned char *data, int len);

char UART1GetChar(void);
char *UART1GetString(char *buf, int size);
void UART1GetData(unsigned char *buf, int len);
char UART1IsPressed(void);
void UART1RxBufClr(void);

void UART1ClrError(void);
char UART1GetBaudError(void);

void UART1PutDec(unsigned char dec);
void UART1PutHex(int toPrint);
void UART1PutHexWord(unsigned int toPrint);
void UART1PutHexDWord(unsigned long toPrint);
char UART1Char2Hex(char ch);
char UART1Hex2Char(char hex);

#endif
