// The remote serial protocol, the debugger's side of a run: one GDB on one connection, in
// all-stop mode, debugging a DebugTarget.
//
// The CPU drives: it asks stop_before() before an instruction, and when that says stop, it
// stops there, before the instruction, and calls halted(), which serves the debugger until it
// resumes the target. Nothing runs while halted(): no instruction, no event, no time. The CPU
// asks before every instruction while needs_every_instruction() says so (a step, a Ctrl-C, the
// first instruction after a resume); otherwise it may ask only before the instructions at the
// breakpoints and watchpoints it is told of (DebugTarget::stop_points_changed), and call poll()
// now and then. stop_before() itself looks at the connection now and then for a Ctrl-C (0x03) or
// a debugger that has gone.
//
// Stops and resumes, as GDB's MIPS support expects them:
// - The first instruction after a resume always runs: continuing from a breakpoint or a
//   watchpoint does not stop at it again.
// - A breakpoint (Z0 or Z1, the same here) stops before the instruction at its address; a
//   watchpoint (Z2 write, Z3 read, Z4 access) stops before the load or store that touches it,
//   as the chip's watch exception does. GDB then steps over the access itself and compares.
// - A step (s, vCont;s) runs one instruction; a branch and its delay slot are one step. GDB 13
//   steps MIPS in software (a breakpoint where the next instruction will be, then continue),
//   so the step is there for other clients. Ctrl-C stops at the next instruction that is not
//   a delay slot. A breakpoint or watchpoint in a delay slot stops there, and the target shows
//   the branch as the pc, as the chip's debug unit does.
// - Detach, a closed connection and kill take away every breakpoint and watchpoint and let the
//   target run on without a debugger; kill also asks the run to end (kill_requested()).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "debug_target.h"
#include "packet.h"

namespace sim::gdb {

// The signal numbers of GDB's stop replies.
enum class Signal : std::uint8_t { Int = 2, Ill = 4, Trap = 5, Abrt = 6, Bus = 7, Segv = 11 };

class Stub {
public:
    Stub(Connection connection, DebugTarget &target);

    // ---- The CPU's side ----

    // Before the instruction at `pc` (`delay_slot`: it is the delay slot of the branch that
    // ran before it). True: the CPU stops before it and calls halted(). Right after the stub is
    // made, the first call stops, so the debugger finds the target halted at its first
    // instruction.
    bool stop_before(std::uint32_t pc, bool delay_slot);
    // Serves the debugger until it resumes the target, detaches, kills it or goes away.
    void halted();
    // The target cannot go on (the model met something it cannot carry on from): the
    // debugger is told why (on its console) and stops with `signal`; it may look at the
    // target, and once it resumes, the run goes on to its end with nothing more to run. Only
    // the first call counts.
    void faulted(Signal signal, const std::string &why);
    // The run has ended with `exit_code`: a debugger still attached is told, and let go.
    void run_ended(int exit_code);

    // True while the CPU must ask stop_before() at every instruction: a step or a stop is due,
    // or the first instruction after a resume (which runs whatever is set on it) is still to
    // come. Otherwise the CPU need ask only at the stop points (see above) and call poll() now
    // and then.
    bool needs_every_instruction() const;
    // Looks at the connection while the target runs: a Ctrl-C makes the next instruction stop;
    // a debugger gone lets the target go.
    void poll();

    bool attached() const { return mode_ != Mode::Detached; }
    bool kill_requested() const { return killed_; }

private:
    enum class Mode { Halted, Running, Stepping, Detached };
    enum class StopKind { First, Step, Interrupt, Breakpoint, Watchpoint, Fault };
    enum class PointKind : std::uint8_t { Software = 0, Hardware, Write, Read, Access };

    struct StopPoint {
        PointKind kind;
        std::uint32_t address;  // as the debugger gave it
        std::uint32_t length;
        std::uint32_t ram_offset;  // watchpoints: where it lies in RAM
    };
    struct Stop {
        StopKind kind = StopKind::First;
        Signal signal = Signal::Trap;
        StopPoint point{};  // the breakpoint or watchpoint that stopped the target
    };

    // The connection.
    // Waits for what the debugger sends next; false when it has gone.
    bool next_item(Received &item);
    void handle(const Received &item);
    void send_packet(std::string_view payload);
    void lose_debugger();

    // The packets.
    void dispatch(std::string_view packet);
    std::string stop_reply() const;
    std::string query(std::string_view packet);
    std::string v_packet(std::string_view packet);
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string stop_point(std::string_view args, bool insert);
    std::string monitor(std::string_view hex);
    std::string features(std::string_view args);
    void resume(Mode mode, std::string_view address);
    bool resume_by_actions(std::string_view actions);
    void detach();

    bool hits_watchpoint(StopPoint &hit);
    void tell_stop_points();

    Connection connection_;
    DebugTarget &target_;
    PacketReader reader_;
    std::deque<Received> queue_;
    std::string last_sent_;
    bool ack_mode_ = true;
    bool reports_swbreak_ = false, reports_hwbreak_ = false;

    Mode mode_ = Mode::Running;
    Stop stop_;
    bool stop_at_next_ = true;   // the first instruction: the debugger finds the target halted
    bool just_resumed_ = false;  // the next instruction runs whatever is set on it
    bool interrupt_ = false;     // Ctrl-C seen while running
    bool faulted_ = false;
    bool killed_ = false;
    unsigned polls_in_ = 0;

    std::vector<StopPoint> breakpoints_, watchpoints_;
};

} // namespace sim::gdb
