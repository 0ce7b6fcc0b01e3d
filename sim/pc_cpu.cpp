#include "pc_cpu.h"

#include <algorithm>
#include <cassert>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "chip.h"
#include "firmware_image.h"

extern "C" {
#define VECTOR(number, handler) void handler() __attribute__((weak));
#include "../firmware/vectors.def"
#undef VECTOR
}

namespace sim {

namespace {

// The PC CPU of the chip that ran firmware last, for the fault report.
PcCpu *running_cpu = nullptr;
void (*fatal_cleanup)() = nullptr;
struct sigaction previous_action[32];

// Formatting by hand: only async-signal-safe calls in a signal handler.
void put_text(char *text, std::size_t size, std::size_t &len, const char *s)
{
    while (*s && len + 1 < size) {
        text[len++] = *s++;
    }
}

void put_number(char *text, std::size_t size, std::size_t &len, unsigned long long v)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0 && len + 1 < size) {
        text[len++] = digits[--n];
    }
}

// A fault of firmware code (a division by zero, a bad pointer) would reset the chip; on the PC
// it stops the run with a report that names it, exit code 3. A fault anywhere else is the
// simulator's own (a model, the harness): reported as that, never blamed on the firmware, and
// then handed to whoever handled the signal before (a sanitizer's report), or exit code 4.
void report_fault(int signal_number, siginfo_t *info, void *context)
{
    const char *what = signal_number == SIGFPE    ? "SIGFPE (integer division by zero)"
                       : signal_number == SIGSEGV ? "SIGSEGV (invalid memory access)"
                       : signal_number == SIGBUS  ? "SIGBUS (misaligned or invalid access)"
                                                  : "SIGILL (illegal instruction)";
    const bool firmware = running_cpu != nullptr && running_cpu->firmware_code_running();
    char text[240];
    std::size_t len = 0;
    if (firmware) {
        put_text(text, sizeof text, len, "virtual instrument: the firmware stopped with ");
        put_text(text, sizeof text, len, what);
        put_text(text, sizeof text, len,
                 running_cpu->in_handler() ? " in an interrupt handler" : " on the main line");
    } else {
        put_text(text, sizeof text, len, "virtual instrument: the simulator itself failed with ");
        put_text(text, sizeof text, len, what);
        put_text(text, sizeof text, len, " in a model or the harness, not in the firmware");
    }
    if (running_cpu != nullptr) {
        put_text(text, sizeof text, len, " at cycle ");
        put_number(text, sizeof text, len, Chip::current().now());
    }
    put_text(text, sizeof text, len, "\n");
    [[maybe_unused]] auto written = write(STDERR_FILENO, text, len);
    if (fatal_cleanup != nullptr) {
        fatal_cleanup();
    }
    const struct sigaction &before = previous_action[signal_number];
    if (!firmware) {
        // The handler before ours (a sanitizer's) reports in its own way, and ends the process.
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(signal_number, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal_number);
        }
    }
    _exit(firmware ? 3 : 4);
}

void install_fault_report()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    static char alternate_stack[1 << 16];
    stack_t ss{};
    ss.ss_sp = alternate_stack;
    ss.ss_size = sizeof alternate_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = report_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int s : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) {
        sigaction(s, &sa, &previous_action[s]);
    }
}

// The words of the firmware's data a handler's kept runs found and left, copied, compared and
// hashed word by word and not instrumented: under AddressSanitizer the words may take in a
// redzone after a variable (firmware_image.cpp copies through volatile pointers alike, so that
// the copy does not become a checked memcpy).
__attribute__((no_sanitize("address"))) void copy_words(std::uint64_t *to,
                                                        const std::uint64_t *from, std::size_t n)
{
    volatile std::uint64_t *out = to;
    const volatile std::uint64_t *in = from;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = in[i];
    }
}

__attribute__((no_sanitize("address"))) bool same_words(const std::uint64_t *a,
                                                        const std::uint64_t *b, std::size_t n)
{
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        differ |= a[i] ^ b[i];
    }
    return differ == 0;
}

__attribute__((no_sanitize("address"))) std::size_t hash_words(const std::uint64_t *w,
                                                               std::size_t n, std::size_t slots)
{
    std::uint64_t h = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < n; ++i) {
        h = (h ^ w[i]) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 32;  // the high half of a word reaches the low bits too
    }
    return (h ^ (h >> 29)) % slots;
}

} // namespace

std::unique_ptr<Cpu> make_pc_cpu(Chip &chip) { return std::make_unique<PcCpu>(chip); }

void on_fatal_fault(void (*cleanup)()) { fatal_cleanup = cleanup; }

PcCpu::PcCpu(Chip &chip)
    : chip_(chip), bus_(chip.bus), clock_(chip.clock), intc_(chip.intc), i2c1_(chip.i2c1)
{
    assert(bus_.model_at(I2c1::kTrnAddress) == &chip.i2c1 &&
           bus_.model_at(I2c1::kConAddress) == &chip.i2c1);
#define VECTOR(number, handler) handlers_[number] = handler;
#include "../firmware/vectors.def"
#undef VECTOR
    for (std::size_t v = 0; v < handlers_.size(); ++v) {
        firmware_handler_[v] = handlers_[v] != nullptr;
    }
    install_fault_report();
}

PcCpu::~PcCpu()
{
    if (running_cpu == this) {
        running_cpu = nullptr;
    }
    if (running_ == this) {
        running_ = nullptr;
    }
    if (main_line_running_ == this) {
        main_line_running_ = nullptr;
    }
}

PcCpu &PcCpu::current() { return Chip::current().pc(); }

void PcCpu::reset_state()
{
    ie_ = false;
    ipl_ = 0;
    depth_ = 0;
    poll_count_ = 0;
    register_poll_count_ = 0;
    known_loops_ = {};  // a new entry may run other code
    loop_ahead_ = {};
    no_loop_ = {};
    second_loop_ = nullptr;
    told_ = {};
    ++known_wait_turn_;
    handler_runs_ = {};    // the firmware's variables start afresh
    recording_ = nullptr;  // a reset from a handler leaves its run
    taken_ = {};
    if (running_ == this) {
        main_line_running_ = this;  // a reset from a handler: the main line starts afresh
    }
}

