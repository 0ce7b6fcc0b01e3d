// Instruction words of the MIPS32 release 2 integer instruction set, decoded once into a form
// the interpreter dispatches on without looking at bit fields again.
//
// Every word decodes to something: what the M4K of this chip would reject comes out as
// Reserved (a Reserved Instruction exception) or CoprocessorUnusable; what the model leaves out
// (MIPS16e through JALX, SDBBP and DERET of the debug mode, the TLB instructions an FMT core does
// not have) comes out as Reserved too, with `unmodelled` set so that a report can tell the two.
#pragma once

#include <cstdint>

namespace sim {

enum class Op : std::uint8_t {
    Undecoded,  // a slot of the decoded-code cache not filled yet
    Nop,        // NOP, SSNOP, EHB, SYNC, SYNCI, PREF, CACHE
    Reserved,
    CoprocessorUnusable,
    // shifts and rotates
    Sll, Srl, Sra, Sllv, Srlv, Srav, Rotr, Rotrv,
    // ALU
    Add, Addu, Sub, Subu, And, Or, Xor, Nor, Slt, Sltu, Movz, Movn,
    Addi, Addiu, Slti, Sltiu, Andi, Ori, Xori, Lui,
    Clz, Clo, Seb, Seh, Wsbh, Ext, Ins,
    // multiply and divide
    Mfhi, Mthi, Mflo, Mtlo, Mult, Multu, Div, Divu, Madd, Maddu, Msub, Msubu, Mul,
    // jumps and branches
    J, Jal, Jr, Jalr,
    Beq, Bne, Blez, Bgtz, Bltz, Bgez, Bltzal, Bgezal,
    Beql, Bnel, Blezl, Bgtzl, Bltzl, Bgezl, Bltzall, Bgezall,
    // traps and system calls
    Syscall, Break, Teq, Tne, Tge, Tgeu, Tlt, Tltu, Teqi, Tnei, Tgei, Tgeiu, Tlti, Tltiu,
    // loads and stores
    Lb, Lbu, Lh, Lhu, Lw, Lwl, Lwr, Ll, Sb, Sh, Sw, Swl, Swr, Sc,
    // system control (CP0)
    Mfc0, Mtc0, Di, Ei, Eret, Wait, Rdpgpr, Wrpgpr, Rdhwr,
};

// A destination register 0 is decoded to this index: writes land in a slot nobody reads, so
// that r0 stays zero without a test per instruction.
constexpr std::uint8_t kSinkRegister = 32;

struct Decoded {
    Op op = Op::Undecoded;
    std::uint8_t rs = 0, rt = 0;  // sources
    std::uint8_t rd = 0;          // the destination (rd or rt of the word), kSinkRegister for r0
    std::uint8_t sa = 0;          // shift amount, EXT/INS position, CP0 select, coprocessor number
    std::uint8_t cycles = 0;      // base cost: the cycle table's instruction and fetch wait
    bool writes_sp = false;       // moves $sp relative to itself (the deepest stack is recorded)
    bool unmodelled = false;      // Reserved for a feature the model leaves out
    std::int32_t imm = 0;         // immediate (sign- or zero-extended as the op uses it), branch
                                  // offset in bytes, jump index, EXT/INS mask, CP0 register
};

// Decodes one instruction word; `fetch_cycles` is what fetching it costs (base + wait states).
Decoded decode(std::uint32_t word, std::uint8_t fetch_cycles);

} // namespace sim
