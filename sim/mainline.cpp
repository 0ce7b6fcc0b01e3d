#include "mainline.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef SIM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

// AddressSanitizer keeps the bounds of the stack in use: it must hear of each switch (before
// it, where to; after it, where from), or it takes the fiber's frames for a wild stack. A fresh
// main line's stack is unpoisoned, since an abandoned one may have left its redzones there.
// Without the sanitizer these cost nothing.
void before_switch([[maybe_unused]] void **fake_stack, [[maybe_unused]] const void *bottom,
                   [[maybe_unused]] std::size_t size)
{
#ifdef SIM_ADDRESS_SANITIZER
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
}

void after_switch([[maybe_unused]] void *fake_stack, [[maybe_unused]] const void **from,
                  [[maybe_unused]] std::size_t *from_size)
{
#ifdef SIM_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(fake_stack, from, from_size);
#endif
}

void unpoison([[maybe_unused]] void *stack, [[maybe_unused]] std::size_t size)
{
#ifdef SIM_ADDRESS_SANITIZER
    __asan_unpoison_memory_region(stack, size);
#endif
}

} // namespace

MainLine::MainLine()
{
    stacks_[0] = std::make_unique_for_overwrite<char[]>(kStackSize);
    stacks_[1] = std::make_unique_for_overwrite<char[]>(kStackSize);
}

MainLine::~MainLine() = default;

void MainLine::trampoline(unsigned lo, unsigned hi)
{
    auto *self = reinterpret_cast<MainLine *>((static_cast<std::uintptr_t>(hi) << 32) | lo);
    if (self->restarting_) {
        self->restarting_ = false;  // came from the main line it replaces, not the harness
        after_switch(nullptr, nullptr, nullptr);
    } else {
        after_switch(nullptr, &self->harness_stack_, &self->harness_stack_size_);
    }
    self->entry_();
    self->finished_ = true;
    self->inside_ = false;
    before_switch(nullptr, self->harness_stack_, self->harness_stack_size_);
    swapcontext(&self->fiber_, &self->harness_);
    std::abort();  // a finished main line is never resumed
}

void MainLine::prepare(int stack_index)
{
    getcontext(&fiber_);
    unpoison(stacks_[stack_index].get(), kStackSize);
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
        restarting_ = true;
        before_switch(nullptr, stacks_[current_stack_].get(), kStackSize);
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
    before_switch(&harness_fake_stack_, stacks_[current_stack_].get(), kStackSize);
    swapcontext(&harness_, &fiber_);
    after_switch(harness_fake_stack_, nullptr, nullptr);
}

void MainLine::yield()
{
    if (!inside_) {
        return;
    }
    inside_ = false;
    before_switch(&fiber_fake_stack_, harness_stack_, harness_stack_size_);
    swapcontext(&fiber_, &harness_);
    after_switch(fiber_fake_stack_, &harness_stack_, &harness_stack_size_);
    inside_ = true;
}

} // namespace sim