void PcCpu::start_main_line()
{
    running_cpu = this;
    restore_firmware_data();
    // From inside the firmware this does not return: the main line starts again from its entry.
    main_.start([this] {
        CodeScope::enter_firmware();
        if (entry_) {
            entry_();
        } else if (FirmwareEntry main = firmware_entry()) {
            access(kStartupCycles);  // the chip's startup code runs before main
            main();
        }
    });
}

void PcCpu::power_on()
{
    reset_state();
    start_main_line();
}

void PcCpu::software_reset()
{
    reset_state();
    ++activity_;
    ++register_activity_;
    start_main_line();
}

void PcCpu::run_until(Cycles t)
{
    running_cpu = this;
    Scheduler &clock = chip_.clock;
    deadline_ = t;
    while (clock.now() < deadline_) {
        if (main_.started() && !main_.finished()) {
            note_harness_ran();
            PcCpu *const outer = running_, *const outer_main_line = main_line_running_;
            running_ = this;
            main_line_running_ = depth_ == 0 ? this : nullptr;
            main_.resume();
            running_ = outer;
            main_line_running_ = outer_main_line;
        } else {
            clock.advance_to(deadline_);  // a watched sliced run may have moved it on
        }
    }
}

// The end of a slice of a watched sliced run: the harness's check made here, with what it does
// between two slices around it (Chip::run_until): whatever a model left out is worked out before
// it looks (the horizon pulled in), its register accesses pass no time, and the next slice runs
// to `slice` on, or to the run's end. When the condition holds or the run's time is up, the
// answer is kept for the harness and the main line hands back.
bool PcCpu::slice_goes_on()
{
    SlicedRun *const run = sliced_;
    if (run == nullptr || run->settled) {
        return false;
    }
    Scheduler &clock = clock_;
    clock.set_horizon(0);
    PcCpu *const outer = running_, *const outer_main_line = main_line_running_;
    running_ = nullptr;
    main_line_running_ = nullptr;
    bool met = true;
    {
        const CodeScope harness(CodeScope::Simulator);
        try {
            met = run->done();
        } catch (...) {
            run->error = std::current_exception();  // thrown again on the harness's side
        }
    }
    running_ = outer;
    main_line_running_ = outer_main_line;
    if (met || clock.now() >= run->end) {
        run->settled = true;
        run->met = met;
        return false;
    }
    deadline_ = std::min(run->end, clock.now() + run->slice);
    clock.set_horizon(deadline_);
    look_again();
    return true;
}

void PcCpu::take_interrupts_then_yield_at_deadline()
{
    if (ie_ && chip_.intc.any_requested()) {
        take_interrupts();
    }
    if (chip_.clock.now() >= deadline_) {
        yield_at_deadline();
    }
}

// A write left an interrupt requested (write_register asks first: most writes leave none).
void PcCpu::after_write()
{
    if (main_.inside()) {
        take_interrupts();
    }
    look_again();
}

// A write of IFSx or IECx that made a source requested, or that a listener or a level condition
// is to hear of (written here, in the simulator's code).
void PcCpu::write_heard_or_requesting(IntController::FlagWrite w, std::uint32_t address,
                                      std::uint32_t value)
{
    if (w == IntController::FlagWrite::Heard) {
        const CodeScope models(CodeScope::Simulator);
        if (!intc_.write_flag_or_enable(address, value)) {
            return;
        }
    }
    after_write();
}

void PcCpu::access_slowly(Cycles t)
{
    if (!main_.inside()) {
        return;  // the harness looking at registers: no time passes for the firmware
    }
    arrive_at(t);
    look_again();
}

void PcCpu::take_interrupts()
{
    IntController &intc = chip_.intc;
    Scheduler &clock = chip_.clock;
    int vector = 0, priority = 0;
    while (ie_ && intc.select(ipl_, vector, priority)) {  // one above the CPU's level
        if (!intc.multi_vector()) {
            chip_.software_reset("interrupt taken in single-vector mode");
            return;
        }
        void (*handler)() = handlers_[vector];
        if (handler == nullptr) {
            char cause[64];
            std::snprintf(cause, sizeof cause, "interrupt on vector %d, which has no handler", vector);
            chip_.software_reset(cause);
            return;
        }
        ++activity_;
        ++handled_activity_;
        ++register_activity_;
        ++taken_[vector];
        clock.advance_to(clock.now() + kInterruptEntryCycles);
        ++entries_;
        if (!play_kept_run(vector)) {
            const int saved = ipl_;
            ipl_ = priority;
            ++depth_;
            PcCpu *const main_line = main_line_running_;
            main_line_running_ = nullptr;
            run_handler(vector, handler);
            main_line_running_ = main_line;
            --depth_;
            ipl_ = saved;
        }
        ++register_activity_;  // the code it returns to looks afresh
        clock.advance_to(clock.now() + kInterruptExitCycles);
    }
}

