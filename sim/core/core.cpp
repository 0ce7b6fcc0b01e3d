#include "core.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace sim {

static_assert(std::endian::native == std::endian::little,
              "the chip is little endian and its memories are kept as host words");

namespace {

// The constant CP0 registers of this core.
// Company 1 (MIPS), processor 0x87 (M4K), revision 0x65. UNCONFIRMED: one source only; the
// company field is the architecture's, the rest is to check against a chip.
constexpr std::uint32_t kPrid = 0x00018765;
constexpr std::uint32_t kConfig1 = 0x80000006;  // Config2 follows; no TLB, no caches; MIPS16e, EJTAG
constexpr std::uint32_t kConfig2 = 0x80000000;  // Config3 follows; no L2
constexpr std::uint32_t kConfig3 = 0x00000060;  // VEIC (external interrupt controller), VInt
// Config: Config1 follows, KSEG2/3 and KUSEG uncached (2), release 2, fixed mapping MMU, K0.
constexpr std::uint32_t kConfigFixed = 0x80000000u | (2u << 28) | (2u << 25) | (1u << 10) | (3u << 7);

// Writable bits.
constexpr std::uint32_t kStatusWritable = 0x1858FC17;  // CU0 RP BEV SR NMI IPL UM ERL EXL IE
constexpr std::uint32_t kCauseWritable = cp0::kDC | cp0::kIV | 0x300;  // DC, IV, IP1..IP0
constexpr std::uint32_t kIntCtlWritable = 0x1F << 5;                  // VS
constexpr std::uint32_t kSrsCtlWritable = (0xFu << 12) | (0xFu << 6); // ESS, PSS
constexpr std::uint32_t kSrsCtlHss = 1u << 26;                        // one shadow set
constexpr std::uint32_t kEbaseWritable = 0x3FFFF000;

// The shadow register set an interrupt of each level runs on, in multi-vector mode: level 7 on
// the shadow set, the others on the normal set. UNCONFIRMED: the chip facts mark which level
// uses the shadow set on the MX1xx/2xx as resting on one source; the image avoids level 7.
constexpr std::array<unsigned, 8> kShadowSetOfLevel = {0, 0, 0, 0, 0, 0, 0, 1};

} // namespace

const char *exception_name(ExcCode code)
{
    switch (code) {
    case ExcCode::Int: return "interrupt";
    case ExcCode::AdEL: return "address error on load or fetch";
    case ExcCode::AdES: return "address error on store";
    case ExcCode::IBE: return "bus error on fetch";
    case ExcCode::DBE: return "bus error on load or store";
    case ExcCode::Sys: return "system call";
    case ExcCode::Bp: return "breakpoint";
    case ExcCode::RI: return "reserved instruction";
    case ExcCode::CpU: return "coprocessor unusable";
    case ExcCode::Ov: return "arithmetic overflow";
    case ExcCode::Tr: return "trap";
    }
    return "exception";
}

Core::Core(Scheduler &clock, Diagnostics &diagnostics, Bus &bus, IntController &intc)
    : clock_(clock), diagnostics_(diagnostics), bus_(bus), intc_(intc),
      compare_event_(clock, "core timer compare", [this] { compare_match(); })
{
    power_on();
}

// ---- Memory ----

bool Core::load(const std::vector<MemoryBlock> &blocks, std::string &error)
{
    code_words_ = 0;
    return memory_.load(blocks, error);
}

bool Core::peek(std::uint32_t vaddr, void *out, std::uint32_t length)
{
    auto *dst = static_cast<std::uint8_t *>(out);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t phys = to_physical(vaddr + i);
        if (memory_.peek(phys, dst + i, 1)) {
            continue;
        }
        std::uint32_t word = 0;
        if (!MemoryMap::is_sfr(phys) || !bus_.peek((phys | 0xA0000000u) & ~3u, word)) {
            return false;
        }
        dst[i] = static_cast<std::uint8_t>(word >> (8 * (phys & 3)));
    }
    return true;
}

bool Core::poke(std::uint32_t vaddr, const void *data, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i) {
        if (memory_.find(to_physical(vaddr + i)) == nullptr) {
            return false;
        }
    }
    const auto *src = static_cast<const std::uint8_t *>(data);
    for (std::uint32_t i = 0; i < length; ++i) {
        memory_.poke(to_physical(vaddr + i), src + i, 1);
    }
    ++activity_;
    return true;
}

// ---- Reset ----

