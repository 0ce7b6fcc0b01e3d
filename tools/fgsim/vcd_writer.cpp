#include "vcd_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "virtual_time.h"

namespace fgsim {

namespace {

constexpr std::uint64_t kNanosecondsPerCycle = 1'000'000'000ull / sim::kSysclkHz;
// What is written goes on to the file in pieces of about this size.
constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::uint32_t kUnwritten = 0xFFFFFFFF;

// "0000" to "9999", four characters each: half of a time stamp's eight low digits in one copy.
constexpr auto kQuads = [] {
    std::array<char, 4 * 10000> quads{};
    for (int i = 0; i < 10000; ++i) {
        quads[4 * i] = static_cast<char>('0' + i / 1000);
        quads[4 * i + 1] = static_cast<char>('0' + i / 100 % 10);
        quads[4 * i + 2] = static_cast<char>('0' + i / 10 % 10);
        quads[4 * i + 3] = static_cast<char>('0' + i % 10);
    }
    return quads;
}();

} // namespace

void VcdWriter::Batch::clear()
{
    parts.clear();
    for (auto &e : edges) {
        e.clear();
    }
    changes.clear();
    texts.clear();
    items = 0;
}

VcdWriter::VcdWriter(std::ostream &out, std::vector<Var> vars,
                     std::vector<std::uint32_t> waveform_vars)
    : out_(out), vars_(std::move(vars)), waveform_var_(std::move(waveform_vars)),
      text_(vars_.size()), moment_value_(vars_.size()), written_level_(vars_.size(), kUnwritten),
      filling_(std::make_unique<Batch>())
{
    for (const Var &v : vars_) {
        for (std::uint32_t level = 0; level < 2; ++level) {
            // After the four digits that come before it in one copy.
            wire_tail_.push_back((std::uint64_t{'\n'} | std::uint64_t{'0' + level} << 8 |
                                  std::uint64_t{static_cast<unsigned char>(v.id)} << 16 |
                                  std::uint64_t{'\n'} << 24)
                                 << 32);
        }
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);  // not cleared: written before read
    new_stamp_high(0);
}

VcdWriter::~VcdWriter()
{
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    flush();
}

void VcdWriter::begin(std::vector<std::uint32_t> levels, std::vector<std::string> texts,
                      sim::Cycles now)
{
    for (std::size_t var = 0; var < vars_.size(); ++var) {
        if (vars_[var].wire) {
            written_level_[var] = levels[var];
        } else {
            text_[var] = std::move(texts[var]);
        }
    }
    written_time_ = now;
    thread_ = std::thread([this] { work(); });
}

void VcdWriter::send()
{
    if (!thread_.joinable()) {
        write(*filling_);
        filling_->clear();
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.size() < kMostQueued; });
    queued_.push_back(std::move(filling_));
    if (spare_.empty()) {
        filling_ = std::make_unique<Batch>();
    } else {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    const bool wake = queued_.size() == kWakeAt;
    lock.unlock();
    if (wake) {
        changed_.notify_all();
    }
}

void VcdWriter::sync()
{
    std::unique_lock lock(mutex_);
    drain_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return queued_.empty() && !busy_; });
    // The thread waits for the next batch: the buffer and the stream are this side's meanwhile.
    flush();
    out_.flush();
}

void VcdWriter::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return queued_.size() >= kWakeAt || drain_ || stopping_; });
        while (!queued_.empty()) {
            std::unique_ptr<Batch> batch = std::move(queued_.front());
            queued_.pop_front();
            busy_ = true;
            lock.unlock();
            changed_.notify_all();  // room in the queue
            write(*batch);
            batch->clear();
            lock.lock();
            spare_.push_back(std::move(batch));
            busy_ = false;
        }
        drain_ = false;
        changed_.notify_all();  // all written
        if (stopping_) {
            return;
        }
    }
}

