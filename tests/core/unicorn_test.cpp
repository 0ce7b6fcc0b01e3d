// The integer instructions against Unicorn on generated streams: registers, HI/LO and memory
// after each stream must agree. Unicorn is the oracle for what the architecture defines; CP0,
// exceptions and interrupts differ on the chip and are tested from the documents instead.
//
// The streams leave out what the architecture leaves UNPREDICTABLE (division by zero, HI/LO
// after MUL) and whatever raises an exception (overflowing ADD, traps).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core_rig.h"

using namespace mips;
using test::CoreRig;
using test::kCode;

namespace {

constexpr std::uint32_t kBuffer = 0x80000400;  // s7 points here; 256 bytes of random data
constexpr std::uint32_t kBufferSize = 256;
constexpr int kLength = 64;

// Registers a stream may write; s7 (the buffer) and at (the divisor) are kept apart.
constexpr std::array<Reg, 20> kWritable = {v0, v1, a0, a1, a2, a3, t0, t1, t2, t3,
                                           t4, t5, t6, t7, s0, s1, s2, s3, t8, t9};

struct Machine {
    std::array<std::uint32_t, 32> gpr{};
    std::uint32_t hi = 0, lo = 0;
    std::vector<std::uint8_t> buffer;
};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    Machine start()
    {
        Machine m;
        for (Reg r : kWritable) {
            m.gpr[r] = value();
        }
        m.gpr[s7] = kBuffer;
        m.gpr[at] = 1;  // the divisor: only ever ORed with a non-zero value
        m.hi = value();
        m.lo = value();
        m.buffer.resize(kBufferSize);
        for (auto &b : m.buffer) {
            b = static_cast<std::uint8_t>(random_());
        }
        return m;
    }

    std::vector<std::uint32_t> stream()
    {
        std::vector<std::uint32_t> code;
        while (code.size() < kLength) {
            if (pick(8) == 0 && code.size() + 6 < kLength) {
                branch(code);
            } else {
                plain(code);
            }
        }
        code.push_back(nop());
        code.push_back(nop());
        return code;
    }

private:
    std::uint32_t value()
    {
        // Edge values often: zero, one, all ones, the sign bit, small negatives.
        static constexpr std::uint32_t edges[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFE, 0x8000, 0xFF};
        return pick(3) == 0 ? edges[pick(std::size(edges))] : static_cast<std::uint32_t>(random_());
    }
    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }
    Reg any() { return pick(6) == 0 ? zero : kWritable[pick(kWritable.size())]; }
    Reg dest() { return kWritable[pick(kWritable.size())]; }
    std::int32_t imm16() { return static_cast<std::int16_t>(random_()); }

    // One instruction that is not a branch (two for a division: its divisor first).
    void plain(std::vector<std::uint32_t> &code)
    {
        const Reg d = dest(), s = any(), t = any();
        const unsigned sa = pick(32);
        switch (pick(44)) {
        case 0: code.push_back(addu(d, s, t)); break;
        case 1: code.push_back(subu(d, s, t)); break;
        case 2: code.push_back(and_(d, s, t)); break;
        case 3: code.push_back(or_(d, s, t)); break;
        case 4: code.push_back(xor_(d, s, t)); break;
        case 5: code.push_back(nor(d, s, t)); break;
        case 6: code.push_back(slt(d, s, t)); break;
        case 7: code.push_back(sltu(d, s, t)); break;
        case 8: code.push_back(sllv(d, t, s)); break;
        case 9: code.push_back(srlv(d, t, s)); break;
        case 10: code.push_back(srav(d, t, s)); break;
        case 11: code.push_back(rotrv(d, t, s)); break;
        case 12: code.push_back(movz(d, s, t)); break;
        case 13: code.push_back(movn(d, s, t)); break;
        case 14: code.push_back(sll(d, t, sa)); break;
        case 15: code.push_back(srl(d, t, sa)); break;
        case 16: code.push_back(sra(d, t, sa)); break;
        case 17: code.push_back(rotr(d, t, sa)); break;
        case 18: code.push_back(addiu(d, s, imm16())); break;
        case 19: code.push_back(slti(d, s, imm16())); break;
        case 20: code.push_back(sltiu(d, s, imm16())); break;
        case 21: code.push_back(andi(d, s, random_() & 0xFFFF)); break;
        case 22: code.push_back(ori(d, s, random_() & 0xFFFF)); break;
        case 23: code.push_back(xori(d, s, random_() & 0xFFFF)); break;
        case 24: code.push_back(lui(d, random_() & 0xFFFF)); break;
        case 25: code.push_back(seb(d, t)); break;
        case 26: code.push_back(seh(d, t)); break;
        case 27: code.push_back(wsbh(d, t)); break;
        case 28: { const unsigned pos = pick(32); code.push_back(ext(d, s, pos, 1 + pick(32 - pos))); break; }
        case 29: { const unsigned pos = pick(32); code.push_back(ins(d, s, pos, 1 + pick(32 - pos))); break; }
        case 30: code.push_back(pick(2) ? clz(d, s) : clo(d, s)); break;
        case 31: {
            static constexpr std::uint32_t (*ops[])(Reg, Reg) = {mult, multu, madd, maddu, msub, msubu};
            code.push_back(ops[pick(6)](s, t));
            break;
        }
        case 32: code.push_back(pick(2) ? mfhi(d) : mflo(d)); break;
        case 33: code.push_back(pick(2) ? mthi(s) : mtlo(s)); break;
        case 34:  // a divisor that is never zero
            code.push_back(ori(at, t, 1 + (random_() & 0xFFFE)));
            code.push_back(pick(2) ? div(s, at) : divu(s, at));
            break;
        case 35: code.push_back(mul(d, s, t)); break;
        case 36: code.push_back(lb(d, static_cast<std::int32_t>(pick(kBufferSize)), s7)); break;
        case 37: code.push_back(lbu(d, static_cast<std::int32_t>(pick(kBufferSize)), s7)); break;
        case 38: code.push_back((pick(2) ? lh : lhu)(d, static_cast<std::int32_t>(2 * pick(kBufferSize / 2)), s7)); break;
        case 39: code.push_back(lw(d, static_cast<std::int32_t>(4 * pick(kBufferSize / 4)), s7)); break;
        case 40: code.push_back((pick(2) ? lwl : lwr)(d, static_cast<std::int32_t>(pick(kBufferSize)), s7)); break;
        case 41: {
            static constexpr std::uint32_t (*ops[])(Reg, std::int32_t, Reg) = {sb, sh, sw};
            const unsigned w = pick(3);
            code.push_back(ops[w](t, static_cast<std::int32_t>((1u << w) * pick(kBufferSize >> w)), s7));
            break;
        }
        case 42: code.push_back((pick(2) ? swl : swr)(t, static_cast<std::int32_t>(pick(kBufferSize)), s7)); break;
        default: code.push_back(addu(d, s, t)); break;
        }
    }

    // A forward branch over 0..3 instructions, with a plain instruction in its delay slot.
    void branch(std::vector<std::uint32_t> &code)
    {
        const Reg s = any(), t = any();
        const std::int32_t skip = static_cast<std::int32_t>(pick(4)) + 1;
        static constexpr std::uint32_t (*two[])(Reg, Reg, std::int32_t) = {beq, bne, beql, bnel};
        static constexpr std::uint32_t (*one[])(Reg, std::int32_t) = {blez, bgtz, bltz, bgez, blezl,
                                                                    bgtzl, bltzl, bgezl, bltzal, bgezal};
        code.push_back(pick(3) == 0 ? two[pick(4)](s, t, skip) : one[pick(10)](s, skip));
        std::vector<std::uint32_t> slot;
        do {
            slot.clear();
            plain(slot);
        } while (slot.size() != 1);
        code.push_back(slot[0]);
    }

    std::mt19937 random_;
};

