// The CPU core of the PIC32MX220F032B: a MIPS32 M4K (release 2, little endian) that runs the
// chip image instruction by instruction on the same clock, bus and interrupt controller as the
// rest of the virtual chip.
//
// Modelled: the MIPS32r2 integer instruction set of the M4K with delay slots and likely
// branches; CP0 as far as the chip has it (Status, Cause, EPC, ErrorEPC, BadVAddr, EBase,
// IntCtl, SRSCtl/SRSMap with one shadow register set, Count/Compare at half SYSCLK, PRId,
// Config..Config3, HWREna); exceptions and interrupts as the M4K takes them with an external
// interrupt controller (EIC mode); the memory map (memory_map.h); time by the cycle table
// (cycle_table.h).
//
// Not modelled, each raising a Reserved Instruction exception and noted in the statistics:
// MIPS16e (JALX, a jump to an odd address), EJTAG debug mode (SDBBP, DERET; the debug
// registers read 0), the TLB instructions. The FPU and COP2 instructions raise Coprocessor
// Unusable, as on the chip. Also not modelled: user-mode RAM partitions, the core's power
// modes beyond WAIT (sleep and idle of the oscillator), NMI, and the exact pipeline stalls.
//
// Interrupts are taken between instructions, when Status.IE = 1, EXL = ERL = 0 and the
// interrupt controller requests a level above Status.IPL. Events of the clock fire between
// instructions too: the core runs freely up to the next event (or the run's deadline) and
// settles everything there, so a run costs about as much as its instructions and events.
//
// The poll fast-forward: a short backward loop (one pass within kMaxPollCycles) that stores
// nothing, whose registers are the same at its branch on two passes in a row with no event,
// interrupt or exception in between, and which reads only memory and registers that can change
// only at an event or at a moment they name (Bus::steady_until), repeats exactly until the next
// event or that moment. The clock then jumps by whole passes to the last pass that starts
// before it, and the core runs
// on from there: the event fires at the very instruction it would have fired at. Writes of
// IEC0/IEC1 through their base, CLR and SET addresses (the masking around a shared access) do
// not count as stores, provided the enables at the branch repeat as well.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../bus.h"
#include "../diagnostics.h"
#include "../intc.h"
#include "../scheduler.h"
#include "core_report.h"
#include "cycle_table.h"
#include "decoder.h"
#include "memory_map.h"

namespace sim {

// A debugger's hooks, attached in one of two ways:
// - EveryInstruction: asked before every instruction and told after every load and store. Every
//   instruction then takes the slow path, and the poll fast-forward is off.
// - StopPoints: asked only before an instruction at a breakpoint (set_breakpoints) and before a
//   load or store that touches a watched word of RAM (set_watched_ram); never told of accesses.
//   The breakpointed words are marked in the decoded-code cache, so code elsewhere runs at full
//   speed; while RAM is watched, RAM accesses take the slow path, which looks at a mark per word.
//   A poll loop that meets a breakpoint or a watched word is not fast-forwarded.
// Either way an instruction the observer has let run (before_instruction false) runs as it is:
// a breakpoint on it or a watched word it touches does not ask again.
class CoreObserver {
public:
    enum class Mode { EveryInstruction, StopPoints };

