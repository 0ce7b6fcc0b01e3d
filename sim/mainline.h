// The firmware's main line on the PC: a context of its own (a ucontext fiber with its own
// stack), so that the harness can run it for a span of virtual time, stop it at any access
// point, look around, act, and resume it, or drop it at any point. Only one of the two runs at a
// time, so runs stay deterministic.
#pragma once

#include <functional>
#include <memory>
#include <ucontext.h>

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
    static void trampoline(unsigned lo, unsigned hi);
    void prepare(int stack_index);

    static constexpr std::size_t kStackSize = 1u << 20;
    std::unique_ptr<char[]> stacks_[2];
    int current_stack_ = 0;
    ucontext_t harness_{};
    ucontext_t fiber_{};
    std::function<void()> entry_;
    // AddressSanitizer is told of every switch between the two stacks (mainline.cpp).
    const void *harness_stack_ = nullptr;
    std::size_t harness_stack_size_ = 0;
    void *harness_fake_stack_ = nullptr;
    void *fiber_fake_stack_ = nullptr;
    bool restarting_ = false;
    bool started_ = false;
    bool finished_ = false;
    bool inside_ = false;
};

} // namespace sim