void Core::power_on()
{
    memory_.clear_ram();
    std::memset(gpr_, 0, sizeof gpr_);
    hi_ = lo_ = 0;
    stats_ = CoreStats{};
    fault_.reset();
    resets_.clear();
    last_exception_.clear();
    cycles_ = clock_.now();
    perform_reset();
}

void Core::reset(const std::string &cause)
{
    const std::string context = exception_context();
    resets_.push_back({cycles_, context.empty() ? cause : cause + " in the handler of " + context,
                       !context.empty(), context.empty() ? 0 : last_exception_pc_});
    reset_pending_ = true;
    horizon_ = 0;
}

std::string Core::exception_context() const
{
    return context_depth_ > 0 ? last_exception_ : std::string();
}

void Core::perform_reset()
{
    reset_pending_ = false;
    // Reset loop: the image's exception path reset the chip twice in a row for the same
    // exception at the same place; it would go on for ever.
    if (resets_.size() >= 2) {
        const CoreReset &a = resets_[resets_.size() - 1], &b = resets_[resets_.size() - 2];
        if (a.from_exception && b.from_exception && a.cause == b.cause) {
            halt("the chip resets over and over: " + a.cause, last_exception_pc_);
        }
    }
    status_ = cp0::kBEV | cp0::kERL;
    error_epc_ = pc_;
    cause_ = 0;
    intctl_ = 0;
    srsctl_ = kSrsCtlHss;
    srsmap_ = 0;
    ebase_ = 0x80000000;
    hwrena_ = 0;
    config0_k0_ = 2;
    compare_ = 0;
    count_at_origin_ = 0;
    count_origin_ = cycles_;
    compare_armed_ = false;
    compare_event_.cancel();
    r_ = gpr_[0];
    llbit_ = false;
    waiting_ = false;
    ram_wait_ = kCycleTable.ram_wait;  // BMXCON.BMXWSDRM is set out of reset
    pc_ = kResetVector;
    npc_ = kResetVector + 4;
    delay_slot_ = false;
    context_depth_ = 0;
    context_since_ = cycles_;
    pending_vector_ = -1;
    last_vector_ = 1;
    ++activity_;
    update_fast_paths();
    horizon_ = 0;
}

void Core::halt(const std::string &cause, std::uint32_t pc)
{
    if (fault_) {
        return;
    }
    std::uint32_t word = 0;
    const bool known = peek(pc, &word, 4);
    fault_ = CoreFault{cycles_, pc, known ? word : 0, known, cause};
    horizon_ = 0;
}

// ---- Registers ----

void Core::set_pc(std::uint32_t pc)
{
    pc_ = pc;
    npc_ = pc + 4;
    delay_slot_ = false;
    waiting_ = false;
    ++activity_;
}

void Core::set_gpr(int n, std::uint32_t value)
{
    if (n > 0 && n < 32) {
        r_[n] = value;
        ++activity_;
    }
}

void Core::set_shadow_gpr(int set, int n, std::uint32_t value)
{
    if (n > 0 && n < 32) {
        gpr_[set & 1][n] = value;
        ++activity_;
    }
}

std::uint32_t Core::cp0(int reg, int sel) const
{
    switch (reg * 8 + sel) {
    case cp0::kHwrEna * 8: return hwrena_;
    case cp0::kBadVAddr * 8: return bad_vaddr_;
    case cp0::kCount * 8: return count();
    case cp0::kCompare * 8: return compare_;
    case cp0::kStatus * 8: return status_;
    case cp0::kStatus * 8 + 1: return intctl_;
    case cp0::kStatus * 8 + 2: return srsctl_;
    case cp0::kStatus * 8 + 3: return srsmap_;
    case cp0::kCause * 8: return cause_;
    case cp0::kEpc * 8: return epc_;
    case cp0::kPrid * 8: return kPrid;
    case cp0::kPrid * 8 + 1: return ebase_;
    case cp0::kConfig * 8: return kConfigFixed | config0_k0_;
    case cp0::kConfig * 8 + 1: return kConfig1;
    case cp0::kConfig * 8 + 2: return kConfig2;
    case cp0::kConfig * 8 + 3: return kConfig3;
    case cp0::kErrorEpc * 8: return error_epc_;
    default: return 0;  // not on this core, or EJTAG's (not modelled)
    }
}