    virtual ~CoreObserver() = default;
    // Before the instruction at `pc` runs; true stops the run there, before it.
    virtual bool before_instruction(std::uint32_t pc) = 0;
    // After a load or store of `size` bytes at virtual address `vaddr` (memory or SFR); true
    // stops the run once the instruction is done. EveryInstruction only.
    virtual bool after_access(std::uint32_t vaddr, unsigned size, bool write) = 0;
};

// Bytes of RAM (offsets into it) whose loads (reads) or stores (writes) the observer is asked
// about.
struct WatchedRam {
    std::uint32_t offset;
    std::uint32_t length;
    bool reads, writes;
};

enum class StopReason {
    Deadline,  // the run reached its deadline
    Step,      // one instruction was run (step)
    Observer,  // the observer asked to stop
    Fault,     // the model cannot carry on: see Core::fault()
};

// CP0 register numbers ($reg, sel) used by name.
namespace cp0 {
constexpr int kBadVAddr = 8, kCount = 9, kCompare = 11, kStatus = 12, kCause = 13, kEpc = 14,
              kPrid = 15, kConfig = 16, kErrorEpc = 30, kHwrEna = 7;
// Status bits.
constexpr std::uint32_t kIE = 1u << 0, kEXL = 1u << 1, kERL = 1u << 2, kUM = 1u << 4,
                        kBEV = 1u << 22, kIplShift = 10, kIplMask = 0x3Fu << 10;
// Cause bits.
constexpr std::uint32_t kBD = 1u << 31, kTI = 1u << 30, kDC = 1u << 27, kIV = 1u << 23,
                        kRiplShift = 10, kRiplMask = 0x3Fu << 10;
} // namespace cp0

// Exception codes (Cause.ExcCode).
enum class ExcCode : std::uint8_t {
    Int = 0, AdEL = 4, AdES = 5, IBE = 6, DBE = 7, Sys = 8, Bp = 9, RI = 10, CpU = 11, Ov = 12,
    Tr = 13,
};
const char *exception_name(ExcCode code);

struct CoreReset {
    Cycles cycle;
    std::string cause;
    bool from_exception;  // asked for by the handler of an exception or an interrupt
    std::uint32_t pc;     // then: the instruction that exception or interrupt was taken at
};

class Core {
public:
    static constexpr std::uint32_t kResetVector = 0xBFC00000;
    static constexpr Cycles kMaxPollCycles = 256;

    Core(Scheduler &clock, Diagnostics &diagnostics, Bus &bus, IntController &intc);
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // ---- Memory ----
    // Loads contents at physical addresses into flash, boot flash or RAM; false (and nothing
    // loaded) when a block falls outside them.
    bool load(const std::vector<MemoryBlock> &blocks, std::string &error);
    // Reads or writes at a virtual address without side effects: RAM and flash byte for byte,
    // an SFR as what the register holds (Bus::peek: no FIFO pops, no flags cleared; a PORTx
    // shows its latch). False where the chip has nothing. A poke of an SFR is refused.
    bool peek(std::uint32_t vaddr, void *out, std::uint32_t length);
    bool poke(std::uint32_t vaddr, const void *data, std::uint32_t length);
    MemoryMap &memory() { return memory_; }

    // ---- Reset ----
    // Power-on: RAM cleared, registers zero, statistics and fault cleared, then a reset.
    void power_on();
    // A reset of the chip (software reset, the image's exception path): RAM and registers
    // kept, CP0 at its reset state, execution from 0xBFC00000. Asked for from inside an
    // instruction (the read of RSWRST), it takes effect before the next one.
    void reset(const std::string &cause);
    const std::vector<CoreReset> &resets() const { return resets_; }
    // What the core was handling when a reset was asked for ("" on the main line): used to
    // tell a reset by the image's exception path from a plain software reset.
    std::string exception_context() const;

    // ---- Running ----
    // Runs until the first instruction boundary at or after `deadline`, or a stop.
    StopReason run_until(Cycles deadline);
    // Ends the run in progress at the next time the core looks at its deadline (after an
    // event), as if it had come.
    void end_run() { deadline_ = 0; }
    // Runs one instruction and stops. An interrupt or a reset due first is taken instead: the
    // step then stops at its vector, before the vector's first instruction.
    StopReason step();
    Cycles now() const { return cycles_; }
    bool waiting() const { return waiting_; }
    // Attaches `observer` (nullptr: none; its stop points go with it).
    void attach(CoreObserver *observer,
                CoreObserver::Mode mode = CoreObserver::Mode::EveryInstruction);

