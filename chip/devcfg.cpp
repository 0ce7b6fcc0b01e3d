/*
 * The configuration words in the image: DEVCFG3 at 0xBFC00BF0 up to DEVCFG0 at 0xBFC00BFC, where
 * the linker script puts the .devcfg section.
 */
#include <cstdint>

#include "devcfg.h"

extern "C" __attribute__((section(".devcfg"), used)) const std::uint32_t devcfg_words[4] = {
    devcfg::DEVCFG3,
    devcfg::DEVCFG2,
    devcfg::DEVCFG1,
    devcfg::DEVCFG0,
};
