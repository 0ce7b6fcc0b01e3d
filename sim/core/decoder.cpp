#include "decoder.h"

namespace sim {

namespace {

struct Fields {
    std::uint32_t word;
    unsigned opcode() const { return word >> 26; }
    std::uint8_t rs() const { return (word >> 21) & 31; }
    std::uint8_t rt() const { return (word >> 16) & 31; }
    std::uint8_t rd() const { return (word >> 11) & 31; }
    std::uint8_t sa() const { return (word >> 6) & 31; }
    unsigned funct() const { return word & 63; }
    std::int32_t simm() const { return static_cast<std::int16_t>(word & 0xFFFF); }
    std::int32_t uimm() const { return static_cast<std::int32_t>(word & 0xFFFF); }
    std::int32_t branch_offset() const { return simm() * 4; }
};

std::uint8_t dest(std::uint8_t r) { return r == 0 ? kSinkRegister : r; }

// R-type: rd = rs op rt.
Decoded r_type(Op op, const Fields &f)
{
    Decoded d;
    d.op = op;
    d.rs = f.rs();
    d.rt = f.rt();
    d.rd = dest(f.rd());
    d.sa = f.sa();
    return d;
}

// I-type with rt written: rt = rs op imm.
Decoded i_type(Op op, const Fields &f, std::int32_t imm)
{
    Decoded d;
    d.op = op;
    d.rs = f.rs();
    d.rt = f.rt();
    d.rd = dest(f.rt());
    d.imm = imm;
    return d;
}

// Branches, traps and stores: rs and rt are both sources.
Decoded sources(Op op, const Fields &f, std::int32_t imm)
{
    Decoded d;
    d.op = op;
    d.rs = f.rs();
    d.rt = f.rt();
    d.imm = imm;
    return d;
}

Decoded op_only(Op op, bool unmodelled = false)
{
    Decoded d;
    d.op = op;
    d.unmodelled = unmodelled;
    return d;
}

Decoded coprocessor_unusable(unsigned number)
{
    Decoded d = op_only(Op::CoprocessorUnusable);
    d.sa = static_cast<std::uint8_t>(number);
    return d;
}

Decoded special(const Fields &f)
{
    switch (f.funct()) {
    case 0x00: return f.rd() == 0 ? op_only(Op::Nop) : r_type(Op::Sll, f);  // also SSNOP, EHB
    case 0x01: return coprocessor_unusable(1);  // MOVF/MOVT (FPU)
    case 0x02: return r_type((f.rs() & 1) ? Op::Rotr : Op::Srl, f);
    case 0x03: return r_type(Op::Sra, f);
    case 0x04: return r_type(Op::Sllv, f);
    case 0x06: return r_type((f.sa() & 1) ? Op::Rotrv : Op::Srlv, f);
    case 0x07: return r_type(Op::Srav, f);
    case 0x08: return sources(Op::Jr, f, 0);  // JR and JR.HB
    case 0x09: return r_type(Op::Jalr, f);    // JALR and JALR.HB
    case 0x0A: return r_type(Op::Movz, f);
    case 0x0B: return r_type(Op::Movn, f);
    case 0x0C: return op_only(Op::Syscall);
    case 0x0D: return op_only(Op::Break);
    case 0x0F: return op_only(Op::Nop);  // SYNC
    case 0x10: return r_type(Op::Mfhi, f);
    case 0x11: return sources(Op::Mthi, f, 0);
    case 0x12: return r_type(Op::Mflo, f);
    case 0x13: return sources(Op::Mtlo, f, 0);
    case 0x18: return sources(Op::Mult, f, 0);
    case 0x19: return sources(Op::Multu, f, 0);
    case 0x1A: return sources(Op::Div, f, 0);
    case 0x1B: return sources(Op::Divu, f, 0);
    case 0x20: return r_type(Op::Add, f);
    case 0x21: return r_type(Op::Addu, f);
    case 0x22: return r_type(Op::Sub, f);
    case 0x23: return r_type(Op::Subu, f);
    case 0x24: return r_type(Op::And, f);
    case 0x25: return r_type(Op::Or, f);
    case 0x26: return r_type(Op::Xor, f);
    case 0x27: return r_type(Op::Nor, f);
    case 0x2A: return r_type(Op::Slt, f);
    case 0x2B: return r_type(Op::Sltu, f);
    case 0x30: return sources(Op::Tge, f, 0);
    case 0x31: return sources(Op::Tgeu, f, 0);
    case 0x32: return sources(Op::Tlt, f, 0);
    case 0x33: return sources(Op::Tltu, f, 0);
    case 0x34: return sources(Op::Teq, f, 0);
    case 0x36: return sources(Op::Tne, f, 0);
    default: return op_only(Op::Reserved);
    }
}

Decoded regimm(const Fields &f)
{
    const std::int32_t off = f.branch_offset();
    switch (f.rt()) {
    case 0x00: return sources(Op::Bltz, f, off);
    case 0x01: return sources(Op::Bgez, f, off);
    case 0x02: return sources(Op::Bltzl, f, off);
    case 0x03: return sources(Op::Bgezl, f, off);
    case 0x08: return sources(Op::Tgei, f, f.simm());
    case 0x09: return sources(Op::Tgeiu, f, f.simm());
    case 0x0A: return sources(Op::Tlti, f, f.simm());
    case 0x0B: return sources(Op::Tltiu, f, f.simm());
    case 0x0C: return sources(Op::Teqi, f, f.simm());
    case 0x0E: return sources(Op::Tnei, f, f.simm());
    case 0x10: return sources(Op::Bltzal, f, off);
    case 0x11: return sources(Op::Bgezal, f, off);
    case 0x12: return sources(Op::Bltzall, f, off);
    case 0x13: return sources(Op::Bgezall, f, off);
    case 0x1F: return op_only(Op::Nop);  // SYNCI: the core has no cache
    default: return op_only(Op::Reserved);
    }
}

Decoded cop0(const Fields &f)
{
    Decoded d;
    switch (f.rs()) {
    case 0x00:  // MFC0 rt, rd, sel
        d = i_type(Op::Mfc0, f, f.rd());
        d.sa = f.word & 7;
        return d;
    case 0x04:  // MTC0 rt, rd, sel
        d = sources(Op::Mtc0, f, f.rd());
        d.sa = f.word & 7;
        return d;
    case 0x0A:  // RDPGPR rd, rt
        d = r_type(Op::Rdpgpr, f);
        return d;
    case 0x0B:  // MFMC0: DI / EI rt
        if ((f.word & 0xFFFF) == 0x6000) {
            return i_type(Op::Di, f, 0);
        }
        if ((f.word & 0xFFFF) == 0x6020) {
            return i_type(Op::Ei, f, 0);
        }
        return op_only(Op::Reserved);
    case 0x0E:  // WRPGPR rd, rt: rd of the previous set = rt of this one
        d = sources(Op::Wrpgpr, f, 0);
        d.rd = dest(f.rd());
        return d;
    default: break;
    }
    if (f.rs() >= 0x10) {  // CO
        switch (f.funct()) {
        case 0x18: return op_only(Op::Eret);
        case 0x20: return op_only(Op::Wait);
        case 0x1F: return op_only(Op::Reserved, true);                    // DERET: debug mode
        case 0x01: case 0x02: case 0x06: case 0x08:                       // TLBR/TLBWI/TLBWR/TLBP
            return op_only(Op::Reserved, true);
        default: break;
        }
    }
    return op_only(Op::Reserved);
}

Decoded special2(const Fields &f)
{
    switch (f.funct()) {
    case 0x00: return sources(Op::Madd, f, 0);
    case 0x01: return sources(Op::Maddu, f, 0);
    case 0x02: return r_type(Op::Mul, f);
    case 0x04: return sources(Op::Msub, f, 0);
    case 0x05: return sources(Op::Msubu, f, 0);
    case 0x20: return r_type(Op::Clz, f);
    case 0x21: return r_type(Op::Clo, f);
    case 0x3F: return op_only(Op::Reserved, true);  // SDBBP: EJTAG debug mode
    default: return op_only(Op::Reserved);
    }
}

Decoded special3(const Fields &f)
{
    Decoded d;
    switch (f.funct()) {
    case 0x00: {  // EXT rt, rs, pos, size: rt = rs[pos + size - 1 : pos]
        d = i_type(Op::Ext, f, 0);
        const unsigned size = f.rd() + 1u;
        d.sa = f.sa();
        d.imm = static_cast<std::int32_t>(size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1u);
        if (f.sa() + size > 32) {
            return op_only(Op::Reserved);  // UNPREDICTABLE field: taken as reserved
        }
        return d;
    }
    case 0x04: {  // INS rt, rs, pos, size: rt[msb : pos] = rs[msb - pos : 0]
        d = i_type(Op::Ins, f, 0);
        const unsigned msb = f.rd(), pos = f.sa();
        if (msb < pos) {
            return op_only(Op::Reserved);
        }
        const unsigned size = msb - pos + 1;
        d.sa = static_cast<std::uint8_t>(pos);
        d.imm = static_cast<std::int32_t>((size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1u) << pos);
        return d;
    }
    case 0x20:  // BSHFL
        switch (f.sa()) {
        case 0x02: return r_type(Op::Wsbh, f);
        case 0x10: return r_type(Op::Seb, f);
        case 0x18: return r_type(Op::Seh, f);
        default: return op_only(Op::Reserved);
        }
    case 0x3B: {  // RDHWR rt, rd
        d = i_type(Op::Rdhwr, f, f.rd());
        return d;
    }
    default: return op_only(Op::Reserved);
    }
}

Decoded decode_word(const Fields &f)
{
    switch (f.opcode()) {
    case 0x00: return special(f);
    case 0x01: return regimm(f);
    case 0x02: { Decoded d = op_only(Op::J); d.imm = static_cast<std::int32_t>(f.word & 0x03FFFFFF); return d; }
    case 0x03: { Decoded d = op_only(Op::Jal); d.imm = static_cast<std::int32_t>(f.word & 0x03FFFFFF); return d; }
    case 0x04: return sources(Op::Beq, f, f.branch_offset());
    case 0x05: return sources(Op::Bne, f, f.branch_offset());
    case 0x06: return sources(Op::Blez, f, f.branch_offset());
    case 0x07: return sources(Op::Bgtz, f, f.branch_offset());
    case 0x08: return i_type(Op::Addi, f, f.simm());
    case 0x09: return i_type(Op::Addiu, f, f.simm());
    case 0x0A: return i_type(Op::Slti, f, f.simm());
    case 0x0B: return i_type(Op::Sltiu, f, f.simm());
    case 0x0C: return i_type(Op::Andi, f, f.uimm());
    case 0x0D: return i_type(Op::Ori, f, f.uimm());
    case 0x0E: return i_type(Op::Xori, f, f.uimm());
    case 0x0F: return i_type(Op::Lui, f, static_cast<std::int32_t>(f.word << 16));
    case 0x10: return cop0(f);
    case 0x11: return coprocessor_unusable(1);
    case 0x12: return coprocessor_unusable(2);
    case 0x13: return coprocessor_unusable(1);  // COP1X, the FPU's too
    case 0x14: return sources(Op::Beql, f, f.branch_offset());
    case 0x15: return sources(Op::Bnel, f, f.branch_offset());
    case 0x16: return sources(Op::Blezl, f, f.branch_offset());
    case 0x17: return sources(Op::Bgtzl, f, f.branch_offset());
    case 0x1C: return special2(f);
    case 0x1D: return op_only(Op::Reserved, true);  // JALX: into MIPS16e
    case 0x1F: return special3(f);
    case 0x20: return i_type(Op::Lb, f, f.simm());
    case 0x21: return i_type(Op::Lh, f, f.simm());
    case 0x22: return i_type(Op::Lwl, f, f.simm());
    case 0x23: return i_type(Op::Lw, f, f.simm());
    case 0x24: return i_type(Op::Lbu, f, f.simm());
    case 0x25: return i_type(Op::Lhu, f, f.simm());
    case 0x26: return i_type(Op::Lwr, f, f.simm());
    case 0x28: return sources(Op::Sb, f, f.simm());
    case 0x29: return sources(Op::Sh, f, f.simm());
    case 0x2A: return sources(Op::Swl, f, f.simm());
    case 0x2B: return sources(Op::Sw, f, f.simm());
    case 0x2E: return sources(Op::Swr, f, f.simm());
    case 0x2F: return op_only(Op::Nop);  // CACHE: the core has no cache
    case 0x30: return i_type(Op::Ll, f, f.simm());
    case 0x31: case 0x35: case 0x39: case 0x3D: return coprocessor_unusable(1);  // LWC1 LDC1 SWC1 SDC1
    case 0x32: case 0x36: case 0x3A: case 0x3E: return coprocessor_unusable(2);  // LWC2 LDC2 SWC2 SDC2
    case 0x33: return op_only(Op::Nop);  // PREF
    case 0x38: {  // SC: rt is the value stored and then the success flag
        Decoded d = sources(Op::Sc, f, f.simm());
        d.rd = dest(f.rt());
        return d;
    }
    default: return op_only(Op::Reserved);
    }
}

} // namespace

Decoded decode(std::uint32_t word, std::uint8_t fetch_cycles)
{
    Decoded d = decode_word(Fields{word});
    d.cycles = fetch_cycles;
    // $sp moved relative to itself: a prologue or an epilogue.
    d.writes_sp = d.rd == 29 && d.rs == 29 &&
                  (d.op == Op::Addiu || d.op == Op::Addu || d.op == Op::Subu || d.op == Op::Addi ||
                   d.op == Op::Add || d.op == Op::Sub);
    return d;
}

} // namespace sim
