// The interpreter of the core (see core.h): memory accesses, fetch, and the dispatch loop.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core.h"

namespace sim {

namespace {

constexpr std::uint32_t kIec0 = 0xBF881060, kBmxcon = 0xBF882000;  // IEC1 follows IEC0
constexpr std::uint32_t kBmxWsdrm = 1u << 6;

std::int32_t s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
std::uint32_t u32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

Cycles multiply_cycles(std::uint32_t rt, bool is_signed)
{
    const bool narrow = is_signed ? (s32(rt) >= -32768 && s32(rt) <= 32767) : rt <= 0xFFFF;
    return (narrow ? kCycleTable.mult_16 : kCycleTable.mult_32) - kCycleTable.instruction;
}

Cycles divide_cycles(std::uint32_t rs, bool is_signed)
{
    // Early in: the iterations the significant bytes of rs need (its sign for DIV).
    const std::uint32_t magnitude = is_signed && s32(rs) < 0 ? ~rs : rs;
    const int bytes = magnitude <= 0x7F ? 1 : magnitude <= 0x7FFF ? 2 : magnitude <= 0x7FFFFF ? 3 : 4;
    return kCycleTable.div_base + kCycleTable.div_per_byte * bytes - kCycleTable.instruction;
}

// Division as the core's iterative divider leaves HI and LO. Division by zero is
// UNPREDICTABLE in the architecture; the divider gives an all-ones quotient of the magnitudes
// and the dividend as remainder. INT_MIN / -1 gives INT_MIN, remainder 0. The host never traps.
void divide_unsigned(std::uint32_t n, std::uint32_t d, std::uint32_t &lo, std::uint32_t &hi)
{
    if (d == 0) {
        lo = 0xFFFFFFFF;
        hi = n;
        return;
    }
    lo = n / d;
    hi = n % d;
}

void divide_signed(std::uint32_t n, std::uint32_t d, std::uint32_t &lo, std::uint32_t &hi)
{
    const bool n_negative = s32(n) < 0, d_negative = s32(d) < 0;
    const std::uint32_t mn = n_negative ? 0u - n : n, md = d_negative ? 0u - d : d;
    std::uint32_t q = 0, r = 0;
    divide_unsigned(mn, md, q, r);
    lo = (n_negative != d_negative) ? 0u - q : q;
    hi = n_negative ? 0u - r : r;
}

} // namespace

// ---- Memory accesses ----

std::uint32_t Core::sfr_read(std::uint32_t address, unsigned size)
{
    clock_.advance_to(cycles_);
    cycles_ += kCycleTable.sfr_access;
    const std::uint32_t base = address & ~3u;
    const std::uint32_t word = bus_.read(base);
    // Which registers a pass of a loop read: asked whether they are steady only if the pass turns
    // out to repeat.
    if (poll_.sfr_reads == 0 || poll_.sfr[poll_.sfr_reads - 1] != base) {
        if (poll_.sfr_reads < static_cast<int>(std::size(poll_.sfr))) {
            poll_.sfr[poll_.sfr_reads++] = base;
        } else {
            poll_.spoiled = true;
        }
    }
    // A read may have fired due events, scheduled others, raised a flag or reset the chip.
    if (reset_pending_ || intc_.any_requested() || clock_.next_time() < horizon_) {
        horizon_ = 0;
    }
    if (size == 4) {
        return word;
    }
    const std::uint32_t shifted = word >> (8 * (address & 3));
    return size == 1 ? shifted & 0xFF : shifted & 0xFFFF;
}

// A byte or halfword store to an SFR writes its lanes into what the register holds (for a CLR,
// SET or INV address: into zeros, so the other lanes are left alone), as a whole-word write.
void Core::sfr_write(std::uint32_t address, unsigned size, std::uint32_t value)
{
    clock_.advance_to(cycles_);
    cycles_ += kCycleTable.sfr_access;
    const std::uint32_t base = address & ~3u;
    std::uint32_t word = value;
    if (size != 4) {
        const unsigned shift = 8 * (address & 3);
        const std::uint32_t lanes = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
        std::uint32_t held = 0;
        bus_.peek(base, held);
        word = (held & ~lanes) | ((value << shift) & lanes);
    }
    bus_.write(base, word);
    const bool masking = ((base & ~0x1Fu) == kIec0) && (base & 0xC) != 0xC;
    if (!masking) {
        poll_.spoiled = true;
    }
    if ((base & ~0xFu) == kBmxcon) {
        std::uint32_t bmxcon = 0;
        bus_.peek(kBmxcon, bmxcon);
        ram_wait_ = (bmxcon & kBmxWsdrm) ? kCycleTable.ram_wait : 0;
    }
    horizon_ = 0;
}

template <unsigned N> constexpr unsigned kSizeIndex = N == 1 ? 0 : N == 2 ? 1 : 2;
template <unsigned N> constexpr unsigned kSizeShift = N == 1 ? 0 : N == 2 ? 1 : 2;

// RAM through KSEG0 or KSEG1, aligned, in kernel mode, no observer: the common case, inline.
template <unsigned N> inline bool Core::load_fast(std::uint32_t vaddr, std::uint32_t &out)
{
    const std::uint32_t offset = (vaddr & 0xDFFFFFFFu) - 0x80000000u;
    if (std::rotr(offset, kSizeShift<N>) < ram_limit_[kSizeIndex<N>]) {
        std::uint32_t v = 0;
        std::memcpy(&v, memory_.ram.bytes.data() + offset, N);
        cycles_ += ram_wait_;
        out = v;
        return true;
    }
    return false;
}

// A load or store at `phys` that the observer is to be asked about first: it touches a watched
// RAM word (an aligned access lies in one word) and the instruction has not been let run.
inline bool Core::watch_trap(std::uint32_t phys, bool write) const
{
    const std::uint32_t offset = phys - kRamPhysical;
    return watching_ && offset < kRamSize && !cleared_ &&
           (watch_marks_[offset / 4] & (write ? kWatchWrites : kWatchReads)) != 0;
}

template <unsigned N> bool Core::load_slow(std::uint32_t vaddr, std::uint32_t &out)
{
    if ((vaddr & (N - 1)) != 0 || (user_mode_ && vaddr >= 0x80000000u)) {
        exception(ExcCode::AdEL, vaddr, true);
        return false;
    }
    const std::uint32_t phys = to_physical(vaddr);
    if (watch_trap(phys, false)) {
        watch_hit_ = true;
        return false;
    }
    if (MemoryMap::is_sfr(phys)) {
        out = sfr_read(phys | 0xA0000000u, N);
    } else if (Memory *m = memory_.find(phys)) {
        std::uint32_t v = 0;
        std::memcpy(&v, m->bytes.data() + (phys - m->physical), N);
        cycles_ += m->writable ? ram_wait_ : kCycleTable.flash_wait;
        out = v;
    } else {
        exception(ExcCode::DBE);
        return false;
    }
    if (every_instruction_ && observer_->after_access(vaddr, N, false)) {
        stop_after_access_ = true;
        horizon_ = 0;
    }
    return true;
}

template <unsigned N> inline bool Core::store(std::uint32_t vaddr, std::uint32_t value)
{
    return store_fast<N>(vaddr, value) || store_slow<N>(vaddr, value);
}

template <unsigned N> inline bool Core::store_fast(std::uint32_t vaddr, std::uint32_t value)
{
    const std::uint32_t offset = (vaddr & 0xDFFFFFFFu) - 0x80000000u;
    if (std::rotr(offset, kSizeShift<N>) < ram_limit_[kSizeIndex<N>]) {
        std::memcpy(memory_.ram.bytes.data() + offset, &value, N);
        memory_.ram.forget_code(offset);
        cycles_ += ram_wait_;
        poll_.spoiled = true;
        return true;
    }
    return false;
}

template <unsigned N> bool Core::store_slow(std::uint32_t vaddr, std::uint32_t value)
{
    if ((vaddr & (N - 1)) != 0 || (user_mode_ && vaddr >= 0x80000000u)) {
        exception(ExcCode::AdES, vaddr, true);
        return false;
    }
    const std::uint32_t phys = to_physical(vaddr);
    if (watch_trap(phys, true)) {
        watch_hit_ = true;
        return false;
    }
    if (Memory *m = memory_.find(phys)) {
        if (m->writable) {
            std::memcpy(m->bytes.data() + (phys - m->physical), &value, N);
            m->forget_code(phys - m->physical);
            cycles_ += ram_wait_;
        } else {
            // Flash is written by its programming sequence only; a store is lost.
            cycles_ += kCycleTable.flash_wait;
            // The first few are findings; a runaway loop is counted, not listed.
            if (stats_.flash_stores++ < 16) {
                char text[120];
                std::snprintf(text, sizeof text, "store to %s at 0x%08X by the instruction at 0x%08X ignored",
                              m->name, vaddr, pc_);
                diagnostics_.record(cycles_, "core", text);
            }
        }
        poll_.spoiled = true;
    } else if (MemoryMap::is_sfr(phys)) {
        sfr_write(phys | 0xA0000000u, N, value);
    } else {
        exception(ExcCode::DBE);
        return false;
    }
    if (every_instruction_ && observer_->after_access(vaddr, N, true)) {
        stop_after_access_ = true;
        horizon_ = 0;
    }
    return true;
}

// SWL (left) and SWR (right) of a little-endian core: the bytes of rt that fall in the
// addressed word, stored one by one.
bool Core::store_partial(std::uint32_t vaddr, std::uint32_t value, bool left)
{
    const std::uint32_t aligned = vaddr & ~3u;
    const unsigned b = vaddr & 3;
    if (left) {  // bytes aligned .. aligned + b get the top b + 1 bytes of rt
        for (unsigned i = 0; i <= b; ++i) {
            if (!store<1>(aligned + i, (value >> (8 * (3 - b + i))) & 0xFF)) {
                return false;
            }
        }
    } else {  // bytes vaddr .. aligned + 3 get the low 4 - b bytes of rt
        for (unsigned i = b; i < 4; ++i) {
            if (!store<1>(aligned + i, (value >> (8 * (i - b))) & 0xFF)) {
                return false;
            }
        }
    }
    return true;
}

// ---- Fetch ----

bool Core::fetch_slow(const Decoded *&d, std::uint32_t &index)
{
    if (pc_ & 1) {  // the ISA mode bit: MIPS16e code
        ++stats_.reserved_instructions;
        note("jump to MIPS16e code, not modelled (reserved instruction exception)");
        exception(ExcCode::RI);
        return false;
    }
    if (pc_ & 3) {
        exception(ExcCode::AdEL, pc_, true);
        return false;
    }
    if (user_mode_ && pc_ >= 0x80000000u) {
        exception(ExcCode::AdEL, pc_, true);
        return false;
    }
    const std::uint32_t phys = to_physical(pc_);
    Memory *m = memory_.find(phys);
    if (m == nullptr) {
        exception(ExcCode::IBE);
        return false;
    }
    code_memory_ = m;
    code_base_ = pc_ - (phys - m->physical);
    code_words_ = user_mode_ ? 0 : m->size / 4;
    index = (phys - m->physical) / 4;
    d = &m->code[index];
    return true;
}

// Word `index` of the code window decoded, or the mark of a breakpoint on it (which costs
// nothing itself: the word it stands for runs once the observer has let it).
void Core::fill(std::uint32_t index)
{
    Memory &m = *code_memory_;
    m.code[index] = breakpoint_at(m.physical + index * 4) ? Decoded{Op::Breakpoint}
                                                          : decoded_word(index);
}

Decoded Core::decoded_word(std::uint32_t index) const
{
    const Memory &m = *code_memory_;
    std::uint32_t word = 0;
    std::memcpy(&word, m.bytes.data() + index * 4, 4);
    const Cycles cost = kCycleTable.instruction + (m.writable ? 0 : kCycleTable.flash_wait);
    return decode(word, static_cast<std::uint8_t>(cost));
}

// ---- Running ----

// The interpreter. The state the next instruction needs (pc, the code window, the register
// set) lives in locals while code runs; OUT() hands it back to the members before anything that
// reads or changes them (an exception, a slow memory access, settle), IN() takes it up again.
// Each operation ends by dispatching the next one itself (DISPATCH), so that every operation has
// its own indirect jump for the host's branch predictor.
StopReason Core::run(Cycles deadline, bool single_step)
{
    static void *const kOps[] = {
#define SIM_CORE_OP_LABEL(name) &&op_##name,
        SIM_CORE_OPS(SIM_CORE_OP_LABEL)
#undef SIM_CORE_OP_LABEL
    };

    deadline_ = deadline;
    ++activity_;
    horizon_ = 0;
    ask_ = cleared_ = watch_hit_ = false;
    const std::uint64_t first = stats_.instructions;
    StopReason reason = StopReason::Deadline;
    skip_observer_ = single_step;

    std::uint32_t pc, npc, code_base, code_words, index;
    bool ds;
    std::uint32_t *r;
    const Decoded *code;
    const Decoded *dp;
    std::uint32_t rs, rt;
    std::uint64_t executed;

#define OUT()                              \
    do {                                   \
        pc_ = pc;                          \
        npc_ = npc;                        \
        delay_slot_ = ds;                  \
        stats_.instructions = executed;    \
    } while (0)
#define IN()                                                            \
    do {                                                                \
        pc = pc_;                                                       \
        npc = npc_;                                                     \
        ds = delay_slot_;                                               \
        executed = stats_.instructions;                                 \
        r = r_;                                                         \
        code_base = code_base_;                                         \
        code_words = code_words_;                                       \
        code = code_memory_ != nullptr ? code_memory_->code.data() : nullptr; \
    } while (0)
#define DISPATCH()                                              \
    do {                                                        \
        if (cycles_ >= horizon_) [[unlikely]] {                 \
            goto slow;                                          \
        }                                                       \
        index = std::rotr(pc - code_base, 2);                   \
        if (index >= code_words) [[unlikely]] {                 \
            goto refetch;                                       \
        }                                                       \
        dp = code + index;                                      \
        cycles_ += dp->cycles;                                  \
        ++executed;                                             \
        rs = r[dp->rs];                                         \
        rt = r[dp->rt];                                         \
        goto *kOps[static_cast<unsigned>(dp->op)];              \
    } while (0)
#define NEXT()             \
    do {                   \
        pc = npc;          \
        npc += 4;          \
        ds = false;        \
        DISPATCH();        \
    } while (0)
#define CALL(...)     \
    do {              \
        OUT();        \
        __VA_ARGS__;  \
        IN();         \
    } while (0)
#define RAISE(...)                  \
    do {                            \
        CALL(exception(__VA_ARGS__)); \
        DISPATCH();                 \
    } while (0)
#define NOTE_BRANCH_IN_SLOT()                      \
    do {                                           \
        if (ds) [[unlikely]] {                     \
            CALL(note("branch in a delay slot"));  \
        }                                          \
    } while (0)
#define TAKE(target)          \
    do {                      \
        const std::uint32_t target_ = (target); \
        pc = npc;             \
        npc = target_;        \
        ds = true;            \
        DISPATCH();           \
    } while (0)
#define BRANCH_IF(condition)                                        \
    do {                                                            \
        NOTE_BRANCH_IN_SLOT();                                      \
        if (condition) {                                            \
            if (dp->imm < 0) {                                      \
                CALL(poll_check());                                 \
            }                                                       \
            TAKE(pc + 4 + static_cast<std::uint32_t>(dp->imm));     \
        }                                                           \
        pc = npc;                                                   \
        npc += 4;                                                   \
        ds = true;                                                  \
        DISPATCH();                                                 \
    } while (0)
// A likely branch not taken drops its delay slot.
#define BRANCH_LIKELY_IF(condition)                                 \
    do {                                                            \
        NOTE_BRANCH_IN_SLOT();                                      \
        if (condition) {                                            \
            if (dp->imm < 0) {                                      \
                CALL(poll_check());                                 \
            }                                                       \
            TAKE(pc + 4 + static_cast<std::uint32_t>(dp->imm));     \
        }                                                           \
        pc = npc + 4;                                               \
        npc = pc + 4;                                               \
        ds = false;                                                 \
        cycles_ += kCycleTable.annulled_slot;                       \
        DISPATCH();                                                 \
    } while (0)
#define TRAP_IF(condition)         \
    do {                           \
        if (condition) {           \
            RAISE(ExcCode::Tr);    \
        }                          \
        NEXT();                    \
    } while (0)
// A slow access that fails has raised an exception, or met a watched word before doing
// anything (then the instruction is taken back, to be asked about).
#define ACCESS_FAILED()                                           \
    do {                                                          \
        if (watch_hit_) [[unlikely]] {                            \
            goto watched;                                         \
        }                                                         \
        DISPATCH();                                               \
    } while (0)
#define LOAD(size, address, out)                                  \
    do {                                                          \
        if (!load_fast<size>(address, out)) {                     \
            bool ok_;                                             \
            CALL(ok_ = load_slow<size>(address, out));            \
            if (!ok_) {                                           \
                ACCESS_FAILED();                                  \
            }                                                     \
        }                                                         \
    } while (0)
#define STORE(size, address, value)                               \
    do {                                                          \
        if (!store_fast<size>(address, value)) {                  \
            bool ok_;                                             \
            CALL(ok_ = store_slow<size>(address, value));         \
            if (!ok_) {                                           \
                ACCESS_FAILED();                                  \
            }                                                     \
        }                                                         \
    } while (0)
#define SP_MOVED()                   \
    do {                             \
        if (dp->writes_sp) [[unlikely]] { \
            CALL(note_sp());         \
        }                            \
    } while (0)
#define KERNEL_ONLY()                      \
    do {                                   \
        if (user_mode_) [[unlikely]] {     \
            RAISE(ExcCode::CpU);           \
        }                                  \
    } while (0)

    IN();
    DISPATCH();

slow:
    // Between two instructions, at an event, the deadline, or when something asked for a look.
    OUT();
    cleared_ = false;
    if (stop_after_access_) {
        stop_after_access_ = false;
        reason = StopReason::Observer;
        goto stop;
    }
    if (single_step && stats_.instructions != first) {
        reason = StopReason::Step;
        goto stop;
    }
    {
        const std::uint32_t before = pc_;
        const std::uint64_t entries = activity_;
        if (!settle()) {
            reason = StopReason::Fault;
            goto stop;
        }
        // A step that starts with an interrupt stops at its vector, before its first instruction.
        if (single_step && activity_ != entries && pc_ != before) {
            reason = StopReason::Step;
            goto stop;
        }
    }
    if (cycles_ >= deadline_) {
        reason = StopReason::Deadline;
        goto stop;
    }
    {
        // The observer is asked before every instruction, or before one at a stop point; the
        // instruction then runs as it is (a step's first one runs unasked), and back here after.
        const bool ask = observer_ != nullptr && (every_instruction_ || ask_) && !skip_observer_;
        if (ask && observer_->before_instruction(pc_)) {
            reason = StopReason::Observer;
            goto stop;
        }
        cleared_ = ask || ask_ || skip_observer_;
        ask_ = skip_observer_ = false;
        horizon_ = cleared_ || single_step ? cycles_ : std::min(clock_.next_time(), deadline_);
    }
    IN();

refetch:
    index = std::rotr(pc - code_base, 2);
    if (index < code_words) {
        dp = code + index;
    } else {
        bool fetched;
        CALL(fetched = fetch_slow(dp, index));
        if (!fetched) {
            DISPATCH();
        }
    }
    cycles_ += dp->cycles;
    ++executed;
    rs = r[dp->rs];
    rt = r[dp->rt];
    goto *kOps[static_cast<unsigned>(dp->op)];

op_Undecoded:  // costs nothing itself: decoded, it runs at once
    cycles_ -= dp->cycles;  // a forgotten entry keeps the cost of what it was
    OUT();
    fill(index);
    --stats_.instructions;
    IN();
    goto refetch;
op_Breakpoint:
    --executed;
    if (!cleared_) {  // to the observer first
        poll_.spoiled = true;
        ask_ = true;
        horizon_ = 0;
        DISPATCH();
    }
    stepped_over_ = decoded_word(index);
    dp = &stepped_over_;
    cycles_ += dp->cycles;
    ++executed;
    rs = r[dp->rs];
    rt = r[dp->rt];
    goto *kOps[static_cast<unsigned>(dp->op)];
op_Nop: NEXT();
op_Reserved: CALL(reserved_instruction(*dp)); DISPATCH();
op_CoprocessorUnusable:
    CALL(note("coprocessor instruction (coprocessor unusable exception)"));
    RAISE(ExcCode::CpU, 0, false, dp->sa);

op_Sll: r[dp->rd] = rt << dp->sa; NEXT();
op_Srl: r[dp->rd] = rt >> dp->sa; NEXT();
op_Sra: r[dp->rd] = static_cast<std::uint32_t>(s32(rt) >> dp->sa); NEXT();
op_Sllv: r[dp->rd] = rt << (rs & 31); NEXT();
op_Srlv: r[dp->rd] = rt >> (rs & 31); NEXT();
op_Srav: r[dp->rd] = static_cast<std::uint32_t>(s32(rt) >> (rs & 31)); NEXT();
op_Rotr: r[dp->rd] = std::rotr(rt, dp->sa); NEXT();
op_Rotrv: r[dp->rd] = std::rotr(rt, static_cast<int>(rs & 31)); NEXT();

op_Add: {
    std::int32_t sum;
    if (__builtin_add_overflow(s32(rs), s32(rt), &sum)) {
        RAISE(ExcCode::Ov);
    }
    r[dp->rd] = static_cast<std::uint32_t>(sum);
    SP_MOVED();
    NEXT();
}
op_Addu: r[dp->rd] = rs + rt; SP_MOVED(); NEXT();
op_Sub: {
    std::int32_t diff;
    if (__builtin_sub_overflow(s32(rs), s32(rt), &diff)) {
        RAISE(ExcCode::Ov);
    }
    r[dp->rd] = static_cast<std::uint32_t>(diff);
    SP_MOVED();
    NEXT();
}
op_Subu: r[dp->rd] = rs - rt; SP_MOVED(); NEXT();
op_And: r[dp->rd] = rs & rt; NEXT();
op_Or: r[dp->rd] = rs | rt; NEXT();
op_Xor: r[dp->rd] = rs ^ rt; NEXT();
op_Nor: r[dp->rd] = ~(rs | rt); NEXT();
op_Slt: r[dp->rd] = s32(rs) < s32(rt); NEXT();
op_Sltu: r[dp->rd] = rs < rt; NEXT();
op_Movz: if (rt == 0) { r[dp->rd] = rs; } NEXT();
op_Movn: if (rt != 0) { r[dp->rd] = rs; } NEXT();
op_Addi: {
    std::int32_t sum;
    if (__builtin_add_overflow(s32(rs), dp->imm, &sum)) {
        RAISE(ExcCode::Ov);
    }
    r[dp->rd] = static_cast<std::uint32_t>(sum);
    SP_MOVED();
    NEXT();
}
op_Addiu: r[dp->rd] = rs + static_cast<std::uint32_t>(dp->imm); SP_MOVED(); NEXT();
op_Slti: r[dp->rd] = s32(rs) < dp->imm; NEXT();
op_Sltiu: r[dp->rd] = rs < static_cast<std::uint32_t>(dp->imm); NEXT();
op_Andi: r[dp->rd] = rs & static_cast<std::uint32_t>(dp->imm); NEXT();
op_Ori: r[dp->rd] = rs | static_cast<std::uint32_t>(dp->imm); NEXT();
op_Xori: r[dp->rd] = rs ^ static_cast<std::uint32_t>(dp->imm); NEXT();
op_Lui: r[dp->rd] = static_cast<std::uint32_t>(dp->imm); NEXT();
op_Clz: r[dp->rd] = static_cast<std::uint32_t>(std::countl_zero(rs)); NEXT();
op_Clo: r[dp->rd] = static_cast<std::uint32_t>(std::countl_one(rs)); NEXT();
op_Seb: r[dp->rd] = static_cast<std::uint32_t>(static_cast<std::int8_t>(rt)); NEXT();
op_Seh: r[dp->rd] = static_cast<std::uint32_t>(static_cast<std::int16_t>(rt)); NEXT();
op_Wsbh: r[dp->rd] = ((rt & 0x00FF00FFu) << 8) | ((rt >> 8) & 0x00FF00FFu); NEXT();
op_Ext: r[dp->rd] = (rs >> dp->sa) & static_cast<std::uint32_t>(dp->imm); NEXT();
op_Ins: {
    const std::uint32_t mask = static_cast<std::uint32_t>(dp->imm);
    r[dp->rd] = (rt & ~mask) | ((rs << dp->sa) & mask);
    NEXT();
}

op_Mfhi: r[dp->rd] = hi_; NEXT();
op_Mthi: hi_ = rs; NEXT();
op_Mflo: r[dp->rd] = lo_; NEXT();
op_Mtlo: lo_ = rs; NEXT();
op_Mult: {
    const std::int64_t p = std::int64_t(s32(rs)) * s32(rt);
    lo_ = u32(p);
    hi_ = u32(p >> 32);
    cycles_ += multiply_cycles(rt, true);
    NEXT();
}
op_Multu: {
    const std::uint64_t p = std::uint64_t(rs) * rt;
    lo_ = static_cast<std::uint32_t>(p);
    hi_ = static_cast<std::uint32_t>(p >> 32);
    cycles_ += multiply_cycles(rt, false);
    NEXT();
}
op_Madd:
op_Msub: {
    // The 64-bit accumulator wraps, as the hardware's does: the sum in unsigned arithmetic.
    const std::uint64_t acc = (std::uint64_t(hi_) << 32) | lo_;
    const std::uint64_t p = static_cast<std::uint64_t>(std::int64_t(s32(rs)) * s32(rt));
    const std::uint64_t v = dp->op == Op::Madd ? acc + p : acc - p;
    lo_ = static_cast<std::uint32_t>(v);
    hi_ = static_cast<std::uint32_t>(v >> 32);
    cycles_ += multiply_cycles(rt, true);
    NEXT();
}
op_Maddu:
op_Msubu: {
    const std::uint64_t acc = (std::uint64_t(hi_) << 32) | lo_;
    const std::uint64_t p = std::uint64_t(rs) * rt;
    const std::uint64_t v = dp->op == Op::Maddu ? acc + p : acc - p;
    lo_ = static_cast<std::uint32_t>(v);
    hi_ = static_cast<std::uint32_t>(v >> 32);
    cycles_ += multiply_cycles(rt, false);
    NEXT();
}
op_Mul:
    r[dp->rd] = u32(std::int64_t(s32(rs)) * s32(rt));
    cycles_ += kCycleTable.mul - kCycleTable.instruction;
    NEXT();
op_Div:
    divide_signed(rs, rt, lo_, hi_);
    cycles_ += divide_cycles(rs, true);
    NEXT();
op_Divu:
    divide_unsigned(rs, rt, lo_, hi_);
    cycles_ += divide_cycles(rs, false);
    NEXT();

op_J: {
    NOTE_BRANCH_IN_SLOT();
    const std::uint32_t target = ((pc + 4) & 0xF0000000u) | (static_cast<std::uint32_t>(dp->imm) << 2);
    if (target <= pc) {
        CALL(poll_check());
    }
    TAKE(target);
}
op_Jal:
    NOTE_BRANCH_IN_SLOT();
    r[31] = pc + 8;
    TAKE(((pc + 4) & 0xF0000000u) | (static_cast<std::uint32_t>(dp->imm) << 2));
op_Jr:
    NOTE_BRANCH_IN_SLOT();
    TAKE(rs);
op_Jalr:
    NOTE_BRANCH_IN_SLOT();
    r[dp->rd] = pc + 8;
    TAKE(rs);
op_Beq: BRANCH_IF(rs == rt);
op_Bne: BRANCH_IF(rs != rt);
op_Blez: BRANCH_IF(s32(rs) <= 0);
op_Bgtz: BRANCH_IF(s32(rs) > 0);
op_Bltz: BRANCH_IF(s32(rs) < 0);
op_Bgez: BRANCH_IF(s32(rs) >= 0);
op_Bltzal: r[31] = pc + 8; BRANCH_IF(s32(rs) < 0);
op_Bgezal: r[31] = pc + 8; BRANCH_IF(s32(rs) >= 0);
op_Beql: BRANCH_LIKELY_IF(rs == rt);
op_Bnel: BRANCH_LIKELY_IF(rs != rt);
op_Blezl: BRANCH_LIKELY_IF(s32(rs) <= 0);
op_Bgtzl: BRANCH_LIKELY_IF(s32(rs) > 0);
op_Bltzl: BRANCH_LIKELY_IF(s32(rs) < 0);
op_Bgezl: BRANCH_LIKELY_IF(s32(rs) >= 0);
op_Bltzall: r[31] = pc + 8; BRANCH_LIKELY_IF(s32(rs) < 0);
op_Bgezall: r[31] = pc + 8; BRANCH_LIKELY_IF(s32(rs) >= 0);

op_Syscall: RAISE(ExcCode::Sys);
op_Break: RAISE(ExcCode::Bp);
op_Teq: TRAP_IF(rs == rt);
op_Tne: TRAP_IF(rs != rt);
op_Tge: TRAP_IF(s32(rs) >= s32(rt));
op_Tgeu: TRAP_IF(rs >= rt);
op_Tlt: TRAP_IF(s32(rs) < s32(rt));
op_Tltu: TRAP_IF(rs < rt);
op_Teqi: TRAP_IF(s32(rs) == dp->imm);
op_Tnei: TRAP_IF(s32(rs) != dp->imm);
op_Tgei: TRAP_IF(s32(rs) >= dp->imm);
op_Tgeiu: TRAP_IF(rs >= static_cast<std::uint32_t>(dp->imm));
op_Tlti: TRAP_IF(s32(rs) < dp->imm);
op_Tltiu: TRAP_IF(rs < static_cast<std::uint32_t>(dp->imm));

op_Lb: {
    std::uint32_t v;
    LOAD(1, rs + static_cast<std::uint32_t>(dp->imm), v);
    r[dp->rd] = static_cast<std::uint32_t>(static_cast<std::int8_t>(v));
    NEXT();
}
op_Lbu: {
    std::uint32_t v;
    LOAD(1, rs + static_cast<std::uint32_t>(dp->imm), v);
    r[dp->rd] = v;
    NEXT();
}
op_Lh: {
    std::uint32_t v;
    LOAD(2, rs + static_cast<std::uint32_t>(dp->imm), v);
    r[dp->rd] = static_cast<std::uint32_t>(static_cast<std::int16_t>(v));
    NEXT();
}
op_Lhu: {
    std::uint32_t v;
    LOAD(2, rs + static_cast<std::uint32_t>(dp->imm), v);
    r[dp->rd] = v;
    NEXT();
}
op_Lw: {
    std::uint32_t v;
    LOAD(4, rs + static_cast<std::uint32_t>(dp->imm), v);
    r[dp->rd] = v;
    NEXT();
}
op_Ll: {
    std::uint32_t v;
    LOAD(4, rs + static_cast<std::uint32_t>(dp->imm), v);
    r[dp->rd] = v;
    llbit_ = true;
    NEXT();
}
op_Lwl:
op_Lwr: {
    const std::uint32_t address = rs + static_cast<std::uint32_t>(dp->imm);
    const unsigned b = address & 3;
    std::uint32_t w;
    LOAD(4, address & ~3u, w);
    if (dp->op == Op::Lwl) {  // the addressed byte and those below it, into the top of rt
        const unsigned keep = 8 * (3 - b);
        const std::uint32_t kept = keep == 0 ? 0 : rt & ((1u << keep) - 1);
        r[dp->rd] = (w << keep) | kept;
    } else {  // the addressed byte and those above it, into the bottom of rt
        const unsigned drop = 8 * b;
        const std::uint32_t kept = drop == 0 ? 0 : rt & ~(0xFFFFFFFFu >> drop);
        r[dp->rd] = (w >> drop) | kept;
    }
    NEXT();
}
op_Sb: STORE(1, rs + static_cast<std::uint32_t>(dp->imm), rt & 0xFF); NEXT();
op_Sh: STORE(2, rs + static_cast<std::uint32_t>(dp->imm), rt & 0xFFFF); NEXT();
op_Sw: STORE(4, rs + static_cast<std::uint32_t>(dp->imm), rt); NEXT();
op_Swl:
op_Swr: {
    bool ok;
    // Its bytes lie in one word: a watched word stops the first, before any is stored.
    CALL(ok = store_partial(rs + static_cast<std::uint32_t>(dp->imm), rt, dp->op == Op::Swl));
    if (!ok) {
        ACCESS_FAILED();
    }
    NEXT();
}
op_Sc: {
    const std::uint32_t address = rs + static_cast<std::uint32_t>(dp->imm);
    if (address & 3) {
        RAISE(ExcCode::AdES, address, true);
    }
    if (llbit_) {
        STORE(4, address, rt);
    }
    r[dp->rd] = llbit_ ? 1 : 0;
    NEXT();
}

op_Mfc0:
    KERNEL_ONLY();
    r[dp->rd] = cp0(dp->imm, dp->sa);
    poll_.spoiled = true;
    NEXT();
op_Mtc0:
    KERNEL_ONLY();
    CALL(set_cp0(dp->imm, dp->sa, rt));
    poll_.spoiled = true;
    NEXT();
op_Di:
op_Ei:
    KERNEL_ONLY();
    r[dp->rd] = status_;
    CALL(write_status(dp->op == Op::Ei ? status_ | cp0::kIE : status_ & ~cp0::kIE));
    poll_.spoiled = true;
    NEXT();
op_Eret:
    KERNEL_ONLY();
    if (ds) [[unlikely]] {
        CALL(note("ERET in a delay slot"));
    }
    CALL(eret());
    DISPATCH();
op_Wait:
    KERNEL_ONLY();
    waiting_ = true;
    horizon_ = 0;
    NEXT();
op_Rdpgpr:
    KERNEL_ONLY();
    r[dp->rd] = dp->rt == 0 ? 0 : gpr_[((srsctl_ >> 6) & 0xF) > 0 ? 1 : 0][dp->rt];
    NEXT();
op_Wrpgpr:
    KERNEL_ONLY();
    gpr_[((srsctl_ >> 6) & 0xF) > 0 ? 1 : 0][dp->rd] = rt;
    NEXT();
op_Rdhwr: {
    const int reg = dp->imm;
    if (reg > 3 || (user_mode_ && !((hwrena_ >> reg) & 1))) {
        CALL(reserved_instruction(*dp));
        DISPATCH();
    }
    // CPUNum 0, SYNCI step 0 (no cache), the cycle counter and its resolution.
    r[dp->rd] = reg == 2 ? count() : reg == 3 ? 2 : 0;
    poll_.spoiled = true;
    NEXT();
}

watched:
    // The instruction is taken back whole (nothing of it has happened but its count and cost)
    // and asked about.
    watch_hit_ = false;
    cycles_ -= dp->cycles;
    --executed;
    poll_.spoiled = true;
    ask_ = true;
    horizon_ = 0;
    DISPATCH();

stop:
#undef OUT
#undef IN
#undef DISPATCH
#undef NEXT
#undef CALL
#undef RAISE
#undef NOTE_BRANCH_IN_SLOT
#undef TAKE
#undef BRANCH_IF
#undef BRANCH_LIKELY_IF
#undef TRAP_IF
#undef LOAD
#undef STORE
#undef ACCESS_FAILED
#undef SP_MOVED
#undef KERNEL_ONLY
    account_context();
    if (clock_.now() < cycles_) {
        clock_.advance_to(cycles_);
    }
    return reason;
}

} // namespace sim