// A firmware handler's run from the main line, watched: when it can be kept (PcCpu::KeptRun),
// what it found and left is kept for the next time the same interrupt comes to the same bytes
// in the same state. A test's handler, and one nested in another, is run.
void PcCpu::run_handler(int vector, void (*handler)())
{
    if (!firmware_handler_[vector] || depth_ != 1) {
        const CodeScope firmware(CodeScope::Firmware);
        handler();
        return;
    }
    std::unique_ptr<HandlerRuns> &slot = handler_runs_[vector];
    if (slot == nullptr) {
        slot.reset(new HandlerRuns);  // not zeroed: a slot's length says it is empty
    }
    HandlerRuns &runs = *slot;
    if (runs.rest > 0) {
        --runs.rest;  // the last could not be kept: watching costs a little at each run
        const CodeScope firmware(CodeScope::Firmware);
        handler();
        return;
    }
    KeptRun seen;
    seen.priority_writes = intc_.priority_writes();
    seen.enable_notices = intc_.enable_notices();
    seen.flags = intc_.flags();
    seen.enables = {intc_.enables(0), intc_.enables(1)};
    seen.ie = ie_;
    copy_words(seen.before.data(), runs.from, runs.words);
    const std::uint64_t activity = activity_, handled_activity = handled_activity_;
    const std::uint64_t register_activity = register_activity_, fired = clock_.fired();
    const std::uint64_t entries = entries_;
    const Cycles start = clock_.now();
    Recording recording;
    recording_ = &recording;
    {
        const CodeScope firmware(CodeScope::Firmware);
        handler();
    }
    recording_ = nullptr;
    seen.activity = activity_ - activity;
    seen.handled_activity = handled_activity_ - handled_activity;
    if (recording.spoilt || seen.activity != seen.handled_activity + recording.shared_writes ||
        clock_.fired() != fired || entries_ != entries || ie_ != seen.ie ||
        intc_.priority_writes() != seen.priority_writes ||
        intc_.enable_notices() != seen.enable_notices || clock_.now() == start) {
        runs.rest = kRestAfterUnkept;
        return;
    }
    if (!span_holds(runs, recording)) {
        return;  // the span grew: what this run found there was not copied
    }
    seen.length = clock_.now() - start;
    seen.register_activity = register_activity_ - register_activity;
    seen.writes = recording.writes;
    seen.flag_writes = recording.flag_writes;
    copy_words(seen.after.data(), runs.from, runs.words);
    KeptRun &kept = slot_for(runs, seen.before.data());
    kept = seen;
    kept.id = ++made_runs_;
    kept.next = nullptr;
    note_quiet(runs, kept);
    // The next runs, played out where they come back to these bytes, are watched only now and
    // then: a count that runs down once (a long timeout) finds new bytes at every tick, and a
    // delay that comes again fills its runs in over a few of its turns (a delay of a second's
    // thousand runs too: they are kept in pairs of slots, a newer run of a pair moving the
    // older one to the second).
    runs.rest = kRestAfterKept;
}

// The slot a run that found `words` is kept in: the first of its pair, the run there before
// moved to the second (unless it found the same words).
PcCpu::KeptRun &PcCpu::slot_for(HandlerRuns &runs, const std::uint64_t *words)
{
    KeptRun *const pair = &runs.kept[2 * hash_words(words, runs.words, kKeptRunSlots / 2)];
    if (pair[0].length != 0 && !same_words(pair[0].before.data(), words, runs.words)) {
        pair[1] = pair[0];
    }
    return pair[0];
}

// The run kept for the words that stand now, nullptr when none is.
PcCpu::KeptRun *PcCpu::kept_for(HandlerRuns &runs)
{
    KeptRun *const pair = &runs.kept[2 * hash_words(runs.from, runs.words, kKeptRunSlots / 2)];
    if (pair[0].length != 0 && same_words(pair[0].before.data(), runs.from, runs.words)) {
        return &pair[0];
    }
    if (pair[1].length != 0 && same_words(pair[1].before.data(), runs.from, runs.words)) {
        return &pair[1];
    }
    return nullptr;
}

// Whether the span of `runs` holds every address the run accessed (a variable of up to 8 bytes
// at each); if not, it grows to hold them, when they lie in the firmware's data and close
// enough together, and what was kept for the old span is dropped.
bool PcCpu::span_holds(HandlerRuns &runs, const Recording &recording)
{
    const bool known = runs.from != nullptr;
    if (recording.lowest > recording.highest) {
        return known || grow_span(runs, 0, 0);  // no shared variable accessed: an empty span
    }
    const std::uintptr_t low = recording.lowest & ~std::uintptr_t{7};
    const std::uintptr_t high = recording.highest + 8;
    const auto from = reinterpret_cast<std::uintptr_t>(runs.from);
    const std::uintptr_t to = from + 8 * runs.words;
    const bool some = known && runs.words != 0;
    if (some && low >= from && high <= to) {
        return true;
    }
    const std::uintptr_t new_low = some ? std::min(low, from) : low;
    const std::uintptr_t new_high = some ? std::max(high, to) : high;
    grow_span(runs, new_low, (new_high - new_low + 7) / 8);
    return false;
}

bool PcCpu::grow_span(HandlerRuns &runs, std::uintptr_t from, std::size_t words)
{
    for (KeptRun &k : runs.kept) {
        k.length = 0;
    }
    runs.quiet = nullptr;
    runs.last = nullptr;
    if (words > kRunWords ||
        (words != 0 && !firmware_data_holds(reinterpret_cast<const void *>(from), 8 * words))) {
        runs.rest = kRestAfterUnkept;  // not to be kept: its accesses lie too far apart
        runs.from = nullptr;
        runs.words = 0;
        return false;
    }
    static std::uint64_t nothing = 0;
    runs.from = words != 0 ? reinterpret_cast<std::uint64_t *>(from) : &nothing;
    runs.words = words;
    return true;
}

// The run kept for `vector` with the bytes that stand now played out, where it was made in
// the state that stands now and nothing comes before its last access (an event, the
// deadline): true when it was.
bool PcCpu::play_kept_run(int vector)
{
    HandlerRuns *const runs = handler_runs_[vector].get();
    if (runs == nullptr || runs->from == nullptr || depth_ != 0) {
        return false;
    }
    if (KeptRun *q = runs->quiet;
        q != nullptr && runs->quiet_writes == memory_writes_ &&
        runs->quiet_anything == clock_.fired_anything()) {
        const Cycles end = clock_.now() + q->length;
        if (state_as_kept(*q, end)) {
            play(*runs, *q, end);  // its bytes stand as it left them, which were as it found them
            return true;
        }
    }
    KeptRun *const last = kept_after_last(*runs);
    if (last != nullptr && last->next != nullptr && last->next->id == last->next_id) {
        KeptRun &n = *last->next;  // found for these words last time: they stand as `last` left them
        const Cycles end = clock_.now() + n.length;
        if (state_as_kept(n, end)) {
            copy_words(runs->from, n.after.data(), runs->words);
            play(*runs, n, end);
            return true;
        }
    }
    KeptRun *const k = kept_for(*runs);
    if (k == nullptr) {
        return false;
    }
    if (last != nullptr) {
        last->next = k;
        last->next_id = k->id;
    }
    const Cycles end = clock_.now() + k->length;
    if (!state_as_kept(*k, end)) {
        return false;
    }
    copy_words(runs->from, k->after.data(), runs->words);
    play(*runs, *k, end);
    return true;
}