void Core::set_cp0(int reg, int sel, std::uint32_t value)
{
    switch (reg * 8 + sel) {
    case cp0::kHwrEna * 8: hwrena_ = value & 0xF; break;
    case cp0::kCount * 8: set_count(value); break;
    case cp0::kCompare * 8:
        compare_ = value;
        cause_ &= ~cp0::kTI;
        compare_armed_ = true;
        arm_compare(clock_.now() > cycles_ ? clock_.now() : cycles_);
        break;
    case cp0::kStatus * 8: write_status((status_ & ~kStatusWritable) | (value & kStatusWritable)); break;
    case cp0::kStatus * 8 + 1: intctl_ = value & kIntCtlWritable; break;
    case cp0::kStatus * 8 + 2: srsctl_ = (srsctl_ & ~kSrsCtlWritable) | (value & kSrsCtlWritable); break;
    case cp0::kStatus * 8 + 3: srsmap_ = value; break;
    case cp0::kCause * 8: {
        const std::uint32_t before = count();
        const std::uint32_t was = cause_;
        cause_ = (cause_ & ~kCauseWritable) | (value & kCauseWritable);
        if ((was ^ cause_) & cp0::kDC) {  // Count stops or goes on from where it stands
            count_at_origin_ = before;
            count_origin_ = cycles_;
            arm_compare(cycles_);
        }
        // The software interrupts go to the interrupt controller as its sources CS0 and CS1.
        if (cause_ & 0x100) {
            intc_.raise(1);
        }
        if (cause_ & 0x200) {
            intc_.raise(2);
        }
        break;
    }
    case cp0::kEpc * 8: epc_ = value; break;
    case cp0::kPrid * 8 + 1: ebase_ = 0x80000000u | (value & kEbaseWritable); break;
    case cp0::kConfig * 8: config0_k0_ = value & 7; break;
    case cp0::kErrorEpc * 8: error_epc_ = value; break;
    default: break;  // read-only, or not on this core
    }
    horizon_ = 0;
}

void Core::write_status(std::uint32_t value)
{
    status_ = value;
    update_fast_paths();
    horizon_ = 0;
}

void Core::update_fast_paths()
{
    user_mode_ = (status_ & (cp0::kUM | cp0::kEXL | cp0::kERL)) == cp0::kUM;
    const bool slow = user_mode_ || every_instruction_ || watching_;
    ram_limit_[0] = slow ? 0 : kRamSize;
    ram_limit_[1] = slow ? 0 : kRamSize / 2;
    ram_limit_[2] = slow ? 0 : kRamSize / 4;
    code_words_ = 0;
}

void Core::select_set(unsigned set)
{
    set = set > 1 ? 1 : set;
    srsctl_ = (srsctl_ & ~0xFu) | set;
    r_ = gpr_[set];
}

// ---- Count and Compare ----

std::uint32_t Core::count() const
{
    if (cause_ & cp0::kDC) {
        return count_at_origin_;
    }
    return count_at_origin_ + static_cast<std::uint32_t>((cycles_ - count_origin_) / 2);
}

void Core::set_count(std::uint32_t value)
{
    count_at_origin_ = value;
    count_origin_ = cycles_;
    compare_armed_ = true;
    arm_compare(cycles_);
}

// Schedules the moment Count next becomes equal to Compare, seen from time `at`.
void Core::arm_compare(Cycles at)
{
    compare_event_.cancel();
    if (!compare_armed_ || (cause_ & cp0::kDC)) {
        return;
    }
    const std::uint64_t ticks = (at - count_origin_) / 2;
    const std::uint32_t now_count = count_at_origin_ + static_cast<std::uint32_t>(ticks);
    std::uint64_t delta = static_cast<std::uint32_t>(compare_ - now_count);
    if (delta == 0) {
        delta = 1ull << 32;
    }
    compare_event_.schedule_at(count_origin_ + 2 * (ticks + delta));
}

// The core timer interrupt: Cause.TI and the interrupt controller's source CT (IRQ 0).
void Core::compare_match()
{
    cause_ |= cp0::kTI;
    intc_.raise(0);
    arm_compare(clock_.now());
}

// ---- Statistics of contexts ----

void Core::account_context()
{
    const Cycles spent = cycles_ - context_since_;
    context_since_ = cycles_;
    const int c = context_depth_ == 0 ? kMainLine : contexts_[context_depth_ - 1];
    if (c == kMainLine) {
        stats_.main_line_cycles += spent;
    } else if (c == kGeneralException) {
        stats_.exception_cycles += spent;
    } else {
        stats_.vectors[c].cycles += spent;
    }
}

