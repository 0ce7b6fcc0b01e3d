// The writing half of the value change dump trace (vcd_trace.h): it takes the changes the
// trace gathers, a bench tick's worth at a time, merges them by time and writes them as text,
// on a thread of its own, so that the simulation goes on while the text is made.
//
// The trace fills a batch of ticks' changes (each tick's a part: its waveforms' edges, in time
// order, and its noted changes) and hands the batch over whole; the writer takes the batches
// in the order handed over and each part as one merge, exactly as if it wrote them at the tick
// itself, so the bytes are the same whatever the batching. The thread owns the output stream
// from begin() to the writer's end; sync() waits until everything handed over is on the stream
// and the stream flushed. Batches go back and forth through a short queue under a mutex: a
// full queue holds up the trace (the text is slower than nothing but never than the run).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "line_signal.h"

namespace fgsim {

class VcdWriter {
public:
    using Edge = sim::WaveformEdge;
    // A change of a variable other than a waveform's: a wire's level, or an index into the
    // batch's texts for an integer or a real.
    struct Change {
        sim::Cycles time;
        std::uint32_t var;
        std::uint32_t value;
    };
    static constexpr std::size_t kMostWaveforms = 4;
    // A tick's changes: how many of the batch's edges of each waveform and of its noted changes
    // are the tick's (following the parts before it), and the time of a closing stamp (written
    // where nothing was written at it or later; kNever: none).
    struct Part {
        std::array<std::uint32_t, kMostWaveforms> edges{};
        std::uint32_t changes = 0;
        sim::Cycles close = sim::kNever;
    };
    struct Batch {
        std::vector<Part> parts;
        std::array<std::vector<Edge>, kMostWaveforms> edges;
        std::vector<Change> changes;
        std::vector<std::string> texts;
        std::size_t items = 0;  // edges and changes, to know when it is full
        void clear();
    };
    struct Var {
        char id;
        bool wire;
    };

    // `waveform_vars`: the variable of each waveform, in the order of the batch's edge lists.
    VcdWriter(std::ostream &out, std::vector<Var> vars, std::vector<std::uint32_t> waveform_vars);
    ~VcdWriter();  // writes what was sent (a batch being filled is not: send it first)
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // Text written as it is; only before begin().
    void put(const std::string &text);
    // The values as the header's $dumpvars wrote them (a wire's level in `levels`, the others'
    // text in `texts`), the header's time, and the writing on its own thread from here on.
    void begin(std::vector<std::uint32_t> levels, std::vector<std::string> texts, sim::Cycles now);

    // The batch being filled: its parts, its changes and texts as they come, and its edges
    // when it is sent (the lists may be swapped with the trace's own).
    Batch &filling() { return *filling_; }
    bool full() const
    {
        return filling_->items >= kFullBatch || filling_->parts.size() >= kMostParts;
    }
    // Hands the batch over whole and takes a new one.
    void send();
    // Everything sent written and the stream flushed.
    void sync();

    // A batch is full at this many edges and changes (a waveform's list grows to about this
    // size and a tick's more between sends).
    static constexpr std::size_t kFullBatch = 1 << 11;

private:
    static constexpr std::size_t kMostParts = 512;
    static constexpr std::size_t kMostQueued = 32;
    // The thread is woken when this many are queued (or by sync() and the end), not for each:
    // a wake-up costs more than the writing of a small batch.
    static constexpr std::size_t kWakeAt = 4;

    // A stretch of one list's edges or of the changes, being merged: its next one and its end
    // (a waveform's), its variable and the time of its next change.
    struct Run {
        const Edge *next, *last;
        std::uint32_t var;
        sim::Cycles time;
    };
    // Where the changes go while they are written, and what writes their stamps: kept in
    // locals, since a byte written could be anything, as far as the compiler knows.
    struct Pen {
        char *at;
        sim::Cycles stamped;         // the time of the last stamp
        std::uint64_t high;          // the stamps' part above 10^8 ns, in ns
        // "#" and the digits of the high part, copied whole; its first high_size bytes count.
        std::uint64_t prefix[2];
        std::size_t high_size;
    };

    void work();
    void write(Batch &batch);
    void write_part(Batch &batch, const Part &part, std::size_t change_at,
                    const std::array<std::size_t, kMostWaveforms> &edge_at);
    Pen pick_up() const;
    void take_high_part(Pen &pen) const;
    void put_down(const Pen &pen);
    Pen stamp_slowly(Pen pen, sim::Cycles time);
    Pen make_room(Pen pen);
    template <bool kTwo>
    Pen write_run(Pen pen, Run &a, Run *b, sim::Cycles stop);
    void write_moment(sim::Cycles time, const std::vector<std::string> &texts);
    char *stamp(char *at, sim::Cycles time);
    void new_stamp_high(std::uint64_t ns);
    char *room(std::size_t n);  // where to put n more bytes
    void flush();

    std::ostream &out_;
    std::vector<Var> vars_;
    std::vector<std::uint32_t> waveform_var_;
    std::vector<std::string> text_;  // an integer's or a real's text last written
    // What the moment being written shows: the last value of each variable changed at it (a
    // bit for each in moment_vars_).
    std::vector<std::uint32_t> moment_value_;
    std::uint32_t moment_vars_ = 0;
    std::vector<std::uint32_t> written_level_;  // a wire's level last written
    // The end of a stamp and a wire's line of change, '\n', the level, its id and '\n', by
    // variable and level, in the upper half of eight bytes (without its first byte, the line
    // alone).
    std::vector<std::uint64_t> wire_tail_;
    sim::Cycles written_time_ = sim::kNever;  // the time of the last stamp
    // What is written, sent on to the file in big pieces.
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    // The part of the time stamps above 10^8 ns, and "#" and its digits.
    std::uint64_t stamp_high_ = 0;
    std::array<char, 16> stamp_high_text_{};  // copied whole, its first stamp_high_size_ count
    std::size_t stamp_high_size_ = 0;
    // A stamp's most bytes as written: the high part's whole copy, then eight digits and '\n'.
    static constexpr std::size_t kMostStampBytes = 16 + 8 + 1;
    static constexpr std::size_t kMostLineBytes = kMostStampBytes + 4;  // with a wire's line

    // The batches between the two threads. Before begin() there is no thread, and a batch
    // handed over is written at once.
    std::unique_ptr<Batch> filling_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a batch queued or taken, or the end asked for
    std::deque<std::unique_ptr<Batch>> queued_;
    std::vector<std::unique_ptr<Batch>> spare_;  // written, to be filled again
    bool busy_ = false;     // the thread is writing a batch
    bool drain_ = false;    // sync() waits for everything queued
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace fgsim