void VcdWriter::write(Batch &batch)
{
    std::size_t change_at = 0;
    std::array<std::size_t, kMostWaveforms> edge_at{};
    for (const Part &part : batch.parts) {
        write_part(batch, part, change_at, edge_at);
        change_at += part.changes;
        for (std::size_t w = 0; w < kMostWaveforms; ++w) {
            edge_at[w] += part.edges[w];
        }
        if (part.close != sim::kNever && (written_time_ == sim::kNever || written_time_ < part.close)) {
            put('#' + std::to_string(part.close * kNanosecondsPerCycle) + '\n');
        }
    }
}

// Each variable's changes are in time order in one place: the waveform pins' in their lists,
// the others' among the noted ones. So the sources are merged by time alone; which of two
// sources goes first at the same time makes no difference, since a moment is written by
// variable, each with the last change it had.
void VcdWriter::write_part(Batch &batch, const Part &part, std::size_t change_at,
                           const std::array<std::size_t, kMostWaveforms> &edge_at)
{
    // A change seen only after later times were written goes out at the last time written.
    const sim::Cycles floor = written_time_ == sim::kNever ? 0 : written_time_;
    Change *const first_change = batch.changes.data() + change_at;
    Change *const last_change = first_change + part.changes;
    for (Change *c = first_change; c < last_change; ++c) {
        c->time = std::max(c->time, floor);
    }
    const auto by_time = [](const Change &a, const Change &b) { return a.time < b.time; };
    if (!std::is_sorted(first_change, last_change, by_time)) {
        std::stable_sort(first_change, last_change, by_time);
    }

    // The sources with changes due: the noted changes (`kNoted`) and the waveforms, each with
    // its next time at hand; a source leaves the list when it has no more.
    constexpr std::size_t kMostSources = kMostWaveforms + 1;
    constexpr std::uint32_t kNoted = 0xFFFFFFFF;
    std::size_t sources = 0;
    Run run[kMostSources];
    const Change *next_change = first_change;
    if (first_change < last_change) {
        run[sources++] = Run{nullptr, nullptr, kNoted, first_change->time};
    }
    // Each list's due edges are followed by one at kNever for the time being (in place of the
    // edge after them, kept here), so that a run always finds its next time.
    struct Ending {
        std::vector<Edge> *edges;
        std::size_t at;
        Edge kept;
        bool added;  // the list ended there: nothing kept
    };
    Ending ending[kMostSources];
    std::size_t endings = 0;
    for (std::size_t w = 0; w < waveform_var_.size(); ++w) {
        std::vector<Edge> &edges = batch.edges[w];
        const std::uint32_t var = waveform_var_[w];
        Edge *const first = edges.data() + edge_at[w];
        Edge *const e = first + part.edges[w];
        // The list is in strict time order; changes raised to the floor share its time, and
        // of those only the last one counts.
        Edge *from = first;
        if (first < e && first->time < floor) {
            Edge *f = first;
            for (; f < e && f->time <= floor; ++f) {
                f->time = floor;
            }
            from = f - 1;
        }
        // Each edge of a list changes the level of the one before; only the first may repeat
        // what was written last, and is left out then, so that a run need not look.
        if (from < e && from->level == written_level_[var]) {
            ++from;
        }
        const auto from_at = static_cast<std::size_t>(from - edges.data());
        const auto end_at = static_cast<std::size_t>(e - edges.data());
        if (from_at < end_at) {
            const Edge kNone{sim::kNever, 0};
            const bool added = end_at == edges.size();
            ending[endings++] = Ending{&edges, end_at, added ? kNone : edges[end_at], added};
            if (added) {
                edges.push_back(kNone);
            } else {
                edges[end_at] = kNone;
            }
            Edge *const data = edges.data();
            run[sources++] = Run{data + from_at, data + end_at, var, data[from_at].time};
        }
    }
    const auto leave = [&](std::size_t i) { run[i] = run[--sources]; };

    Pen pen = pick_up();
    sim::Cycles moment = sim::kNever;
    while (sources != 0) {
        // The earliest source, and the earliest time of the others.
        std::size_t source = 0;
        sim::Cycles best = run[0].time, other = sim::kNever;
        for (std::size_t i = 1; i < sources; ++i) {
            const sim::Cycles t = run[i].time;
            if (t < best) {
                other = best;
                best = t;
                source = i;
            } else if (t < other) {
                other = t;
            }
        }
        if (moment_vars_ != 0 && best != moment) {
            put_down(pen);
            write_moment(moment, batch.texts);
            pen = pick_up();
        }
        Run &r = run[source];
        if (r.var == kNoted || best == other || moment_vars_ != 0) {
            // A moment that more than one source may share: each change goes into it.
            moment = best;
            bool more;
            if (r.var == kNoted) {
                const Change &c = *next_change++;
                moment_value_[c.var] = c.value;
                moment_vars_ |= 1u << c.var;
                more = next_change < last_change;
                r.time = more ? next_change->time : sim::kNever;
            } else {
                const Edge *e = r.next++;
                moment_value_[r.var] = e->level;
                moment_vars_ |= 1u << r.var;
                more = r.next < r.last;
                r.time = more ? r.next->time : sim::kNever;
            }
            if (!more) {
                leave(source);
            }
            continue;
        }
        // The source with the next earliest time, and the earliest time of the rest.
        std::size_t second = sources;
        sim::Cycles third = sim::kNever;
        for (std::size_t i = 0; i < sources; ++i) {
            if (i == source) {
                continue;
            }
            if (second == sources && run[i].time == other) {
                second = i;
            } else {
                third = std::min(third, run[i].time);
            }
        }
        if (second < sources && run[second].var == kNoted) {
            second = sources;  // the noted changes go through the moment
            third = other;
        }
        // One waveform's changes, or two merged, before anything else's: each at a moment of
        // its own, up to a time that two share.
        const bool two = second < sources;
        pen = two ? write_run<true>(pen, r, &run[second], third) : write_run<false>(pen, r, nullptr, other);
        if (two) {
            const std::size_t later = std::max(source, second);
            const std::size_t earlier = std::min(source, second);
            const bool later_done = run[later].time == sim::kNever;
            const bool earlier_done = run[earlier].time == sim::kNever;
            if (later_done) {
                leave(later);
            }
            if (earlier_done) {
                leave(earlier);
            }
        } else if (r.time == sim::kNever) {
            leave(source);
        }
    }
    put_down(pen);
    if (moment_vars_ != 0) {
        write_moment(moment, batch.texts);
    }
    for (std::size_t i = 0; i < endings; ++i) {
        const Ending &x = ending[i];
        if (x.added) {
            x.edges->pop_back();
        } else {
            (*x.edges)[x.at] = x.kept;
        }
    }
}

