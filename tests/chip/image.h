// Reading the chip image back as a device programmer and a debugger would see it: the Intel HEX
// file byte by byte, and the ELF's sections and symbols through the cross binutils.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace image {

inline const std::string elf_path = std::string(IMAGE_DIR) + "/firmware.elf";
inline const std::string hex_path = std::string(IMAGE_DIR) + "/firmware.hex";

struct CommandResult {
    int status;
    std::string output;  // stdout and stderr together
};

inline CommandResult run(const std::string &command)
{
    CommandResult result{-1, ""};
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    result.status = pclose(pipe);
    return result;
}

inline std::string tool(const char *name) { return std::string(CHIP_TOOL_PREFIX) + name; }

// ---- Intel HEX ----

struct HexRecord {
    unsigned type;
    std::uint32_t address;  // full address for data records (extended linear base applied)
    std::vector<std::uint8_t> data;
};

struct Hex {
    std::vector<HexRecord> records;
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::vector<std::string> errors;  // malformed lines, bad checksums, a missing end record

    std::optional<std::uint32_t> word(std::uint32_t address) const
    {
        std::uint32_t w = 0;
        for (unsigned i = 0; i < 4; i++) {
            auto it = bytes.find(address + i);
            if (it == bytes.end()) {
                return std::nullopt;
            }
            w |= std::uint32_t(it->second) << (8 * i);
        }
        return w;
    }
};

inline Hex read_hex(const std::string &path)
{
    Hex hex;
    std::ifstream in(path);
    if (!in) {
        hex.errors.push_back("cannot open " + path);
        return hex;
    }
    std::uint32_t base = 0;
    bool ended = false;
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // objcopy ends its lines with CR LF
        }
        std::string where = "line " + std::to_string(number) + ": ";
        if (ended) {
            hex.errors.push_back(where + "after the end-of-file record");
        }
        if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) {
            hex.errors.push_back(where + "malformed");
            continue;
        }
        std::vector<std::uint8_t> raw;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            raw.push_back(std::uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        unsigned sum = 0;
        for (std::uint8_t b : raw) {
            sum += b;
        }
        if (raw.size() != raw[0] + 5u || (sum & 0xFF) != 0) {
            hex.errors.push_back(where + "bad length or checksum");
            continue;
        }
        HexRecord r{raw[3], std::uint32_t(raw[1] << 8 | raw[2]),
                    std::vector<std::uint8_t>(raw.begin() + 4, raw.end() - 1)};
        if (r.type == 0x04) {
            base = std::uint32_t(r.data.at(0) << 24 | r.data.at(1) << 16);
        } else if (r.type == 0x00) {
            r.address += base;
            for (size_t i = 0; i < r.data.size(); i++) {
                hex.bytes[r.address + std::uint32_t(i)] = r.data[i];
            }
        } else if (r.type == 0x01) {
            ended = true;
        }
        hex.records.push_back(r);
    }
    if (!ended) {
        hex.errors.push_back("no end-of-file record");
    }
    return hex;
}

// ---- ELF ----

struct Section {
    std::string name;
    std::uint32_t size, vma, lma;
    std::string flags;  // as objdump prints them: CONTENTS, ALLOC, LOAD, READONLY, ...

    bool has(const char *flag) const { return flags.find(flag) != std::string::npos; }
};

inline std::vector<Section> sections()
{
    std::vector<Section> list;
    std::istringstream out(run(tool("objdump") + " -h -w " + elf_path).output);
    std::string line;
    while (std::getline(out, line)) {
        std::istringstream fields(line);
        unsigned index;
        Section s;
        std::string size, vma, lma, offset, align;
        if (!(fields >> index >> s.name >> size >> vma >> lma >> offset >> align)) {
            continue;
        }
        std::getline(fields, s.flags);
        s.size = std::uint32_t(std::stoul(size, nullptr, 16));
        s.vma = std::uint32_t(std::stoul(vma, nullptr, 16));
        s.lma = std::uint32_t(std::stoul(lma, nullptr, 16));
        list.push_back(s);
    }
    return list;
}

struct Symbol {
    std::uint32_t address;
    char type;  // as nm prints it: T strong code, W weak, a absolute, ...
};

inline std::map<std::string, Symbol> symbols()
{
    std::map<std::string, Symbol> table;
    std::istringstream out(run(tool("nm") + " " + elf_path).output);
    std::string line;
    while (std::getline(out, line)) {
        std::istringstream fields(line);
        std::string address, name;
        char type;
        if (fields >> address >> type >> name) {
            table[name] = Symbol{std::uint32_t(std::stoull(address, nullptr, 16)), type};
        }
    }
    return table;
}

inline std::uint32_t entry_point()
{
    std::smatch m;
    std::string out = run(tool("readelf") + " -h " + elf_path).output;
    if (std::regex_search(out, m, std::regex("Entry point address:\\s+0x([0-9a-fA-F]+)"))) {
        return std::uint32_t(std::stoul(m[1], nullptr, 16));
    }
    return 0;
}

inline std::string disassembly(const std::string &function)
{
    return run(tool("objdump") + " -d --disassemble=" + function + " " + elf_path).output;
}

// ---- Vectors ----

// The VECTOR(number, handler) lines of firmware/vectors.def.
inline std::map<unsigned, std::string> vector_bindings()
{
    std::map<unsigned, std::string> bindings;
    std::ifstream in(std::string(SOURCE_DIR) + "/firmware/vectors.def");
    std::string line;
    std::regex vector_line("^\\s*VECTOR\\(\\s*(\\d+)\\s*,\\s*(\\w+)\\s*\\)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, vector_line)) {
            bindings[unsigned(std::stoul(m[1]))] = m[2];
        }
    }
    return bindings;
}

// The handlers the firmware sources declare with INTERRUPT_HANDLER(name).
inline std::set<std::string> declared_handlers()
{
    std::set<std::string> names;
    std::regex declaration("INTERRUPT_HANDLER\\((\\w+)\\)");
    for (const auto &entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/firmware")) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m) {
            names.insert((*m)[1]);
        }
    }
    return names;
}

// Where the jump `j target` at KSEG address `at` goes, or nothing if it is no such jump.
inline std::optional<std::uint32_t> jump_target(std::uint32_t at, std::uint32_t instruction)
{
    if (instruction >> 26 != 0x02) {
        return std::nullopt;
    }
    return ((at + 4) & 0xF0000000u) | ((instruction & 0x03FFFFFFu) << 2);
}

// Where `lui $k0, hi; addiu $k0, $k0, lo; jr $k0` goes, or nothing if it is not that sequence.
inline std::optional<std::uint32_t> jump_through_k0(std::uint32_t lui, std::uint32_t addiu,
                                                    std::uint32_t jr)
{
    const std::uint32_t k0 = 26;
    if (lui >> 16 != (0x0Fu << 10 | k0) || addiu >> 16 != (0x09u << 10 | k0 << 5 | k0) ||
        jr != (k0 << 21 | 0x08u)) {
        return std::nullopt;
    }
    return (lui << 16) + std::uint32_t(std::int32_t(std::int16_t(addiu & 0xFFFF)));
}

} // namespace image
