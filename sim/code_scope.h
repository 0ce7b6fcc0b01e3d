// Whose code runs on the PC build's main line, for the fault report (sim/pc_cpu.h): the
// firmware's own, or the simulator's (the models, while an event fires or a register access
// reaches them). A scope sets the owner for its lifetime; handlers called from the simulator's
// code are the firmware's again.
#pragma once

namespace sim {

class CodeScope {
public:
    enum Owner { Firmware, Simulator };
    explicit CodeScope(Owner owner) : saved_(simulator_) { simulator_ = owner == Simulator; }
    ~CodeScope() { simulator_ = saved_; }
    CodeScope(const CodeScope &) = delete;
    CodeScope &operator=(const CodeScope &) = delete;
    static bool simulator() { return simulator_; }
    // A fresh main line starts in the firmware, whatever the one it replaces was doing.
    static void enter_firmware() { simulator_ = false; }

private:
    bool saved_;
    static inline bool simulator_ = false;
};

} // namespace sim
