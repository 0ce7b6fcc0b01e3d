#include "mainline.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sim {

MainLine::MainLine()
{
    stacks_[0] = std::make_unique_for_overwrite<char[]>(kStackSize);
    stacks_[1] = std::make_unique_for_overwrite<char[]>(kStackSize);
}

MainLine::~MainLine() = default;

void MainLine::trampoline(unsigned lo, unsigned hi)
{
    auto *self = reinterpret_cast<MainLine *>((static_cast<std::uintptr_t>(hi) << 32) | lo);
    self->entry_();
    self->finished_ = true;
    self->inside_ = false;
    swapcontext(&self->fiber_, &self->harness_);
    std::abort();  // a finished main line is never resumed
}

void MainLine::prepare(int stack_index)
{
    getcontext(&fiber_);
    fiber_.uc_stack.ss_sp = stacks_[stack_index].get();
    fiber_.uc_stack.ss_size = kStackSize;
    fiber_.uc_link = nullptr;
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&fiber_, reinterpret_cast<void (*)()>(&MainLine::trampoline), 2,
                static_cast<unsigned>(self & 0xFFFFFFFFu), static_cast<unsigned>(self >> 32));
}

void MainLine::start(std::function<void()> entry)
{
    entry_ = std::move(entry);
    started_ = true;
    finished_ = false;
    if (inside_) {
        // Restarting from within: build the new context on the other stack, since this one is
        // still in use, and jump to it. The old frames are abandoned.
        current_stack_ ^= 1;
        prepare(current_stack_);
        setcontext(&fiber_);
        std::abort();
    }
    prepare(current_stack_);
}

void MainLine::resume()
{
    if (!started_ || finished_ || inside_) {
        return;
    }
    inside_ = true;
    swapcontext(&harness_, &fiber_);
}

void MainLine::yield()
{
    if (!inside_) {
        return;
    }
    inside_ = false;
    swapcontext(&fiber_, &harness_);
    inside_ = true;
}

} // namespace sim
