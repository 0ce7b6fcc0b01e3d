#include "mainline.h"

#include <cstdint>
#include <cstdlib>

#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define MAINLINE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAINLINE_ASAN 1
#endif
#endif
#if defined(MAINLINE_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace fc = boost::context::detail;

void enter_main_line(void *self, void *from) { static_cast<MainLine *>(self)->run_on_fiber(from); }

namespace {
void fiber_entry(fc::transfer_t from) { enter_main_line(from.data, from.fctx); }
} // namespace

MainLine::MainLine()
{
    stacks_[0] = std::make_unique_for_overwrite<char[]>(kStackSize);
    stacks_[1] = std::make_unique_for_overwrite<char[]>(kStackSize);
}

MainLine::~MainLine() = default;

void *MainLine::switch_to(void *to, bool to_fiber, bool leaving_for_good)
{
#if defined(MAINLINE_ASAN)
    // Leaving for good (a finished or dropped main line), the sanitizer frees this stack's
    // fake frames.
    void **save = to_fiber ? &harness_fake_stack_ : &fiber_fake_stack_;
    if (to_fiber) {
        __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : save,
                                       stacks_[current_stack_].get(), kStackSize);
    } else {
        __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : save, harness_stack_,
                                       harness_stack_size_);
    }
#else
    (void)to_fiber;
    (void)leaving_for_good;
#endif
    const fc::transfer_t back = fc::jump_fcontext(to, this);
#if defined(MAINLINE_ASAN)
    __sanitizer_finish_switch_fiber(*save, nullptr, nullptr);
#endif
    return back.fctx;
}

void MainLine::run_on_fiber(void *from)
{
#if defined(MAINLINE_ASAN)
    // Coming from the harness, the sanitizer says where the harness's stack is.
    if (entered_from_harness_) {
        __sanitizer_finish_switch_fiber(nullptr, &harness_stack_, &harness_stack_size_);
    } else {
        __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
    }
#endif
    if (entered_from_harness_) {
        harness_ = from;
    }
    entry_();
    finished_ = true;
    inside_ = false;
    switch_to(harness_, false, true);
    std::abort();  // a finished main line is never resumed
}

void MainLine::prepare(int stack_index)
{
    char *top = stacks_[stack_index].get() + kStackSize;
    fiber_ = fc::make_fcontext(top, kStackSize, &fiber_entry);
}

void MainLine::start(std::function<void()> entry)
{
    entry_ = std::move(entry);
    started_ = true;
    finished_ = false;
    if (inside_) {
        // Restarting from within: the new main line gets the other stack, since this one is
        // still in use, and starts at once. The old frames are abandoned.
        current_stack_ ^= 1;
        prepare(current_stack_);
        entered_from_harness_ = false;
        switch_to(fiber_, true, true);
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
    entered_from_harness_ = true;
    fiber_ = switch_to(fiber_, true);
}

void MainLine::yield()
{
    if (!inside_) {
        return;
    }
    inside_ = false;
    harness_ = switch_to(harness_, false);
    inside_ = true;
}

} // namespace sim