void Core::enter_context(int context)
{
    account_context();
    if (context_depth_ < static_cast<int>(contexts_.size())) {
        contexts_[context_depth_++] = context;
    } else {
        contexts_.back() = context;  // nested deeper than any image goes: keep the innermost
    }
}

void Core::leave_context()
{
    account_context();
    if (context_depth_ > 0) {
        --context_depth_;
    }
}

void Core::note(const char *what)
{
    if (stats_.notes.size() < CoreStats::kMaxNotes) {
        stats_.notes.push_back({cycles_, pc_, word_at(pc_), what});
    }
}

std::uint32_t Core::word_at(std::uint32_t vaddr)
{
    std::uint32_t word = 0;
    memory_.peek(to_physical(vaddr), &word, 4);
    return word;
}

// After $sp moved by itself (a prologue's addiu, an epilogue's): the deepest stack, and a
// stack that has left RAM.
void Core::note_sp()
{
    const std::uint32_t sp = r_[29];
    if (sp < stats_.lowest_sp) {
        stats_.lowest_sp = sp;
        stats_.lowest_sp_pc = pc_;
    }
    if (!kernel_segment(sp) || to_physical(sp) - kRamPhysical > kRamSize) {
        if (!stats_.stack_left_ram) {
            stats_.stack_left_ram = true;
            note("the stack pointer left RAM");
        }
    }
}

// ---- Exceptions and interrupts ----

std::uint32_t Core::vector_address(bool interrupt, int vector) const
{
    const bool bev = status_ & cp0::kBEV;
    const std::uint32_t base = bev ? 0xBFC00200u : (ebase_ & 0xFFFFF000u);
    if (!interrupt || !(cause_ & cp0::kIV)) {
        return base + 0x180;
    }
    const std::uint32_t spacing = ((intctl_ >> 5) & 0x1F) << 5;
    if (bev || spacing == 0) {
        return base + 0x200;
    }
    return base + 0x200 + static_cast<std::uint32_t>(vector) * spacing;
}

void Core::exception(ExcCode code, std::uint32_t bad_vaddr, bool has_bad_vaddr, unsigned coprocessor)
{
    const std::uint32_t at = delay_slot_ ? pc_ - 4 : pc_;
    // An exception raised by the first instruction of the vector just entered: the vector
    // itself is broken (nothing there, erased flash) and the core would loop for ever.
    if (pc_ == last_vector_ && stats_.instructions - instructions_at_vector_ <= 1) {
        char text[160];
        std::snprintf(text, sizeof text, "%s at the exception vector 0x%08X itself",
                      exception_name(code), pc_);
        halt(text, pc_);
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "%s at 0x%08X (instruction 0x%08X)", exception_name(code),
                  pc_, word_at(pc_));
    last_exception_ = text;
    last_exception_pc_ = pc_;
    if (has_bad_vaddr) {
        bad_vaddr_ = bad_vaddr;
    }
    if (!(status_ & cp0::kEXL)) {
        epc_ = at;
        cause_ = delay_slot_ ? (cause_ | cp0::kBD) : (cause_ & ~cp0::kBD);
        if (!(status_ & cp0::kBEV)) {
            const unsigned css = srsctl_ & 0xF, ess = (srsctl_ >> 12) & 0xF;
            srsctl_ = (srsctl_ & ~(0xFu << 6)) | (css << 6);
            select_set(ess);
        }
    }
    cause_ = (cause_ & ~((0x1Fu << 2) | (3u << 28))) | (static_cast<std::uint32_t>(code) << 2) |
             (coprocessor << 28);
    write_status(status_ | cp0::kEXL);
    pc_ = vector_address(false, 0);
    npc_ = pc_ + 4;
    delay_slot_ = false;
    waiting_ = false;
    cycles_ += kCycleTable.exception_entry;
    last_vector_ = pc_;
    instructions_at_vector_ = stats_.instructions;
    ++activity_;
    enter_context(kGeneralException);
}

void Core::reserved_instruction(const Decoded &d)
{
    ++stats_.reserved_instructions;
    note(d.unmodelled ? "not modelled (reserved instruction exception)" : "reserved instruction");
    exception(ExcCode::RI);
}