// The controller and the CPU stand as they stood when `k` was run, and nothing comes before its
// last access at `end`.
bool PcCpu::state_as_kept(const KeptRun &k, Cycles end) const
{
    const std::array<std::uint32_t, 2> &flags = intc_.flags();
    return end < clock_.next_time() && end < deadline_ && k.ie == ie_ && k.flags[0] == flags[0] &&
           k.flags[1] == flags[1] && k.enables[0] == intc_.enables(0) &&
           k.enables[1] == intc_.enables(1) && k.priority_writes == intc_.priority_writes() &&
           k.enable_notices == intc_.enable_notices();
}

// Whether the bytes of `runs` stand as its last run played or kept left them: nothing wrote a
// shared variable since (another handler's run played out included), the harness did not run
// and none of its events fired, and that run is still in its slot.
PcCpu::KeptRun *PcCpu::kept_after_last(HandlerRuns &runs) const
{
    KeptRun *const last = runs.last;
    return last != nullptr && runs.quiet_writes == memory_writes_ &&
                   runs.quiet_anything == clock_.fired_anything() && last->id == runs.last_id
               ? last
               : nullptr;
}

// What `k` did beside its bytes, done again.
void PcCpu::play(HandlerRuns &runs, KeptRun &k, Cycles end)
{
    if (k.activity != k.handled_activity) {
        ++memory_writes_;  // it wrote shared variables: another handler's bytes may have moved
    }
    for (int i = 0; i < k.writes; ++i) {
        intc_.write_flag_or_enable_unheard(k.flag_writes[i].address, k.flag_writes[i].value);
    }
    activity_ += k.activity;
    handled_activity_ += k.handled_activity;
    register_activity_ += k.register_activity;
    clock_.pass_to(end);
    ++runs_played_;
    note_quiet(runs, k);
}

// The run just played or kept, remembered for the quick way when it wrote nothing.
void PcCpu::note_quiet(HandlerRuns &runs, KeptRun &k)
{
    runs.last = &k;
    runs.last_id = k.id;
    const bool quiet = k.activity == k.handled_activity;  // no shared write
    runs.quiet = quiet ? &k : nullptr;
    runs.quiet_writes = memory_writes_;
    runs.quiet_anything = clock_.fired_anything();
}

// A flag or enable write of the handler run being watched.
void PcCpu::note_flag_write(std::uint32_t address, std::uint32_t value, IntController::FlagWrite w)
{
    Recording &r = *recording_;
    if (w != IntController::FlagWrite::NothingNew || r.writes == kKeptRunWrites) {
        r.spoilt = true;
        return;
    }
    r.flag_writes[r.writes++] = {address, value};
}

// A shared variable the handler run being watched accessed.
void PcCpu::note_handler_access(const volatile void *where)
{
    Recording &r = *recording_;
    const auto at = reinterpret_cast<std::uintptr_t>(where);
    r.lowest = std::min(r.lowest, at);
    r.highest = std::max(r.highest, at);
}

// ---- The shared-variable poll ----

std::uint64_t PcCpu::activity() const { return activity_ + clock_.fired(); }

void PcCpu::note_main_line_read(const volatile void *where, const void *site,
                                std::uint64_t value)
{
    clock_.undo_any_fold();  // a poll's jumps land on the events, the left-out ones too
    const std::uint64_t now_activity = activity();
    if (now_activity != poll_activity_) {
        poll_activity_ = now_activity;
        poll_count_ = 0;
    }
    const Cycles now = clock_.now();
    for (int i = 0; i < poll_count_; ++i) {
        SharedPoll &p = polls_[i];
        if (p.where == where && p.site == site && p.value == value) {
            const Cycles gap = now - p.last;
            p.uniform = p.repeats > 0 && gap == p.period;
            p.period = gap;
            p.last = now;
            // Twice could be straight-line code that reads the same thing again; a third time
            // from the same place with nothing changed is a loop that waits.
            if (++p.repeats >= kPollRepeats) {
                const bool follow = single_site_loop(i);
                if (follow && p.enable_notices == intc_.enable_notices()) {
                    learn_wait(p);
                }
                spin_forward(follow, p.period);
            }
            return;
        }
    }
    if (poll_count_ == static_cast<int>(polls_.size())) {
        return;
    }
    SharedPoll &p = polls_[poll_count_++];
    p = {where, site, value, 0, now, 0, false, intc_.enable_notices()};
    // A wait seen before: its third read would jump, and would follow its landings, as its
    // first one does here, when nothing can happen before that third read and it would find
    // room in the table.
    if (const KnownWait *w = known_wait(p)) {
        const Cycles third_read = now + 2 * w->period;
        if (clock_.next_time() > third_read && deadline_ > third_read &&
            poll_count_ < static_cast<int>(polls_.size())) {
            spin_forward(true, w->period);
        }
    }
}

const PcCpu::KnownWait *PcCpu::known_wait(const SharedPoll &read) const
{
    const KnownWait &w = known_waits_[known_wait_slot(read.where, read.value)];
    const std::array<std::uint32_t, 2> &flags = intc_.flags();
    if (w.site != read.site || w.where != read.where || w.value != read.value ||
        w.turn != known_wait_turn_ || w.ie != ie_ ||
        w.flags[0] != flags[0] || w.flags[1] != flags[1] || w.enables[0] != intc_.enables(0) ||
        w.enables[1] != intc_.enables(1) || w.priority_writes != intc_.priority_writes()) {
        return nullptr;
    }
    return &w;
}

void PcCpu::learn_wait(const SharedPoll &read)
{
    known_waits_[known_wait_slot(read.where, read.value)] = {
        read.where, read.site, read.value, read.period, intc_.flags(),
        {intc_.enables(0), intc_.enables(1)}, intc_.priority_writes(), ie_, known_wait_turn_};
}

// A loop whose every pass is this one read and takes the same time; other reads seen since
// anything last happened were made before the loop.
bool PcCpu::single_site_loop(int anchor) const
{
    const SharedPoll &a = polls_[anchor];
    if (!a.uniform || poll_count_ == static_cast<int>(polls_.size())) {
        return false;  // uneven passes, or a read of the pass may have found no room
    }
    for (int i = 0; i < poll_count_; ++i) {
        if (i != anchor && polls_[i].last > a.last - a.period) {
            return false;
        }
    }
    return true;
}

