// The console on a pseudo-terminal, for a terminal program (picocom, minicom, screen, tio): the
// bytes that the chip's UART1 sends (as the board's terminal receives them on RA0) are written
// to the pseudo-terminal as they arrive in virtual time, so that in a run paced to the wall
// clock they come at the line's own pace; the bytes the program types are typed into the board's
// terminal, which sends them to U1RX on RB2 as serial frames at its baud rate, the firmware's.
//
// The pseudo-terminal is a cable with nobody at the far end until a program opens it: what the
// chip sends meanwhile is lost, not kept for later, and a program that closes it (hangs up) or
// never opens it does not stop the run. What the program does not read fast enough (once the
// pseudo-terminal's buffer is full) is dropped as well: a serial line does not wait.
//
// The pseudo-terminal is raw (no echo, no line editing, no CR or LF translation): bytes pass as
// they are; a program may set the baud rate it likes, which changes nothing.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "bench.h"

namespace fgsim {

class PtyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PtyConsole {
public:
    // Opens a pseudo-terminal and, with a non-empty `link`, a symbolic link of that name to it
    // (replacing a symbolic link, never another file); from the bench's next tick on it passes
    // the console's bytes. Throws PtyError with the reason.
    PtyConsole(Bench &bench, const std::string &link);
    ~PtyConsole();
    PtyConsole(const PtyConsole &) = delete;
    PtyConsole &operator=(const PtyConsole &) = delete;

    // The pseudo-terminal's device, /dev/pts/N.
    const std::string &path() const { return path_; }
    // A terminal program has the pseudo-terminal open.
    bool connected() const { return connected_; }
    // Bytes of the chip's lost with nobody listening or nobody reading.
    std::size_t dropped() const { return dropped_; }

private:
    void exchange();
    void look_for_program();
    void pass_output();
    void pass_input();

    Bench &bench_;
    std::shared_ptr<PtyConsole *> self_;
    int master_ = -1;
    std::string path_;
    std::string link_;
    bool connected_ = false;
    std::size_t sent_ = 0;  // bytes of the terminal's received ones dealt with
    std::size_t dropped_ = 0;
};

} // namespace fgsim