void Core::consider_interrupt()
{
    int vector = 0, level = 0;
    const int ipl = static_cast<int>((status_ & cp0::kIplMask) >> cp0::kIplShift);
    if (!intc_.select(ipl, vector, level)) {
        pending_vector_ = -1;
        return;
    }
    waiting_ = false;  // a request above the CPU's level ends WAIT, taken or not
    if ((status_ & (cp0::kIE | cp0::kEXL | cp0::kERL)) != cp0::kIE) {
        if (pending_vector_ != vector) {
            pending_vector_ = vector;
            pending_since_ = cycles_;
        }
        return;
    }
    const Cycles since = pending_vector_ == vector ? pending_since_ : cycles_;
    pending_vector_ = -1;
    enter_interrupt(vector, level);
    VectorStats &vs = stats_.vectors[vector];
    vs.longest_latency = std::max(vs.longest_latency, cycles_ - since);
}

void Core::enter_interrupt(int vector, int level)
{
    epc_ = delay_slot_ ? pc_ - 4 : pc_;
    cause_ = (delay_slot_ ? (cause_ | cp0::kBD) : (cause_ & ~cp0::kBD)) & ~(0x1Fu << 2);
    cause_ = (cause_ & ~cp0::kRiplMask) | (static_cast<std::uint32_t>(level) << cp0::kRiplShift);
    VectorStats &vs = stats_.vectors[vector];
    ++vs.entries;
    if (!(status_ & cp0::kBEV)) {
        // The interrupt controller names the shadow set: by level in multi-vector mode, by
        // INTCON.SS0 in single-vector mode.
        const unsigned set = intc_.multi_vector() ? kShadowSetOfLevel[level & 7]
                                                  : ((intc_.intcon() >> 16) & 1u);
        const unsigned css = srsctl_ & 0xF;
        srsctl_ = (srsctl_ & ~((0xFu << 6) | (0xFu << 18))) | (css << 6) | (set << 18);
        select_set(set);
        if (set != 0) {
            ++vs.shadow_set_entries;
        }
    }
    write_status(status_ | cp0::kEXL);
    // In single-vector mode the controller offers vector 0 for every source.
    pc_ = vector_address(true, intc_.multi_vector() ? vector : 0);
    npc_ = pc_ + 4;
    delay_slot_ = false;
    waiting_ = false;
    char text[64];
    std::snprintf(text, sizeof text, "interrupt on vector %d", vector);
    last_exception_ = text;
    last_exception_pc_ = epc_;
    last_vector_ = pc_;
    instructions_at_vector_ = stats_.instructions;
    ++activity_;
    enter_context(vector);
    cycles_ += kCycleTable.exception_entry;
}

void Core::eret()
{
    if (status_ & cp0::kERL) {
        pc_ = error_epc_;
        write_status(status_ & ~cp0::kERL);
    } else {
        pc_ = epc_;
        write_status(status_ & ~cp0::kEXL);
        if ((srsctl_ >> 26) != 0 && !(status_ & cp0::kBEV)) {
            select_set((srsctl_ >> 6) & 0xF);
        }
    }
    npc_ = pc_ + 4;
    delay_slot_ = false;
    llbit_ = false;
    cycles_ += kCycleTable.eret;
    ++activity_;
    leave_context();
}

// ---- The poll fast-forward ----

// At a backward branch: the same branch with the same registers as one pass ago, nothing
// stored, nothing happened, and every SFR the pass read steady: the loop repeats exactly until
// the next event or the first moment one of those SFRs named, so whole passes are skipped up to
// there.
void Core::poll_check()
{
    const std::uint64_t mark = clock_.fired() + activity_;
    if (poll_.pc == pc_ && poll_.mark == mark && !poll_.spoiled && poll_.set == r_ &&
        !every_instruction_ && same_registers()) {
        const Cycles period = cycles_ - poll_.head;
        const Cycles until = std::min({clock_.next_time(), deadline_, steady_reads()});
        if (period > 0 && period <= kMaxPollCycles && until > cycles_) {
            const Cycles skip = (until - cycles_) / period * period;
            if (skip > 0) {
                cycles_ += skip;
                stats_.forwarded_cycles += skip;
                ++stats_.forwards;
            }
        }
        poll_.head = cycles_;
        poll_.sfr_reads = 0;
        return;
    }
    poll_.pc = pc_;
    poll_.head = cycles_;
    poll_.mark = mark;
    poll_.spoiled = false;
    poll_.sfr_reads = 0;
    poll_.set = r_;
    poll_.hi = hi_;
    poll_.lo = lo_;
    poll_.iec0 = intc_.enables(0);
    poll_.iec1 = intc_.enables(1);
    std::copy(r_, r_ + 32, poll_.regs);
}