// Stamps below 10^8 ns leave their leading zeros out, which the quick way does not: their
// high part is taken as one no time is near, so that they all go the slow way.
constexpr std::uint64_t kNoHighPart = std::uint64_t{1} << 63;

VcdWriter::Pen VcdWriter::pick_up() const
{
    Pen pen;
    pen.at = buffer_.get() + used_;
    pen.stamped = written_time_;
    take_high_part(pen);
    return pen;
}

// The stamps' high part as the quick way writes it.
void VcdWriter::take_high_part(Pen &pen) const
{
    // A high part too long for a line's room with the eight digits after it goes the slow way
    // too (times of years).
    constexpr std::size_t kMostHighSize = sizeof pen.prefix - 4;
    pen.high = stamp_high_ != 0 && stamp_high_size_ <= kMostHighSize ? stamp_high_ : kNoHighPart;
    std::memcpy(pen.prefix, stamp_high_text_.data(), sizeof pen.prefix);
    pen.high_size = std::min(stamp_high_size_, kMostHighSize);
}

void VcdWriter::put_down(const Pen &pen)
{
    used_ = static_cast<std::size_t>(pen.at - buffer_.get());
    written_time_ = pen.stamped;
}

// A stamp that the quick way does not write: a new high part, or a time below 10^8 ns, whose
// leading zeros are left out.
VcdWriter::Pen VcdWriter::stamp_slowly(Pen pen, sim::Cycles time)
{
    pen.at = stamp(pen.at, time);
    take_high_part(pen);
    return pen;
}