// The main line is polling state that only an event can change: nothing it can see changes
// before the next event, so the clock goes straight there.
//
// Where it lands, the main line would look again: its next shared read finds that something
// happened (the event), and only the third read from the same place jumps on. When the event
// touched only the models, raised no flag and the loop is one read a pass, the main line is
// bound to make those three reads unchanged, three passes from here, and to jump from there
// to the same next event, unless an event or the deadline comes first: so when neither does,
// the clock goes on to that event at once. What the firmware sees, and when, is the same.
//
// Two more landings leave the loop's reads as they were, and are gone on from alike: a
// handler taken there that wrote no shared variable and touched no register but the interrupt
// flags and enables, leaving the flags, enables and priorities as they stood (the tick's, while
// no software timer runs), and the end of a slice of a watched sliced run whose check does not
// hold (slice_goes_on): the harness looked and changed nothing.
void PcCpu::spin_forward(bool follow, Cycles period)
{
    const Cycles passes_to_look_again = 3 * period;
    const std::array<std::uint32_t, 2> &flags = intc_.flags();
    const Cycles quiet_length = follow ? quiet_match_length(passes_to_look_again) : 0;
    for (;;) {
        const std::uint64_t activity_before = activity_ - handled_activity_;
        const std::uint64_t anything_before = clock_.fired_anything();
        const std::uint32_t flags0 = flags[0], flags1 = flags[1];
        if (quiet_length != 0) {
            step_over_quiet_matches(quiet_length, passes_to_look_again);
        }
        const Cycles target = std::min(clock_.next_time(), deadline_);
        if (target > clock_.now()) {
            clock_.advance_to(target);
        }
        bool standing = true;  // the handlers taken here left the controller and the CPU as they were
        if (ie_ && intc_.any_requested()) {
            standing = take_interrupts_standing();
        }
        bool looked = false;  // the harness looked here, and the run goes on
        if (clock_.now() >= deadline_) {
            if (!slice_goes_on()) {
                main_.yield();
                break;  // the harness ran
            }
            looked = true;
        }
        const Cycles looks_again = clock_.now() + passes_to_look_again;
        if (!follow || !standing || activity_ - handled_activity_ != activity_before ||
            clock_.fired_anything() != anything_before || flags[0] != flags0 ||
            flags[1] != flags1 || clock_.next_time() <= looks_again || deadline_ <= looks_again) {
            if (looked) {
                note_harness_ran();
            }
            break;
        }
        if (looked) {
            ++register_activity_;  // what the harness's turn ends, beside the wait's poll
        }
    }
    look_again();
}

// The interrupts there to take, taken; true when their handlers left the enables, the priorities,
// the enable listeners and the CPU's enable as they found them (the flags are the caller's).
bool PcCpu::take_interrupts_standing()
{
    const std::uint32_t enables0 = intc_.enables(0), enables1 = intc_.enables(1);
    const std::uint64_t notices = intc_.enable_notices();
    const std::uint64_t priority_writes = intc_.priority_writes();
    const bool ie = ie_;
    take_interrupts();
    return intc_.enables(0) == enables0 && intc_.enables(1) == enables1 &&
           intc_.enable_notices() == notices && intc_.priority_writes() == priority_writes &&
           ie_ == ie;
}

// Timer2's matches with its flag raised already (the PWM's time base, its interrupt off) are
// landings of the loop above that change nothing: it goes on from each unless what comes after
// it, the next match or the next other thing (an event, the deadline), comes within
// `looks_again_after` of it. With matches further apart than that, it goes on from every match
// that comes more than `looks_again_after` before the next other thing: those are stepped over
// on their grid, and the loop lands on the first that follows, if any, as it would have.
//
// Whether they can be is the same at every landing of one spin: the timer's set-up, its flag and
// whether an interrupt is there to take change only at a register write, a flag raised or cleared
// or an interrupt taken that the loop does not go on from. So the match's length is worked out
// once a spin (0: none to step over), and each landing steps with it.
Cycles PcCpu::quiet_match_length(Cycles looks_again_after) const
{
    const TimerB &timer = chip_.timer2;
    if (!timer.next_match_quiet() || (ie_ && interrupt_to_take())) {
        return 0;  // not quiet, or an interrupt to take at the first landing
    }
    const Cycles length = timer.period_cycles();
    return length > looks_again_after ? length : 0;  // 0: too close together
}

inline void PcCpu::step_over_quiet_matches(Cycles length, Cycles looks_again_after)
{
    TimerB &timer = chip_.timer2;
    const Event &match = timer.match_event();
    const Cycles first = match.when();
    if (first != clock_.next_time()) {
        return;  // not the next event
    }
    const Cycles other = std::min(clock_.next_time_besides(match), deadline_);
    if (other <= first + looks_again_after) {
        return;
    }
    // The matches at first + k * length that come before other - looks_again_after.
    timer.step_over_matches((other - looks_again_after - first + length - 1) / length, length);
}

// ---- The register poll ----