// A loop that counts its passes in a register differs from its pass before in that register
// every time: it is looked at first, so such a loop's check costs one comparison.
bool Core::same_registers()
{
    const int counted = poll_.differed;
    if (poll_.regs[counted] != r_[counted]) {
        return false;
    }
    std::uint32_t differ = (poll_.hi ^ hi_) | (poll_.lo ^ lo_) | (poll_.iec0 ^ intc_.enables(0)) |
                           (poll_.iec1 ^ intc_.enables(1));
    for (int i = 1; i < 32; ++i) {
        differ |= poll_.regs[i] ^ r_[i];
    }
    if (differ == 0) {
        return true;
    }
    for (int i = 1; i < 32; ++i) {
        if (poll_.regs[i] != r_[i]) {
            poll_.differed = i;
            break;
        }
    }
    return false;
}

// Up to when every SFR the pass read keeps its value unless an event fires: the earliest of
// their bounds, 0 when one is not steady (Bus::steady_until).
Cycles Core::steady_reads() const
{
    Cycles until = kNever;
    for (int i = 0; i < poll_.sfr_reads && until != 0; ++i) {
        until = std::min(until, bus_.steady_until(poll_.sfr[i]));
    }
    return until;
}

// ---- Running ----

void Core::attach(CoreObserver *observer, CoreObserver::Mode mode)
{
    observer_ = observer;
    every_instruction_ = observer != nullptr && mode == CoreObserver::Mode::EveryInstruction;
    if (observer == nullptr) {
        set_breakpoints({});
        set_watched_ram({});
    }
    update_fast_paths();
    horizon_ = 0;
}

// ---- Stop points ----

void Core::set_breakpoints(const std::vector<std::uint32_t> &vaddrs)
{
    // The words that were marked and those to be marked are decoded again when they next run;
    // fill() marks those on the list.
    forget_breakpoints();
    breakpoints_.clear();
    for (const std::uint32_t vaddr : vaddrs) {
        const std::uint32_t phys = to_physical(vaddr) & ~3u;
        if (memory_.find(phys) != nullptr && !breakpoint_at(phys)) {
            breakpoints_.push_back(phys);
        }
    }
    forget_breakpoints();
    horizon_ = 0;
}

void Core::forget_breakpoints()
{
    for (const std::uint32_t phys : breakpoints_) {
        Memory *m = memory_.find(phys);
        m->forget_code(phys - m->physical);
    }
}

bool Core::breakpoint_at(std::uint32_t phys) const
{
    return std::find(breakpoints_.begin(), breakpoints_.end(), phys) != breakpoints_.end();
}

void Core::set_watched_ram(const std::vector<WatchedRam> &ranges)
{
    watch_marks_.fill(0);
    watching_ = false;
    for (const WatchedRam &w : ranges) {
        if (w.length == 0 || w.offset >= kRamSize || kRamSize - w.offset < w.length) {
            continue;
        }
        const std::uint8_t kinds = (w.reads ? kWatchReads : 0) | (w.writes ? kWatchWrites : 0);
        for (std::uint32_t word = w.offset / 4; word <= (w.offset + w.length - 1) / 4; ++word) {
            watch_marks_[word] |= kinds;
        }
        watching_ = watching_ || kinds != 0;
    }
    update_fast_paths();
    horizon_ = 0;
}

StopReason Core::run_until(Cycles deadline) { return run(deadline, false); }

StopReason Core::step() { return run(kNever, true); }

// Between two instructions: due events fire, a reset asked for happens, an interrupt is taken,
// WAIT sleeps; then the next boundary that needs a look is worked out. False: stop the run.
bool Core::settle()
{
    if (cycles_ < clock_.now()) {
        cycles_ = clock_.now();
    }
    clock_.advance_to(cycles_);
    for (;;) {
        if (reset_pending_) {
            perform_reset();
        }
        if (fault_) {
            return false;
        }
        if (intc_.any_requested()) {
            consider_interrupt();
        } else {
            pending_vector_ = -1;
        }
        if (!waiting_ || cycles_ >= deadline_) {
            break;
        }
        // Asleep in WAIT: straight to the next event, which may bring the interrupt.
        const Cycles next = std::min(clock_.next_time(), deadline_);
        if (next == kNever) {
            halt("WAIT with nothing left that could wake the core", pc_ - 4);
            return false;
        }
        if (next > cycles_) {
            stats_.waiting_cycles += next - cycles_;
            cycles_ = next;
        }
        clock_.advance_to(cycles_);
    }
    return true;
}

} // namespace sim