VcdWriter::Pen VcdWriter::make_room(Pen pen)
{
    put_down(pen);
    flush();
    pen.at = buffer_.get();
    return pen;
}

// The edges of one waveform, or of two merged, each change at a moment of its own, before
// `stop`. Each edge changes its line's level (see write_part), and only the first can come
// at the time stamped last (a run goes on from a moment, or from the time written last): so
// after the first, the loop writes a stamp and a line for every edge, with nothing to look up
// but the digits. Everything it works with is in locals (a byte written could be anything, as
// far as the compiler knows, so members would be read again after each); the pen comes and
// goes by value for the same reason. `kTwo`: a second list is merged in (`b`); without it the
// loop follows one list alone.
template <bool kTwo>
VcdWriter::Pen VcdWriter::write_run(Pen pen, Run &a, Run *b, sim::Cycles stop)
{
    constexpr std::uint64_t kLow = 100'000'000;
    // Each list ends in an edge at kNever (see write_part), so the next time is always at
    // hand, and the two times are equal only where both lists have ended or the moment is
    // shared.
    const Edge *ea = a.next;
    const Edge *const a_from = ea;
    sim::Cycles ta = a.time;
    const Edge *eb = kTwo ? b->next : nullptr;
    const Edge *const b_from = eb;
    sim::Cycles tb = kTwo ? b->time : sim::kNever;
    const std::uint64_t *const tails_a = wire_tail_.data() + 2 * a.var;
    const std::uint64_t *const tails_b = wire_tail_.data() + 2 * (kTwo ? b->var : 0);
    // Room for every change of the run at once (a run is a tick's changes at most).
    const auto most =
        static_cast<std::size_t>((a.last - ea) + (kTwo ? b->last - eb : 0)) * kMostLineBytes;
    if (static_cast<std::size_t>(buffer_.get() + kBufferSize - pen.at) < most) {
        pen = make_room(pen);
    }
    // The next edge of the run and the end of its line's change, or nullptr at the run's end.
    const std::uint64_t *tails = tails_a;
    const auto take = [&]() -> const Edge * {
        if (!kTwo || ta < tb) {
            if (ta >= stop) {
                return nullptr;
            }
            tails = tails_a;
            const Edge *e = ea;
            ta = (++ea)->time;
            return e;
        }
        if (tb < ta && tb < stop) {
            tails = tails_b;
            const Edge *e = eb;
            tb = (++eb)->time;
            return e;
        }
        return nullptr;
    };
    char *at = pen.at;  // the pen's place in a local, given back around the slow way
    const Edge *e = take();
    if (e == nullptr) {
        return pen;
    }
    sim::Cycles t = e->time;
    if (t == pen.stamped) {
        // The tail without its first '\n': the level, the id, '\n'.
        const auto line = static_cast<std::uint32_t>(tails[e->level] >> 40);
        std::memcpy(at, &line, sizeof line);
        at += 3;
        e = take();
    }
    for (; e != nullptr; e = take()) {
        t = e->time;
        const std::uint64_t tail = tails[e->level];
        const std::uint64_t low = t * kNanosecondsPerCycle - pen.high;
        if (low < kLow) [[likely]] {
            // "#" and the high part, the upper and the lower four digits, then the line of the
            // change after its '\n': copies of fixed size, each overwriting what the one before
            // put past its part.
            const auto upper = static_cast<std::uint32_t>(low) / 10000;
            const auto l = static_cast<std::uint32_t>(low) - upper * 10000;
            std::memcpy(at, pen.prefix, sizeof pen.prefix);
            at += pen.high_size;
            std::memcpy(at, &kQuads[4 * upper], 4);
            std::uint32_t lower;
            std::memcpy(&lower, &kQuads[4 * l], 4);
            const std::uint64_t rest = lower | tail;
            std::memcpy(at + 4, &rest, 8);
            at += 12;
            continue;
        }
        pen.at = at;
        pen = stamp_slowly(pen, t);
        at = pen.at;
        const auto line = static_cast<std::uint32_t>(tail >> 40);
        std::memcpy(at, &line, sizeof line);
        at += 3;
    }
    pen.stamped = t;
    pen.at = at;
    // What the lines were left at, for the moments to come.
    if (ea != a_from) {
        written_level_[a.var] = ea[-1].level;
    }
    a.next = ea;
    a.time = ta;
    if constexpr (kTwo) {
        if (eb != b_from) {
            written_level_[b->var] = eb[-1].level;
        }
        b->next = eb;
        b->time = tb;
    }
    return pen;
}