// A read of a register whose value changes only at events, or at a moment its model knows
// (Bus::steady_until). Two passes of a loop that read the same values from the same places and
// took the same time, with no event since the reads of the last pass, are what every further
// pass would be until the next event or that moment. The model's events in between do not end
// the poll: a read after one either finds its value again or starts afresh, and one pass with a
// new value that takes as long as the passes before is the same loop.
std::uint32_t PcCpu::note_steady_read(std::uint32_t address, const void *site,
                                      std::uint32_t value, Cycles until)
{
    if (site == nullptr) {
        ++register_activity_;  // an unoptimised build: the place is not known
        return value;
    }
    const std::uint64_t now_activity = register_activity();
    if (now_activity != register_poll_activity_) {
        // The first such read since anything happened (a display byte's first read after its
        // write): the table starts again from it.
        register_poll_activity_ = now_activity;
        last_poll_ = 0;
        const PlaceRead &last = no_loop_;
        if (last.site != site || last.value != value || last.address != address) {
            if (const KnownLoop *k = known_loop(address, site, value)) {
                register_poll_count_ = 0;  // the follow writes the entry where it needs one
                return follow_one_read(*k, value, until, nullptr);
            }
            no_loop_ = {address, value, site};  // the read of IWCOL, byte after byte
        }
        register_poll_count_ = 1;
        register_polls_[0] = {address, value, site, 1, clock_.now(), 0, clock_.fired(), until};
        if (second_loop_ != nullptr) {
            expect_wait(address, site, value);  // the display byte's wait comes next
        }
        return value;
    }
    // The second, from another place, where the last such second read was found to loop: a
    // display byte's wait on TRSTAT after its read of IWCOL (note_further_steady_read's way
    // for it, without its look-ups).
    const RegisterPoll &first = register_polls_[0];
    const KnownLoop *const k = second_loop_;
    if (register_poll_count_ == 1 && k != nullptr && k->site == site && k->value == value &&
        k->address == address && (first.site != site || first.address != address)) {
        return follow_one_read(*k, value, until, nullptr);
    }
    return note_further_steady_read(address, site, value, until);
}

// A steady read after others with nothing happened since: out of the way of the first read's
// path above, which a display byte takes for every byte and which then has little to keep.
std::uint32_t PcCpu::note_further_steady_read(std::uint32_t address, const void *site,
                                              std::uint32_t value, Cycles until)
{
    RegisterPoll *e = nullptr;
    RegisterPoll &last = register_polls_[last_poll_];
    if (last_poll_ < register_poll_count_ && last.address == address && last.site == site) {
        e = &last;  // most often the read of the last pass
    } else {
        for (int i = 0; i < register_poll_count_; ++i) {
            if (register_polls_[i].address == address && register_polls_[i].site == site) {
                e = &register_polls_[i];
                last_poll_ = i;
                break;
            }
        }
    }
    if (e != nullptr) {
        return note_read_again(*e, value, until);
    }
    // The first read from this place since anything happened (a display byte's wait, after
    // the read of IWCOL).
    if (const KnownLoop *k = known_loop(address, site, value)) {
        if (register_poll_count_ == 1) {
            second_loop_ = k;  // the next byte's wait comes straight to it
        }
        return follow_one_read(*k, value, until, nullptr);
    }
    new_poll_entry() = {address, value, site, 1, clock_.now(), 0, clock_.fired(), until};
    return value;
}

// A place in the table for a read not in it, the oldest taken when it is full.
PcCpu::RegisterPoll &PcCpu::new_poll_entry()
{
    if (register_poll_count_ == static_cast<int>(register_polls_.size())) {
        register_poll_count_ = 0;
    }
    last_poll_ = register_poll_count_;
    return register_polls_[register_poll_count_++];
}

// A read from a place read before since anything happened: the entry `e` of that place.
std::uint32_t PcCpu::note_read_again(RegisterPoll &entry, std::uint32_t value, Cycles until)
{
    RegisterPoll *const e = &entry;
    const std::uint32_t address = e->address;
    const void *const site = e->site;
    const Cycles now = clock_.now();
    const std::uint64_t fired = clock_.fired();
    const Cycles period = now - e->last;
    if (period == kRegisterAccessCycles) {
        learn_loop(address, site, e->value);  // the read before this one was a whole pass
    }
    if (const KnownLoop *k = known_loop(address, site, value)) {
        return follow_one_read(*k, value, until, e);
    }
    if (e->value != value) {
        // The loop's pass length stays known: one pass with the new value confirms it.
        *e = {address, value, site, 1, now, e->seen >= 2 ? e->period : 0, fired, until};
        return value;
    }
    bool again = period == e->period && period != 0;
    // A pass as long as the read itself is that read alone; otherwise every other read of the
    // pass must have found its value again in a pass as long, with no event since.
    const bool alone = period == kRegisterAccessCycles;
    for (int i = 0; again && !alone && i < register_poll_count_; ++i) {
        const RegisterPoll &x = register_polls_[i];
        if (&x != e && x.last > now - period) {
            again = x.seen >= 2 && x.period == period && x.fired == fired;
        }
    }
    ++e->seen;
    e->period = period;
    e->last = now;
    e->fired = fired;
    e->until = until;
    if (!again) {
        return value;
    }
    // (A read alone in its pass that came again was learnt as a loop above, and followed.)
    return skip_passes(*e, period);
}

// Skips whole passes of the poll up to just before the next event, the deadline or the
// earliest moment a read of the pass named, so that the pass after them crosses it where it
// would have. The value returned is the last read's, as the firmware's read would have found
// it then.
std::uint32_t PcCpu::skip_passes(RegisterPoll &anchor, Cycles period)
{
    const Cycles now = clock_.now();
    Cycles target = std::min(clock_.next_time(), deadline_);
    for (int i = 0; i < register_poll_count_; ++i) {
        const RegisterPoll &x = register_polls_[i];
        if (x.last > now - period) {
            target = std::min(target, x.until);  // a value of the pass that changes by itself
        }
    }
    if (target > now + period) {
        const std::uint64_t passes = (target - 1 - now) / period;
        const Cycles skipped = passes * period;
        for (int i = 0; i < register_poll_count_; ++i) {
            RegisterPoll &x = register_polls_[i];
            if (x.last > now - period) {
                bus_.repeat_reads(x.address, passes);  // read counts stay exact
                x.last += skipped;
            }
        }
        clock_.advance_to(now + skipped);
    }
    look_again();
    return anchor.value;
}