    // ---- Stop points (for an observer in StopPoints mode) ----
    // The instruction words to ask about, by virtual address (through KSEG0 and KSEG1 alike:
    // the mark is on the memory's word). Memory keeps the instruction itself: a read shows it, a
    // write replaces it and the mark stays.
    void set_breakpoints(const std::vector<std::uint32_t> &vaddrs);
    // The RAM to ask about; each load or store that touches a word of it is asked about.
    void set_watched_ram(const std::vector<WatchedRam> &ranges);

    // ---- Registers ----
    std::uint32_t pc() const { return pc_; }
    // Moves execution to `pc` (out of any delay slot).
    void set_pc(std::uint32_t pc);
    // True when the next instruction is the delay slot of the branch before it; the branch's
    // target is then branch_target().
    bool in_delay_slot() const { return delay_slot_; }
    std::uint32_t branch_target() const { return npc_; }
    // General registers of the current set, or of shadow set `set` (0 or 1).
    std::uint32_t gpr(int n) const { return n == 0 ? 0 : r_[n]; }
    void set_gpr(int n, std::uint32_t value);
    std::uint32_t shadow_gpr(int set, int n) const { return n == 0 ? 0 : gpr_[set & 1][n]; }
    void set_shadow_gpr(int set, int n, std::uint32_t value);
    std::uint32_t hi() const { return hi_; }
    std::uint32_t lo() const { return lo_; }
    void set_hi(std::uint32_t v) { hi_ = v; }
    void set_lo(std::uint32_t v) { lo_ = v; }
    // CP0 register $reg, sel as MFC0 reads it and MTC0 writes it.
    std::uint32_t cp0(int reg, int sel = 0) const;
    void set_cp0(int reg, int sel, std::uint32_t value);

    // ---- Findings ----
    const CoreStats &stats() const { return stats_; }
    const std::optional<CoreFault> &fault() const { return fault_; }

private:
    enum : int { kMainLine = -1, kGeneralException = -2 };

    StopReason run(Cycles deadline, bool single_step);
    bool settle();
    bool fetch_slow(const Decoded *&d, std::uint32_t &index);
    void fill(std::uint32_t index);
    Decoded decoded_word(std::uint32_t index) const;
    bool breakpoint_at(std::uint32_t phys) const;
    void forget_breakpoints();
    bool watch_trap(std::uint32_t phys, bool write) const;

    template <unsigned N> bool load_fast(std::uint32_t vaddr, std::uint32_t &out);
    template <unsigned N> bool store_fast(std::uint32_t vaddr, std::uint32_t value);
    template <unsigned N> bool load_slow(std::uint32_t vaddr, std::uint32_t &out);
    template <unsigned N> bool store(std::uint32_t vaddr, std::uint32_t value);
    template <unsigned N> bool store_slow(std::uint32_t vaddr, std::uint32_t value);
    std::uint32_t sfr_read(std::uint32_t address, unsigned size);
    void sfr_write(std::uint32_t address, unsigned size, std::uint32_t value);
    bool store_partial(std::uint32_t vaddr, std::uint32_t value, bool left);

    void exception(ExcCode code, std::uint32_t bad_vaddr = 0, bool has_bad_vaddr = false,
                   unsigned coprocessor = 0);
    void reserved_instruction(const Decoded &d);
    void consider_interrupt();
    void enter_interrupt(int vector, int level);
    std::uint32_t vector_address(bool interrupt, int vector) const;
    void eret();
    void select_set(unsigned set);
    void write_status(std::uint32_t value);
    void update_fast_paths();
    void perform_reset();

    std::uint32_t count() const;
    void set_count(std::uint32_t value);
    void arm_compare(Cycles at);
    void compare_match();

    void poll_check();
    bool same_registers();
    Cycles steady_reads() const;
    void note(const char *what);
    void note_sp();
    std::uint32_t word_at(std::uint32_t vaddr);
    void enter_context(int context);
    void leave_context();
    void account_context();
    void halt(const std::string &cause, std::uint32_t pc);