// Several changes of one value at one moment: the last one is what the moment shows, and a
// value that ends where it was written before is not written again.
void VcdWriter::write_moment(sim::Cycles time, const std::vector<std::string> &texts)
{
    bool stamped = false;
    while (moment_vars_ != 0) {
        const auto var = static_cast<std::size_t>(std::countr_zero(moment_vars_));
        moment_vars_ &= moment_vars_ - 1;
        const std::uint32_t value = moment_value_[var];
        const Var &v = vars_[var];
        const bool same = v.wire ? written_level_[var] == value : text_[var] == texts[value];
        if (same) {
            continue;
        }
        if (!stamped && time != written_time_) {
            char *at = room(kMostStampBytes);
            used_ = static_cast<std::size_t>(stamp(at, time) - buffer_.get());
            written_time_ = time;
        }
        stamped = true;
        if (v.wire) {
            written_level_[var] = value;
            char *at = room(3);
            at[0] = static_cast<char>('0' + value);
            at[1] = v.id;
            at[2] = '\n';
            used_ += 3;
        } else {
            text_[var] = texts[value];
            put(text_[var] + ' ' + v.id + '\n');
        }
    }
}

// The part of the time stamps from `ns` on above 10^8 ns, as text: "#" and its digits.
void VcdWriter::new_stamp_high(std::uint64_t ns)
{
    constexpr std::uint64_t kLow = 100'000'000;
    stamp_high_ = ns / kLow * kLow;
    const std::string text = "#" + (stamp_high_ != 0 ? std::to_string(stamp_high_ / kLow) : "");
    stamp_high_size_ = std::min(text.size(), stamp_high_text_.size());
    std::copy_n(text.data(), stamp_high_size_, stamp_high_text_.data());
}

// A time stamp at `at`, where there is room for kMostStampBytes: its part above 10^8 ns,
// kept as text while it lasts, and the eight digits below, by fours. Returns its end.
char *VcdWriter::stamp(char *at, sim::Cycles time)
{
    constexpr std::uint64_t kLow = 100'000'000;
    const std::uint64_t ns = time * kNanosecondsPerCycle;
    if (ns - stamp_high_ >= kLow) {  // also when ns is below it
        new_stamp_high(ns);
    }
    const auto low = static_cast<std::uint32_t>(ns - stamp_high_);
    // Whole copies of fixed size, each overwriting what the one before put past its part.
    std::memcpy(at, stamp_high_text_.data(), sizeof stamp_high_text_);
    at += stamp_high_size_;
    char digits[8];
    std::memcpy(digits, &kQuads[4 * (low / 10000)], 4);
    std::memcpy(digits + 4, &kQuads[4 * (low % 10000)], 4);
    int first = 0;
    if (stamp_high_ == 0) {  // no leading zeros
        while (first < 7 && digits[first] == '0') {
            ++first;
        }
    }
    const auto count = static_cast<std::size_t>(8 - first);
    std::memcpy(at, digits + first, count);
    at += count;
    *at++ = '\n';
    return at;
}

void VcdWriter::flush()
{
    out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
    used_ = 0;
}

inline char *VcdWriter::room(std::size_t n)
{
    if (used_ + n > kBufferSize) {
        flush();
    }
    return buffer_.get() + used_;
}

void VcdWriter::put(const std::string &text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(text.size() - at, kBufferSize / 2);
        std::copy_n(text.data() + at, n, room(n));
        used_ += n;
        at += n;
    }
}

} // namespace fgsim