// A loop whose pass is this one read, of the register `model` holds (nullptr: one the bus
// resolves, a companion): the firmware's next read is made here, again and again. A pass is
// the read alone, so it lasts kRegisterAccessCycles, and the next read that can find anything
// new is the first one at or after the next event, the deadline or the moment the last read
// named: the clock goes straight to it, the passes before it counted as the model's reads, and
// it fires what is due. While the reads find the same value and nothing but the models' events
// happened, the loop goes on; the read that finds a new value ends it, unless that value was
// seen to loop from here before. The value returned is the last read's.
//
// Where the moment the last read named comes first, with nothing to fire and no interrupt to
// take at the read there, and the model can say what that read finds (Peripheral::read_ahead:
// a display byte's TBF clear, then TRSTAT until the byte's end), that read is taken as made and
// the plan goes on from it in the same pass: one landing for the two moments, every read
// between counted.
//
// The read's entry in the table (`entry`, or a new one where it is nullptr) is written only when
// the follow ends on a new value: a follow that ends on anything else ends the poll (the table
// starts afresh at the next read), so the reads in between leave nothing anyone looks at.
std::uint32_t PcCpu::follow_one_read(const KnownLoop &loop, std::uint32_t value, Cycles until,
                                     RegisterPoll *entry)
{
    constexpr Cycles period = kRegisterAccessCycles;
    // The loop's slot may be taken by another while a handler runs at a landing: copied.
    const std::uint32_t address = loop.address;
    const void *const site = loop.site;
    Peripheral *const model = loop.model;
    std::uint64_t *const reads = loop.reads;
    std::uint32_t looping = value;
    for (;;) {
        const Cycles now = clock_.now();
        const Cycles next = clock_.next_time();
        const Cycles bound = std::min(next, deadline_);
        std::uint64_t made = reads_to(now, std::min(bound, until));  // up to the landing's
        Cycles t = now + made * period;
        if (t < next && t < horizon_ && model != nullptr) {
            // Only the model's own moment comes first (t < horizon_ <= deadline_).
            std::uint32_t ahead;
            const Cycles ahead_until = model->read_ahead(address, t, ahead);
            if (ahead_until > t && (ahead == looping || loops_ahead(address, site, ahead))) {
                looping = ahead;
                until = ahead_until;
                const std::uint64_t more = reads_to(t, std::min(bound, until));
                made += more;
                t += more * period;
            }
        }
        // The reads before the landing find nothing new: only time goes by. They are counted
        // before the landing fires anything, as they were made before it.
        if (reads != nullptr) {
            *reads += made - 1;  // read counts stay exact
        } else if (made > 1) {
            repeat_reads(model, address, made - 1);
        }
        // What register_activity() stays at while the loop goes on: only a landing that fires
        // or takes anything can change it.
        const bool quiet = t < next && t < horizon_;
        std::uint64_t before = 0;
        if (quiet) {
            clock_.pass_to(t);
        } else {
            before = register_activity();
            if (main_.inside()) {
                arrive_at(t);  // fires what is due, takes an interrupt, or yields
            }
        }
        ++activity_;
        {
            const CodeScope models(CodeScope::Simulator);
            value = model != nullptr ? model->read_steady(address, until)
                                     : read_companion(address, until);
        }
        look_again();
        if (until <= t || (!quiet && register_activity() != before)) {
            ++register_activity_;
            return value;
        }
        if (value != looping) {
            // The loop's pass length stays known: one pass with the new value confirms it,
            // unless that value was seen to loop from here before (the follow goes on, and
            // the entry is written where it ends).
            if (known_loop(address, site, value) == nullptr) {
                RegisterPoll &e = entry != nullptr ? *entry : new_poll_entry();
                e = {address, value, site, 1, t, period, clock_.fired(), until};
                return value;
            }
            looping = value;
        }
    }
}

// ---- A display byte's wait answered from its course ----

// The wait's first read, expected after the first steady read since anything happened (the
// table's first entry) where a steady read from the place of the loop second_loop_ names would
// go straight to that loop's follow (note_steady_read): the display driver's wait on TRSTAT after
// its read of IWCOL. With nothing happened since, it finds what that read found, up to the moment
// that read named (`until`); where the model tells the register's course from there (`next` up
// to `end`, then `last`), the ordinary way, which follows the loop (follow_one_read), is known
// without it where nothing comes before the first read at or after `end` (no deadline, no
// interrupt to take, no event but Timer2's quiet matches, which it fires where it lands and goes
// on from): it plans to the first read at or after `until`, takes the read there as made
// (read_ahead: `next`, which it has seen loop or finds again) and lands on the first read at or
// after `end`, the same read as the first at or after `end` counted from here, on the same grid.
// Only that read asks the model, which works the byte's end out there; every read before it is
// counted. Where it does not end the follow (a model whose course goes on), the follow goes on
// from there. False, with nothing changed, where the ordinary way is to be taken. (Asked only
// with nothing happened since the read of IWCOL: read_register checks told_stamp().)
bool PcCpu::wait_as_told_generally(const void *site, std::uint32_t &value)
{
    ToldCourse &c = told_;
    const KnownLoop &loop = *second_loop_;
    const RegisterPoll &first = register_polls_[0];
    const std::uint32_t address = c.address;
    const Cycles now = clock_.now();
    if (site != loop.site || now >= first.until) {
        return false;
    }
    Peripheral::Course course;
    if (!loop.model->course_after(address, first.until, course)) {
        return false;
    }
    std::uint64_t made;
    Cycles t;
    if (!told_landing(now, course, made, t)) {
        return false;
    }
    if (course.next != first.value && !loops_ahead_again(address, site, course.next)) {
        return false;
    }
    activity_ += 2;       // the wait's first read, and the landing's
    *loop.reads += made;  // the first read and those up to the landing's
    clock_.advance_to(t);
    Cycles until;
    {
        const CodeScope models(CodeScope::Simulator);
        value = loop.model->read_steady(address, until);
    }
    look_again();
    if (until <= t) {
        hold_as_told(course, value);
        return true;
    }
    // The follow goes on from the landing, as follow_one_read's loop would.
    c.address = 0;
    const Cycles ahead_at = now + reads_to(now, first.until) * kRegisterAccessCycles;
    const std::uint32_t looping = ahead_at < course.next_until ? course.next : first.value;
    if (value != looping && known_loop(address, site, value) == nullptr) {
        new_poll_entry() = {address, value, site, 1, t, kRegisterAccessCycles, clock_.fired(), until};
        return true;
    }
    value = follow_one_read(loop, value, until, nullptr);
    return true;
}

std::uint32_t PcCpu::read_after_access_slowly(std::uint32_t address, const void *site, Cycles t)
{
    access_slowly(t);
    return read_after_access(address, site);
}

