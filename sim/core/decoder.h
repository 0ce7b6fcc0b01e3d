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

// Every operation, in one list: the enum below and the interpreter's dispatch table both come
// from it.
#define SIM_CORE_OPS(X)                                                                           \
    X(Undecoded) /* a slot of the decoded-code cache not filled yet */                          \
    X(Breakpoint) /* a word a debugger stops at (Core::set_breakpoints); memory keeps the word */ \
    X(Nop)       /* NOP, SSNOP, EHB, SYNC, SYNCI, PREF, CACHE */                                \
    X(Reserved) X(CoprocessorUnusable)                                                          \
    X(Sll) X(Srl) X(Sra) X(Sllv) X(Srlv) X(Srav) X(Rotr) X(Rotrv)                               \
    X(Add) X(Addu) X(Sub) X(Subu) X(And) X(Or) X(Xor) X(Nor) X(Slt) X(Sltu) X(Movz) X(Movn)     \
    X(Addi) X(Addiu) X(Slti) X(Sltiu) X(Andi) X(Ori) X(Xori) X(Lui)                             \
    X(Clz) X(Clo) X(Seb) X(Seh) X(Wsbh) X(Ext) X(Ins)                                           \
    X(Mfhi) X(Mthi) X(Mflo) X(Mtlo) X(Mult) X(Multu) X(Div) X(Divu) X(Madd) X(Maddu) X(Msub)    \
    X(Msubu) X(Mul)                                                                             \
    X(J) X(Jal) X(Jr) X(Jalr)                                                                   \
    X(Beq) X(Bne) X(Blez) X(Bgtz) X(Bltz) X(Bgez) X(Bltzal) X(Bgezal)                           \
    X(Beql) X(Bnel) X(Blezl) X(Bgtzl) X(Bltzl) X(Bgezl) X(Bltzall) X(Bgezall)                   \
    X(Syscall) X(Break) X(Teq) X(Tne) X(Tge) X(Tgeu) X(Tlt) X(Tltu) X(Teqi) X(Tnei) X(Tgei)     \
    X(Tgeiu) X(Tlti) X(Tltiu)                                                                   \
    X(Lb) X(Lbu) X(Lh) X(Lhu) X(Lw) X(Lwl) X(Lwr) X(Ll) X(Sb) X(Sh) X(Sw) X(Swl) X(Swr) X(Sc)  \
    X(Mfc0) X(Mtc0) X(Di) X(Ei) X(Eret) X(Wait) X(Rdpgpr) X(Wrpgpr) X(Rdhwr)

enum class Op : std::uint8_t {
#define SIM_CORE_OP_NAME(name) name,
    SIM_CORE_OPS(SIM_CORE_OP_NAME)
#undef SIM_CORE_OP_NAME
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