Machine run_on_unicorn(const Machine &start, const std::vector<std::uint32_t> &code)
{
    uc_engine *uc = nullptr;
    EXPECT_EQ(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc), UC_ERR_OK);
    EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_4KEC), UC_ERR_OK);  // MIPS32r2, like the M4K
    uc_mem_map(uc, kCode & ~0xFFFFu, 0x10000, UC_PROT_ALL);
    uc_mem_map(uc, 0x80000000, 0x2000, UC_PROT_ALL);
    uc_mem_write(uc, kCode, code.data(), code.size() * 4);
    uc_mem_write(uc, kBuffer, start.buffer.data(), start.buffer.size());
    for (int r = 1; r < 32; ++r) {
        std::uint32_t v = start.gpr[r];
        uc_reg_write(uc, UC_MIPS_REG_0 + r, &v);
    }
    uc_reg_write(uc, UC_MIPS_REG_HI, &start.hi);
    uc_reg_write(uc, UC_MIPS_REG_LO, &start.lo);
    const std::uint32_t end = kCode + static_cast<std::uint32_t>(code.size()) * 4;
    EXPECT_EQ(uc_emu_start(uc, kCode, end, 0, 0), UC_ERR_OK);
    Machine m;
    for (int r = 1; r < 32; ++r) {
        uc_reg_read(uc, UC_MIPS_REG_0 + r, &m.gpr[r]);
    }
    uc_reg_read(uc, UC_MIPS_REG_HI, &m.hi);
    uc_reg_read(uc, UC_MIPS_REG_LO, &m.lo);
    m.buffer.resize(kBufferSize);
    uc_mem_read(uc, kBuffer, m.buffer.data(), kBufferSize);
    uc_close(uc);
    return m;
}

Machine run_on_core(const Machine &start, const std::vector<std::uint32_t> &code)
{
    CoreRig rig;
    rig.startup_state();
    rig.program(kCode, code);
    rig.core.poke(kBuffer, start.buffer.data(), kBufferSize);
    for (int r = 1; r < 32; ++r) {
        rig.core.set_gpr(r, start.gpr[r]);
    }
    rig.core.set_hi(start.hi);
    rig.core.set_lo(start.lo);
    rig.core.set_pc(kCode);
    rig.run_to(kCode + static_cast<std::uint32_t>(code.size()) * 4, 10'000);
    Machine m;
    for (int r = 1; r < 32; ++r) {
        m.gpr[r] = rig.core.gpr(r);
    }
    m.hi = rig.core.hi();
    m.lo = rig.core.lo();
    m.buffer.resize(kBufferSize);
    rig.core.peek(kBuffer, m.buffer.data(), kBufferSize);
    return m;
}

} // namespace

TEST(Unicorn, GeneratedStreamsLeaveTheSameRegistersHiLoAndMemory)
{
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        Generator g(seed);
        const Machine start = g.start();
        const std::vector<std::uint32_t> code = g.stream();
        const Machine oracle = run_on_unicorn(start, code), core = run_on_core(start, code);
        for (int r = 1; r < 32; ++r) {
            ASSERT_EQ(core.gpr[r], oracle.gpr[r]) << "seed " << seed << ", register " << r;
        }
        ASSERT_EQ(core.hi, oracle.hi) << "seed " << seed;
        ASSERT_EQ(core.lo, oracle.lo) << "seed " << seed;
        ASSERT_EQ(core.buffer, oracle.buffer) << "seed " << seed;
    }
}
