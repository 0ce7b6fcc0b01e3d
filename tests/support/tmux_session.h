// A program in a terminal of a chosen size, as a person sees it: tmux runs it on a
// pseudo-terminal of its own (a server of the test's own, its socket in the test's temporary
// folder, with no configuration read), keys go
// in with send-keys and the screen comes back as text with capture-pane.
//
// Waits are bounded by generous wall-clock limits, only so that a broken program fails the test
// rather than hanging it: nothing asserts on how long anything took.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell.h"

namespace test {

class TmuxSession {
public:
    // Runs `command` (a shell command line) in a UTF-8 terminal of `columns` x `lines`.
    TmuxSession(const std::string &command, int columns, int lines)
        : socket_(::testing::TempDir() + "fgsim-tmux-" + std::to_string(getpid()) + "-" +
                  std::to_string(next_id()))
    {
        tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(lines) +
             " " + quoted_for_shell("LANG=C.UTF-8 LC_ALL=C.UTF-8 " + command));
    }
    ~TmuxSession()
    {
        tmux("kill-server");
        unlink(socket_.c_str());
    }
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;

    // Types `text` as it is, character by character.
    void type(const std::string &text) { tmux("send-keys -t 0 -l " + quoted_for_shell(text)); }
    // Presses keys by tmux's names: Enter, Left, C-c.
    void press(const std::string &keys) { tmux("send-keys -t 0 " + keys); }
    void resize(int columns, int lines)
    {
        tmux("resize-window -t 0 -x " + std::to_string(columns) + " -y " + std::to_string(lines));
    }
    // The screen as text, one line a row.
    std::string screen() const
    {
        return shell_output(tmux_command("capture-pane -p -t 0"));
    }
    // The lines scrolled off the screen, and the screen.
    std::string history() const
    {
        return shell_output(tmux_command("capture-pane -p -S - -t 0"));
    }
    // Looks at the screen until `seen` holds for it; false if it never did within `limit`.
    bool wait_for(const std::function<bool(const std::string &)> &seen,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (seen(screen())) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for_text(const std::string &text,
                       std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        return wait_for([&](const std::string &s) { return s.find(text) != std::string::npos; },
                        limit);
    }

private:
    static int next_id()
    {
        static int id = 0;
        return ++id;
    }
    std::string tmux_command(const std::string &arguments) const
    {
        return "tmux -S " + quoted_for_shell(socket_) + " -f /dev/null " + arguments + " 2>/dev/null";
    }
    void tmux(const std::string &arguments) const
    {
        [[maybe_unused]] int status = std::system((tmux_command(arguments) + " >/dev/null").c_str());
    }

    std::string socket_;
};

} // namespace test
