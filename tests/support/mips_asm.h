// Instruction words of MIPS32r2 for tests of the core model: one function per instruction, the
// operands in assembler order (`addiu(t0, zero, 5)` is `addiu $t0, $zero, 5`). Branch offsets
// are in instructions from the delay slot, as the assembler's label arithmetic gives them.
#pragma once

#include <cstdint>

namespace mips {

enum Reg : unsigned {
    zero, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
    s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra,
};

constexpr std::uint32_t r_type(unsigned op, unsigned rs, unsigned rt, unsigned rd, unsigned sa, unsigned fn)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr std::uint32_t i_type(unsigned op, unsigned rs, unsigned rt, std::int32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<std::uint32_t>(imm) & 0xFFFF);
}

// ALU
constexpr std::uint32_t sll(Reg rd, Reg rt, unsigned sa) { return r_type(0, 0, rt, rd, sa, 0x00); }
constexpr std::uint32_t srl(Reg rd, Reg rt, unsigned sa) { return r_type(0, 0, rt, rd, sa, 0x02); }
constexpr std::uint32_t rotr(Reg rd, Reg rt, unsigned sa) { return r_type(0, 1, rt, rd, sa, 0x02); }
constexpr std::uint32_t sra(Reg rd, Reg rt, unsigned sa) { return r_type(0, 0, rt, rd, sa, 0x03); }
constexpr std::uint32_t sllv(Reg rd, Reg rt, Reg rs) { return r_type(0, rs, rt, rd, 0, 0x04); }
constexpr std::uint32_t srlv(Reg rd, Reg rt, Reg rs) { return r_type(0, rs, rt, rd, 0, 0x06); }
constexpr std::uint32_t rotrv(Reg rd, Reg rt, Reg rs) { return r_type(0, rs, rt, rd, 1, 0x06); }
constexpr std::uint32_t srav(Reg rd, Reg rt, Reg rs) { return r_type(0, rs, rt, rd, 0, 0x07); }
constexpr std::uint32_t movz(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x0A); }
constexpr std::uint32_t movn(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x0B); }
constexpr std::uint32_t add(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x20); }
constexpr std::uint32_t addu(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x21); }
constexpr std::uint32_t sub(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x22); }
constexpr std::uint32_t subu(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x23); }
constexpr std::uint32_t and_(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x24); }
constexpr std::uint32_t or_(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x25); }
constexpr std::uint32_t xor_(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x26); }
constexpr std::uint32_t nor(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x27); }
constexpr std::uint32_t slt(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x2A); }
constexpr std::uint32_t sltu(Reg rd, Reg rs, Reg rt) { return r_type(0, rs, rt, rd, 0, 0x2B); }
constexpr std::uint32_t addi(Reg rt, Reg rs, std::int32_t imm) { return i_type(0x08, rs, rt, imm); }
constexpr std::uint32_t addiu(Reg rt, Reg rs, std::int32_t imm) { return i_type(0x09, rs, rt, imm); }
constexpr std::uint32_t slti(Reg rt, Reg rs, std::int32_t imm) { return i_type(0x0A, rs, rt, imm); }
constexpr std::uint32_t sltiu(Reg rt, Reg rs, std::int32_t imm) { return i_type(0x0B, rs, rt, imm); }
constexpr std::uint32_t andi(Reg rt, Reg rs, std::uint32_t imm) { return i_type(0x0C, rs, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t ori(Reg rt, Reg rs, std::uint32_t imm) { return i_type(0x0D, rs, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t xori(Reg rt, Reg rs, std::uint32_t imm) { return i_type(0x0E, rs, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t lui(Reg rt, std::uint32_t imm) { return i_type(0x0F, 0, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t clz(Reg rd, Reg rs) { return r_type(0x1C, rs, rd, rd, 0, 0x20); }
constexpr std::uint32_t clo(Reg rd, Reg rs) { return r_type(0x1C, rs, rd, rd, 0, 0x21); }
constexpr std::uint32_t wsbh(Reg rd, Reg rt) { return r_type(0x1F, 0, rt, rd, 0x02, 0x20); }
constexpr std::uint32_t seb(Reg rd, Reg rt) { return r_type(0x1F, 0, rt, rd, 0x10, 0x20); }
constexpr std::uint32_t seh(Reg rd, Reg rt) { return r_type(0x1F, 0, rt, rd, 0x18, 0x20); }
constexpr std::uint32_t ext(Reg rt, Reg rs, unsigned pos, unsigned size) { return r_type(0x1F, rs, rt, size - 1, pos, 0x00); }
constexpr std::uint32_t ins(Reg rt, Reg rs, unsigned pos, unsigned size) { return r_type(0x1F, rs, rt, pos + size - 1, pos, 0x04); }

// Multiply and divide
constexpr std::uint32_t mfhi(Reg rd) { return r_type(0, 0, 0, rd, 0, 0x10); }
constexpr std::uint32_t mthi(Reg rs) { return r_type(0, rs, 0, 0, 0, 0x11); }
constexpr std::uint32_t mflo(Reg rd) { return r_type(0, 0, 0, rd, 0, 0x12); }
constexpr std::uint32_t mtlo(Reg rs) { return r_type(0, rs, 0, 0, 0, 0x13); }
constexpr std::uint32_t mult(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x18); }
constexpr std::uint32_t multu(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x19); }
constexpr std::uint32_t div(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x1A); }
constexpr std::uint32_t divu(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x1B); }
constexpr std::uint32_t madd(Reg rs, Reg rt) { return r_type(0x1C, rs, rt, 0, 0, 0x00); }
constexpr std::uint32_t maddu(Reg rs, Reg rt) { return r_type(0x1C, rs, rt, 0, 0, 0x01); }
constexpr std::uint32_t mul(Reg rd, Reg rs, Reg rt) { return r_type(0x1C, rs, rt, rd, 0, 0x02); }
constexpr std::uint32_t msub(Reg rs, Reg rt) { return r_type(0x1C, rs, rt, 0, 0, 0x04); }
constexpr std::uint32_t msubu(Reg rs, Reg rt) { return r_type(0x1C, rs, rt, 0, 0, 0x05); }

// Jumps and branches (offsets in instructions, from the delay slot)
constexpr std::uint32_t j(std::uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jal(std::uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jr(Reg rs) { return r_type(0, rs, 0, 0, 0, 0x08); }
constexpr std::uint32_t jalr(Reg rd, Reg rs) { return r_type(0, rs, 0, rd, 0, 0x09); }
constexpr std::uint32_t beq(Reg rs, Reg rt, std::int32_t off) { return i_type(0x04, rs, rt, off); }
constexpr std::uint32_t bne(Reg rs, Reg rt, std::int32_t off) { return i_type(0x05, rs, rt, off); }
constexpr std::uint32_t blez(Reg rs, std::int32_t off) { return i_type(0x06, rs, 0, off); }
constexpr std::uint32_t bgtz(Reg rs, std::int32_t off) { return i_type(0x07, rs, 0, off); }
constexpr std::uint32_t beql(Reg rs, Reg rt, std::int32_t off) { return i_type(0x14, rs, rt, off); }
constexpr std::uint32_t bnel(Reg rs, Reg rt, std::int32_t off) { return i_type(0x15, rs, rt, off); }
constexpr std::uint32_t blezl(Reg rs, std::int32_t off) { return i_type(0x16, rs, 0, off); }
constexpr std::uint32_t bgtzl(Reg rs, std::int32_t off) { return i_type(0x17, rs, 0, off); }
constexpr std::uint32_t bltz(Reg rs, std::int32_t off) { return i_type(0x01, rs, 0x00, off); }
constexpr std::uint32_t bgez(Reg rs, std::int32_t off) { return i_type(0x01, rs, 0x01, off); }
constexpr std::uint32_t bltzl(Reg rs, std::int32_t off) { return i_type(0x01, rs, 0x02, off); }
constexpr std::uint32_t bgezl(Reg rs, std::int32_t off) { return i_type(0x01, rs, 0x03, off); }
constexpr std::uint32_t bltzal(Reg rs, std::int32_t off) { return i_type(0x01, rs, 0x10, off); }
constexpr std::uint32_t bgezal(Reg rs, std::int32_t off) { return i_type(0x01, rs, 0x11, off); }
constexpr std::uint32_t b(std::int32_t off) { return beq(zero, zero, off); }
constexpr std::uint32_t nop() { return 0; }

// Traps and system calls
constexpr std::uint32_t syscall() { return 0x0000000C; }
constexpr std::uint32_t break_() { return 0x0000000D; }
constexpr std::uint32_t teq(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x34); }
constexpr std::uint32_t tne(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x36); }
constexpr std::uint32_t tge(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x30); }
constexpr std::uint32_t tltu(Reg rs, Reg rt) { return r_type(0, rs, rt, 0, 0, 0x33); }
constexpr std::uint32_t teqi(Reg rs, std::int32_t imm) { return i_type(0x01, rs, 0x0C, imm); }
constexpr std::uint32_t tlti(Reg rs, std::int32_t imm) { return i_type(0x01, rs, 0x0A, imm); }

// Loads and stores
constexpr std::uint32_t lb(Reg rt, std::int32_t off, Reg base) { return i_type(0x20, base, rt, off); }
constexpr std::uint32_t lh(Reg rt, std::int32_t off, Reg base) { return i_type(0x21, base, rt, off); }
constexpr std::uint32_t lwl(Reg rt, std::int32_t off, Reg base) { return i_type(0x22, base, rt, off); }
constexpr std::uint32_t lw(Reg rt, std::int32_t off, Reg base) { return i_type(0x23, base, rt, off); }
constexpr std::uint32_t lbu(Reg rt, std::int32_t off, Reg base) { return i_type(0x24, base, rt, off); }
constexpr std::uint32_t lhu(Reg rt, std::int32_t off, Reg base) { return i_type(0x25, base, rt, off); }
constexpr std::uint32_t lwr(Reg rt, std::int32_t off, Reg base) { return i_type(0x26, base, rt, off); }
constexpr std::uint32_t sb(Reg rt, std::int32_t off, Reg base) { return i_type(0x28, base, rt, off); }
constexpr std::uint32_t sh(Reg rt, std::int32_t off, Reg base) { return i_type(0x29, base, rt, off); }
constexpr std::uint32_t swl(Reg rt, std::int32_t off, Reg base) { return i_type(0x2A, base, rt, off); }
constexpr std::uint32_t sw(Reg rt, std::int32_t off, Reg base) { return i_type(0x2B, base, rt, off); }
constexpr std::uint32_t swr(Reg rt, std::int32_t off, Reg base) { return i_type(0x2E, base, rt, off); }
constexpr std::uint32_t ll(Reg rt, std::int32_t off, Reg base) { return i_type(0x30, base, rt, off); }
constexpr std::uint32_t sc(Reg rt, std::int32_t off, Reg base) { return i_type(0x38, base, rt, off); }

// System control
constexpr std::uint32_t mfc0(Reg rt, unsigned rd, unsigned sel = 0) { return (0x10u << 26) | (rt << 16) | (rd << 11) | sel; }
constexpr std::uint32_t mtc0(Reg rt, unsigned rd, unsigned sel = 0) { return (0x10u << 26) | (0x04u << 21) | (rt << 16) | (rd << 11) | sel; }
constexpr std::uint32_t di(Reg rt = zero) { return (0x10u << 26) | (0x0Bu << 21) | (rt << 16) | (12u << 11) | 0x0000; }
constexpr std::uint32_t ei(Reg rt = zero) { return (0x10u << 26) | (0x0Bu << 21) | (rt << 16) | (12u << 11) | 0x0020; }
constexpr std::uint32_t eret() { return 0x42000018; }
constexpr std::uint32_t wait() { return 0x42000020; }
constexpr std::uint32_t ehb() { return 0x000000C0; }
constexpr std::uint32_t rdpgpr(Reg rd, Reg rt) { return (0x10u << 26) | (0x0Au << 21) | (rt << 16) | (rd << 11); }
constexpr std::uint32_t wrpgpr(Reg rd, Reg rt) { return (0x10u << 26) | (0x0Eu << 21) | (rt << 16) | (rd << 11); }

} // namespace mips