// The wait's first read after a read of IWCOL answered from the byte's course
// (first_read_as_told): wait_as_told, with the course told at the byte's write (the one
// course_after tells at TBF's clear) and the read at the end made straight (I2C1's read there
// works the byte's end out and holds the register from then on).
inline bool PcCpu::byte_wait_as_told(const void *site, std::uint32_t &value)
{
    ToldCourse &c = told_;
    const KnownLoop &loop = *second_loop_;
    const std::uint32_t address = c.address;
    const Cycles now = clock_.now();
    if (site != loop.site || now >= c.tbf_clear) {
        return false;
    }
    const Peripheral::Course &course = c.course;
    std::uint64_t made;
    Cycles t;
    if (!told_landing(now, course, made, t)) {
        return false;
    }
    // (TBF clear, what the wait reads after the moment, differs from what IWCOL's read found.)
    if (!loops_ahead_again(address, site, course.next)) {
        return false;
    }
    activity_ += 2;     // the wait's first read, and the landing's
    *c.reads += made;   // the first read and those up to the landing's
    clock_.advance_to(t);
    {
        const CodeScope models(CodeScope::Simulator);
        value = i2c1_.stat_at_folded_byte_end();
    }
    // (No look_again(): the horizon lay beyond `t` with nothing written since, and the flags
    // raised on the way, Timer2's by its quiet matches and I2C1M by the end, were raised already:
    // the controller is as it was.)
    hold_as_told(course, value);
    return true;
}

std::uint32_t PcCpu::wait_as_told(std::uint32_t address, const void *site)
{
    std::uint32_t told;
    if (told_.reads == nullptr ? wait_for_start_or_stop(site, told)
        : told_.tbf_clear != 0 ? byte_wait_as_told(site, told)
                               : wait_as_told_generally(site, told)) {
        return told;
    }
    told_.address = 0;
    return read_ordinarily(address, site);
}

// The first read of I2C1CON after its write, with nothing happened since: where I2C1 has left
// out a START or a STOP it asked for and tells the register's course (SEN or PEN set up to the
// end, then clear), the ordinary way is known without it. That read is a steady read, the first
// since anything happened, from a place seen to loop on what it finds: note_steady_read follows
// the loop (follow_one_read), which plans to the first read at or after the end (I2C1 has nothing
// to say ahead of I2C1CON) and lands there, unless something comes first; Timer2's quiet matches
// it fires where it lands and goes on from. So where nothing but those comes first, the clock
// goes straight to that read, every read before it counted, and only that read asks the model,
// which works the START's or the STOP's step and end out there. False, with nothing changed,
// where the ordinary way is to be taken.
bool PcCpu::wait_for_start_or_stop(const void *site, std::uint32_t &value)
{
    constexpr std::uint32_t address = I2c1::kConAddress;
    told_.address = 0;  // nothing is held after it
    I2c1 &model = chip_.i2c1;
    const Cycles now = clock_.now();
    Peripheral::Course course;
    if (site == nullptr || !model.start_or_stop_course(now, course)) {
        return false;
    }
    const PlaceRead &last = no_loop_;
    if (last.site == site && last.value == course.next && last.address == address) {
        return false;  // note_steady_read takes it as the first read of a byte
    }
    const KnownLoop *const k = known_loop(address, site, course.next);
    if (k == nullptr || k->reads == nullptr) {
        return false;
    }
    std::uint64_t made;
    Cycles t;
    if (!told_landing(now, course, made, t)) {
        return false;
    }
    // What note_steady_read leaves before it follows the loop.
    register_poll_activity_ = register_activity();
    last_poll_ = 0;
    register_poll_count_ = 0;
    activity_ += 2;     // the wait's first read, and the landing's
    *k->reads += made;  // the first read and those up to the landing's
    clock_.advance_to(t);
    {
        const CodeScope models(CodeScope::Simulator);
        value = model.read_con_after_start_or_stop();
    }
    look_again();
    // The module is idle there: the read names no moment, and the follow ends with it.
    ++register_activity_;
    return true;
}

// Whether every event due up to `t` is a quiet match of Timer2 (its flag raised already, so it
// changes nothing anyone can see but where its count starts again, and it cannot look: a fold
// stays): the follow would land on it, fire it, find its read unchanged and go on.
bool PcCpu::only_quiet_matches_before(Cycles t) const
{
    const TimerB &timer = chip_.timer2;
    const Event &match = timer.match_event();
    return match.when() == clock_.next_time() && timer.next_match_quiet() &&
           clock_.next_time_besides(match) > t;
}

// Whether `value`, read at `site`, was seen to loop from there (known_loop), with the last loop
// found so remembered: a display byte's wait asks about the same one at every byte.
bool PcCpu::loops_ahead(std::uint32_t address, const void *site, std::uint32_t value)
{
    const LoopAhead &last = loop_ahead_;
    if (last.site == site && last.value == value && last.address == address) {
        return true;
    }
    if (known_loop(address, site, value) == nullptr) {
        return false;
    }
    loop_ahead_ = {address, value, site};
    return true;
}

// The rarer cases of a followed read, out of the loop's way: a model that counts its reads
// only through repeat_reads, and a companion address, which the bus resolves at each read.
void PcCpu::repeat_reads(Peripheral *model, std::uint32_t address, std::uint64_t count)
{
    if (model != nullptr) {
        model->repeat_reads(address, count);
    } else {
        bus_.repeat_reads(address, count);
    }
}

std::uint32_t PcCpu::read_companion(std::uint32_t address, Cycles &until)
{
    return bus_.read(address, until);
}

void PcCpu::learn_loop(std::uint32_t address, const void *site, std::uint32_t value)
{
    if (known_loop(address, site, value) == nullptr) {
        const std::size_t pair = known_loop_slot(site, value);
        const std::size_t slot = known_loops_[pair].site != nullptr &&
                                         known_loops_[pair + 1].site == nullptr
                                     ? pair + 1
                                     : pair;
        Peripheral *model = bus_.model_at(address);
        if (known_loops_[slot].site != nullptr) {
            loop_ahead_ = {};  // the loop it names may be the one forgotten
        }
        no_loop_ = {};  // it may name this one
        known_loops_[slot] = {address, value, site, model, read_count_of(model, address)};
    }
}

} // namespace sim
