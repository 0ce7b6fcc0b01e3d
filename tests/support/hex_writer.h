// Writing Intel HEX for tests, as a programmer's tool writes it: records of up to 16 bytes with
// their checksums, an extended linear address record wherever the upper half changes, and the
// end-of-file record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test {

// One record: length, address, type, data and checksum.
inline std::string hex_record(unsigned type, unsigned address, const std::vector<std::uint8_t> &data)
{
    std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
    raw.insert(raw.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : raw) {
        sum += b;
    }
    raw.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    for (std::uint8_t b : raw) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

inline std::string hex_upper(unsigned address)
{
    return hex_record(4, 0, {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)});
}

inline std::string hex_data(unsigned address, const std::vector<std::uint8_t> &bytes)
{
    return hex_record(0, address & 0xFFFF, bytes);
}

inline const std::string kHexEnd = hex_record(1, 0, {});

struct HexBlock {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

// A whole file holding `blocks` at their physical addresses.
inline std::string hex_file(const std::vector<HexBlock> &blocks)
{
    std::string text;
    long upper = -1;
    for (const HexBlock &b : blocks) {
        for (std::size_t i = 0; i < b.bytes.size(); i += 16) {
            const std::uint32_t at = b.address + static_cast<std::uint32_t>(i);
            if (static_cast<long>(at >> 16) != upper) {
                upper = at >> 16;
                text += hex_upper(at);
            }
            const std::size_t n = std::min<std::size_t>(16, b.bytes.size() - i);
            text += hex_data(at, {b.bytes.begin() + static_cast<long>(i), b.bytes.begin() + static_cast<long>(i + n)});
        }
    }
    return text + kHexEnd;
}

// Little-endian words as bytes.
inline std::vector<std::uint8_t> words(const std::vector<std::uint32_t> &w)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : w) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    return bytes;
}

} // namespace test
