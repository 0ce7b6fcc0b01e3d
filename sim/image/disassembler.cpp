#include "disassembler.h"

#include <cstdio>

#include <capstone/capstone.h>

namespace sim {

namespace {

// One Capstone handle for the program's life: opening it costs more than a disassembly.
class Capstone {
public:
    Capstone()
    {
        ok_ = cs_open(CS_ARCH_MIPS, static_cast<cs_mode>(CS_MODE_MIPS32 | CS_MODE_LITTLE_ENDIAN),
                      &handle_) == CS_ERR_OK;
    }
    ~Capstone()
    {
        if (ok_) {
            cs_close(&handle_);
        }
    }
    Capstone(const Capstone &) = delete;
    Capstone &operator=(const Capstone &) = delete;

    std::string text(std::uint32_t word, std::uint32_t address) const
    {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                       static_cast<std::uint8_t>(word >> 16),
                                       static_cast<std::uint8_t>(word >> 24)};
        cs_insn *insn = nullptr;
        const std::size_t n = ok_ ? cs_disasm(handle_, bytes, sizeof bytes, address, 1, &insn) : 0;
        if (n == 0) {
            char text[48];
            std::snprintf(text, sizeof text, ".word 0x%08x (not an instruction)", word);
            return text;
        }
        std::string out = insn[0].mnemonic;
        if (insn[0].op_str[0] != '\0') {
            out += std::string(" ") + insn[0].op_str;
        }
        cs_free(insn, n);
        return out;
    }

private:
    csh handle_ = 0;
    bool ok_ = false;
};

} // namespace

std::string disassemble(std::uint32_t word, std::uint32_t address)
{
    static const Capstone capstone;
    return capstone.text(word, address);
}

} // namespace sim
