/*
 * The chip's configuration words DEVCFG3..DEVCFG0, which the image carries at the end of boot
 * flash: the clock chain (20 MHz crystal, PLL /5 x20 /2, so a 40 MHz system and peripheral
 * clock), the watchdog, the debug port and the pin-control settings.
 *
 * Each word starts from its blank state (every bit one, except the reserved bit 31 of DEVCFG0,
 * which stays zero) and takes the code of each field named here; the bits no field names stay
 * as they are blank: no code or boot-flash protection, the watchdog window at its default.
 *
 * The words and their fields are plain constants, so the chip image places them and a report on
 * the PC can print them from the same definition.
 */
#ifndef DEVCFG_H
#define DEVCFG_H

#include <cstdint>

namespace devcfg {

/* A field of a configuration word and the code written into it. */
struct Field {
    const char *name;
    unsigned lsb;
    unsigned width;
    std::uint32_t code;
};

/* Codes, as the chip encodes them. */
inline constexpr std::uint32_t FVBUSONIO_PORT = 0;  /* VBUSON pin run by the port */
inline constexpr std::uint32_t FUSBIDIO_PORT = 0;   /* USBID pin run by the port */
inline constexpr std::uint32_t IOL1WAY_MANY = 0;    /* pin select may change any number of times */
inline constexpr std::uint32_t PMDL1WAY_MANY = 0;   /* peripheral module disable, likewise */

inline constexpr std::uint32_t FPLLODIV_DIV_2 = 1;
inline constexpr std::uint32_t UPLLEN_OFF = 1;      /* the USB PLL bypassed */
inline constexpr std::uint32_t PLLIDIV_DIV_5 = 4;   /* FPLLIDIV and UPLLIDIV share the table */
inline constexpr std::uint32_t FPLLMUL_MUL_20 = 5;

inline constexpr std::uint32_t FWDTEN_OFF = 0;
inline constexpr std::uint32_t WINDIS_NON_WINDOW = 1;
inline constexpr std::uint32_t WDTPS_1_1 = 0;
inline constexpr std::uint32_t FCKSM_BOTH_OFF = 3;  /* no clock switching, no fail-safe monitor */
inline constexpr std::uint32_t FPBDIV_DIV_1 = 0;
inline constexpr std::uint32_t OSCIOFNC_OFF = 1;    /* no clock output on OSC2 */
inline constexpr std::uint32_t POSCMOD_HS = 2;
inline constexpr std::uint32_t IESO_OFF = 0;
inline constexpr std::uint32_t FSOSCEN_OFF = 0;
inline constexpr std::uint32_t FNOSC_PRIPLL = 3;    /* primary oscillator with PLL */

inline constexpr std::uint32_t ICESEL_PAIR_1 = 3;   /* PGEC1/PGED1 */
inline constexpr std::uint32_t JTAGEN_OFF = 0;
inline constexpr std::uint32_t DEBUG_OFF = 3;

inline constexpr Field DEVCFG3_FIELDS[] = {
    {"FVBUSONIO", 31, 1, FVBUSONIO_PORT},
    {"FUSBIDIO", 30, 1, FUSBIDIO_PORT},
    {"IOL1WAY", 29, 1, IOL1WAY_MANY},
    {"PMDL1WAY", 28, 1, PMDL1WAY_MANY},
    {"USERID", 0, 16, 0xFFFF},
};

inline constexpr Field DEVCFG2_FIELDS[] = {
    {"FPLLODIV", 16, 3, FPLLODIV_DIV_2}, /* 80 MHz out of the PLL, 40 MHz system clock */
    {"UPLLEN", 15, 1, UPLLEN_OFF},
    {"UPLLIDIV", 8, 3, PLLIDIV_DIV_5},
    {"FPLLMUL", 4, 3, FPLLMUL_MUL_20},
    {"FPLLIDIV", 0, 3, PLLIDIV_DIV_5},   /* 4 MHz into the PLL */
};

inline constexpr Field DEVCFG1_FIELDS[] = {
    {"FWDTEN", 23, 1, FWDTEN_OFF},       /* nothing in the firmware services a watchdog */
    {"WINDIS", 22, 1, WINDIS_NON_WINDOW},
    {"WDTPS", 16, 5, WDTPS_1_1},
    {"FCKSM", 14, 2, FCKSM_BOTH_OFF},
    {"FPBDIV", 12, 2, FPBDIV_DIV_1},     /* peripheral clock 40 MHz */
    {"OSCIOFNC", 10, 1, OSCIOFNC_OFF},
    {"POSCMOD", 8, 2, POSCMOD_HS},       /* the 20 MHz crystal */
    {"IESO", 7, 1, IESO_OFF},
    {"FSOSCEN", 5, 1, FSOSCEN_OFF},
    {"FNOSC", 0, 3, FNOSC_PRIPLL},
};

inline constexpr Field DEVCFG0_FIELDS[] = {
    {"ICESEL", 3, 2, ICESEL_PAIR_1},
    {"JTAGEN", 2, 1, JTAGEN_OFF},        /* frees RB5, RB7, RB8 and RB9 for the board */
    {"DEBUG", 0, 2, DEBUG_OFF},
};

constexpr std::uint32_t field_mask(const Field &f)
{
    return (f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1u) << f.lsb;
}

/* The word: blank, with each field's bits replaced by its code. */
template <unsigned N>
constexpr std::uint32_t compose(std::uint32_t blank, const Field (&fields)[N])
{
    std::uint32_t word = blank;
    for (const Field &f : fields) {
        word = (word & ~field_mask(f)) | (f.code << f.lsb);
    }
    return word;
}

/* Every field lies in the bits the chip gives to fields (`field_bits`), no two overlap, and
 * every code fits its field. */
template <unsigned N>
constexpr bool well_formed(const Field (&fields)[N], std::uint32_t field_bits)
{
    std::uint32_t taken = 0;
    for (const Field &f : fields) {
        if (f.width == 0 || f.lsb + f.width > 32 || (field_mask(f) & ~field_bits) != 0 ||
            (field_mask(f) & taken) != 0 || f.code > field_mask(f) >> f.lsb) {
            return false;
        }
        taken |= field_mask(f);
    }
    return true;
}

inline constexpr std::uint32_t DEVCFG3 = compose(0xFFFFFFFFu, DEVCFG3_FIELDS);
inline constexpr std::uint32_t DEVCFG2 = compose(0xFFFFFFFFu, DEVCFG2_FIELDS);
inline constexpr std::uint32_t DEVCFG1 = compose(0xFFFFFFFFu, DEVCFG1_FIELDS);
inline constexpr std::uint32_t DEVCFG0 = compose(0x7FFFFFFFu, DEVCFG0_FIELDS);

/* The bits that hold fields, word by word; every other bit is unimplemented or reserved. */
static_assert(well_formed(DEVCFG3_FIELDS, 0xF000FFFFu), "DEVCFG3 field out of place");
static_assert(well_formed(DEVCFG2_FIELDS, 0x00078777u), "DEVCFG2 field out of place");
static_assert(well_formed(DEVCFG1_FIELDS, 0x03DFF7A7u), "DEVCFG1 field out of place");
static_assert(well_formed(DEVCFG0_FIELDS, 0x1100FC1Fu), "DEVCFG0 field out of place");

/* The words, worked out by hand from the chip's field tables. */
static_assert(DEVCFG3 == 0x0FFFFFFFu, "DEVCFG3");
static_assert(DEVCFG2 == 0xFFF9FCDCu, "DEVCFG2");
static_assert(DEVCFG1 == 0xFF60CE5Bu, "DEVCFG1");
static_assert(DEVCFG0 == 0x7FFFFFFBu, "DEVCFG0");

/* The four words in address order, from DEVCFG3 at 0xBFC00BF0 (KSEG1) to DEVCFG0. */
struct Word {
    const char *name;
    std::uint32_t address;
    std::uint32_t value;
    const Field *fields;
    unsigned field_count;
};

template <unsigned N>
constexpr unsigned count(const Field (&)[N]) { return N; }

inline constexpr Word WORDS[] = {
    {"DEVCFG3", 0xBFC00BF0u, DEVCFG3, DEVCFG3_FIELDS, count(DEVCFG3_FIELDS)},
    {"DEVCFG2", 0xBFC00BF4u, DEVCFG2, DEVCFG2_FIELDS, count(DEVCFG2_FIELDS)},
    {"DEVCFG1", 0xBFC00BF8u, DEVCFG1, DEVCFG1_FIELDS, count(DEVCFG1_FIELDS)},
    {"DEVCFG0", 0xBFC00BFCu, DEVCFG0, DEVCFG0_FIELDS, count(DEVCFG0_FIELDS)},
};

} // namespace devcfg

#endif