    Scheduler &clock_;
    Diagnostics &diagnostics_;
    Bus &bus_;
    IntController &intc_;
    MemoryMap memory_;

    // Registers: two sets of 32 and a sink for writes of r0.
    std::uint32_t gpr_[2][33]{};
    std::uint32_t *r_ = gpr_[0];
    std::uint32_t hi_ = 0, lo_ = 0;
    std::uint32_t pc_ = kResetVector, npc_ = kResetVector + 4;
    bool delay_slot_ = false;
    bool llbit_ = false;
    bool waiting_ = false;

    // CP0.
    std::uint32_t status_ = 0, cause_ = 0, epc_ = 0, error_epc_ = 0, bad_vaddr_ = 0;
    std::uint32_t ebase_ = 0x80000000, intctl_ = 0, srsctl_ = 0, srsmap_ = 0, hwrena_ = 0;
    std::uint32_t config0_k0_ = 2;
    std::uint32_t compare_ = 0;
    std::uint32_t count_at_origin_ = 0;
    Cycles count_origin_ = 0;
    bool compare_armed_ = false;
    bool user_mode_ = false;
    Event compare_event_;

    // Time.
    Cycles cycles_ = 0;
    Cycles horizon_ = 0;   // the next instruction boundary that needs settle()
    Cycles deadline_ = 0;
    Cycles ram_wait_ = kCycleTable.ram_wait;

    // The code window the last fetch found: instruction words of one memory seen at one
    // virtual base.
    std::uint32_t code_base_ = 0, code_words_ = 0;
    Memory *code_memory_ = nullptr;
    // The RAM fast path's limits for 1-, 2- and 4-byte accesses (0 while every access must
    // take the slow path: user mode, an observer).
    std::uint32_t ram_limit_[3] = {kRamSize, kRamSize / 2, kRamSize / 4};

    CoreObserver *observer_ = nullptr;
    bool every_instruction_ = false;  // the observer is asked before every instruction
    bool skip_observer_ = false;
    bool stop_after_access_ = false;
    // Stop points: breakpointed words (physical, word-aligned), watched RAM words.
    std::vector<std::uint32_t> breakpoints_;
    enum : std::uint8_t { kWatchReads = 1, kWatchWrites = 2 };
    std::array<std::uint8_t, kRamSize / 4> watch_marks_{};  // by word
    bool watching_ = false;     // some RAM is watched
    bool ask_ = false;          // a stop point was met: ask the observer before the instruction
    bool cleared_ = false;      // the observer let the next instruction run: no stop point asks
    bool watch_hit_ = false;    // the access just tried touched a watched word; not done
    Decoded stepped_over_;      // the instruction at a breakpoint, as it runs once let through
    bool reset_pending_ = false;
    std::string reset_cause_;

    struct Poll {
        std::uint32_t pc = 1;  // no branch is at an odd address
        Cycles head = 0;
        std::uint64_t mark = 0;
        bool spoiled = true;
        std::uint32_t regs[32];
        std::uint32_t hi, lo, iec0, iec1;
        const std::uint32_t *set;
        std::uint32_t sfr[4];  // SFRs read in this pass
        int sfr_reads = 0;
        int differed = 0;      // the register that differed last ($zero: none yet)
    } poll_;
    std::uint64_t activity_ = 0;  // exceptions, interrupts, resets, harness runs

    // Where the cycles go: a stack of contexts (interrupt vector, general exception, main).
    std::array<int, 16> contexts_{};
    int context_depth_ = 0;
    Cycles context_since_ = 0;
    int pending_vector_ = -1;
    Cycles pending_since_ = 0;

    // The last exception, for a reset's cause and the exception-loop check.
    std::string last_exception_;
    std::uint32_t last_exception_pc_ = 0;
    std::uint32_t last_vector_ = 1;
    std::uint64_t instructions_at_vector_ = 0;

    CoreStats stats_;
    std::optional<CoreFault> fault_;
    std::vector<CoreReset> resets_;
};

} // namespace sim
