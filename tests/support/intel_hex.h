// A small Intel HEX reader for tests that run the chip image on the core model: data records
// with extended linear (04) and extended segment (02) addresses, one block per record. Malformed
// lines and bad checksums make it fail. (The front end's reader is another matter.)
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory_map.h"

namespace test {

inline bool read_intel_hex(const std::string &path, std::vector<sim::MemoryBlock> &blocks,
                           std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::uint32_t base = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            error = path + ":" + std::to_string(number) + ": not a record";
            return false;
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        std::uint8_t sum = 0;
        for (std::uint8_t b : bytes) {
            sum = static_cast<std::uint8_t>(sum + b);
        }
        const std::size_t count = bytes[0];
        if (sum != 0 || bytes.size() != count + 5) {
            error = path + ":" + std::to_string(number) + ": bad length or checksum";
            return false;
        }
        const std::uint32_t offset = (std::uint32_t(bytes[1]) << 8) | bytes[2];
        const std::uint8_t *data = bytes.data() + 4;
        switch (bytes[3]) {
        case 0x00: blocks.push_back({base + offset, std::vector<std::uint8_t>(data, data + count)}); break;
        case 0x01: return true;
        case 0x02: base = ((std::uint32_t(data[0]) << 8) | data[1]) << 4; break;
        case 0x04: base = ((std::uint32_t(data[0]) << 8) | data[1]) << 16; break;
        default: break;  // start addresses: the core starts at its reset vector
        }
    }
    error = path + ": no end record";
    return false;
}

} // namespace test
