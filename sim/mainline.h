// The firmware's main line on the PC: a context of its own (a fiber with its own stack, switched
// with Boost.Context's fcontext), so that the harness can run it for a span of virtual time, stop
// it at any access point, look around, act, and resume it, or drop it at any point. Only one of
// the two runs at a time, so runs stay deterministic. A switch is a few instructions in user
// space, no system call. Built with AddressSanitizer, every switch tells the sanitizer which
// stack it goes to.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace sim {

class MainLine {
public:
    MainLine();
    ~MainLine();

    // Prepares a fresh main line that will run `entry` when first resumed. Any earlier main line
    // is dropped where it stands. May be called from inside the main line itself (a reset):
    // the call then does not return, and `entry` starts at once.
    void start(std::function<void()> entry);
    // Harness side: runs the main line until it yields or ends.
    void resume();
    // Main-line side: hands control back to the harness.
    void yield();

    bool started() const { return started_; }
    bool finished() const { return finished_; }
    bool inside() const { return inside_; }

private:
    friend void enter_main_line(void *self, void *from);
    void run_on_fiber(void *from);
    void prepare(int stack_index);
    // Switches to `to`, which is the fiber or the harness; returns when switched back, with the
    // context that switched back.
    void *switch_to(void *to, bool to_fiber, bool leaving_for_good = false);

    static constexpr std::size_t kStackSize = 1u << 20;
    std::unique_ptr<char[]> stacks_[2];
    int current_stack_ = 0;
    void *harness_ = nullptr;  // where yield goes back to
    void *fiber_ = nullptr;    // where resume goes on
    bool entered_from_harness_ = true;
    std::function<void()> entry_;
    bool started_ = false;
    bool finished_ = false;
    bool inside_ = false;

    // The sanitizer's view of the two stacks (unused without it).
    void *harness_fake_stack_ = nullptr;
    void *fiber_fake_stack_ = nullptr;
    const void *harness_stack_ = nullptr;
    std::size_t harness_stack_size_ = 0;
};

} // namespace sim
