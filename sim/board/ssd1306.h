// The display module: an SSD1306 controller at 7-bit address 0x3C on the board's I2C bus, with
// a 128 x 32 panel that shows pages 0..3 of the controller's 128 x 64 RAM.
//
// A transaction is START, the address byte 0x78 (write), then a control byte and what it
// announces. Control byte: bit 7 Co, bit 6 D/C#. With Co = 0 every byte up to the STOP is a
// command (D/C# = 0, control byte 0x00) or display data (D/C# = 1, 0x40); with Co = 1 exactly
// one such byte follows, then another control byte. Every byte from the address on is
// acknowledged.
//
// Commands, with their parameter bytes:
//   00-0F, 10-1F  low and high nibble of the column pointer (page addressing)
//   20 m          addressing mode: 0 horizontal, 1 vertical, 2 page
//   21 a b        column window a..b, pointer to a    22 a b  page window a..b, pointer to a
//   B0-B7         page pointer (page addressing)
//   81 c          contrast                            8D x    charge pump (bit 2: on)
//   A8 m          multiplex ratio m + 1               C0, C8  COM scan normal, remapped
//   DA x          COM pins configuration              AE, AF  display off, on
// Data go to RAM at the pointer, one byte per column of a page (bit 0 the top row), and the
// pointer moves on: in page addressing to the next column, from 127 back to column 0 of the same
// page; in horizontal addressing to the next column of the window and, after its last column,
// to the first column of the next page of the window (after the last page, the first);
// vertical addressing likewise with pages and columns swapped.
//
// The panel lights only while the display is on and the charge pump runs (the module has no
// other supply for the panel), with a brightness that follows the contrast.
//
// Power-up (and plugging in again): display off, charge pump off, page addressing, pointer at
// page 0 column 0, windows 0..127 and 0..7, contrast 0x7F; the RAM holds noise, the same noise
// every time so that runs stay reproducible.
//
// Not modelled: reading (a read address is not acknowledged), scrolling, and every command not
// listed above: such a command is recorded and taken as a one-byte command, so any parameter
// bytes it has are then read as commands (and recorded in turn when unknown). The panel view
// assumes the mapping this board's firmware sets up (normal COM scan, sequential COM pins, at
// least 32 lines multiplexed); other settings are stored and recorded.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "i2c_device.h"
#include "png_writer.h"
#include "virtual_time.h"

namespace sim {

class Chip;

class Ssd1306 : public I2cDevice {
public:
    static constexpr std::uint8_t kAddress = 0x3C;
    static constexpr int kColumns = 128;
    static constexpr int kPages = 8;
    static constexpr int kWindowPages = 4;  // what the 128 x 32 panel shows
    static constexpr int kTextColumns = 16;

    enum class Addressing { Horizontal = 0, Vertical = 1, Page = 2 };

    // The log keeps this many of the latest transactions, so that its memory does not grow with
    // the run (the order loop redraws the display a few hundred times a second).
    static constexpr std::size_t kLogCapacity = 4096;
    // Room for a transaction's bytes in its log entry itself (the driver's are mostly shorter).
    static constexpr std::size_t kLoggedBytesAhead = 32;

    // A logged transaction's bytes, read like a vector of them: up to kLoggedBytesAhead kept in
    // the entry, so that logging one allocates nothing; a longer one's all in a vector of the
    // entry's, which keeps its room when the entry is used again.
    class Bytes {
    public:
        using value_type = std::uint8_t;
        using const_iterator = const std::uint8_t *;
        using iterator = const_iterator;
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const std::uint8_t *data() const
        {
            return size_ <= kLoggedBytesAhead ? room_.data() : longer_.data();
        }
        std::uint8_t operator[](std::size_t i) const { return data()[i]; }
        std::uint8_t back() const { return data()[size_ - 1]; }
        const_iterator begin() const { return data(); }
        const_iterator end() const { return data() + size_; }
        operator std::vector<std::uint8_t>() const { return {begin(), end()}; }
        friend bool operator==(const Bytes &a, const std::vector<std::uint8_t> &b)
        {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
        friend bool operator==(const Bytes &a, const Bytes &b)
        {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }

    private:
        friend class Ssd1306;
        void push_back(std::uint8_t byte)
        {
            if (has_room()) [[likely]] {
                put_in_room(byte);
            } else {
                push_back_longer(byte);
            }
        }
        void push_back_longer(std::uint8_t byte);
        bool has_room() const { return size_ < kLoggedBytesAhead; }
        void put_in_room(std::uint8_t byte) { room_[size_++] = byte; }
        void clear()
        {
            size_ = 0;
            longer_.clear();
        }
        std::size_t size_ = 0;
        std::array<std::uint8_t, kLoggedBytesAhead> room_;
        std::vector<std::uint8_t> longer_;
    };

    // One transaction as the display saw it: every byte from START on, the address included.
    struct Transaction {
        Cycles start = 0;
        Bytes bytes;
        bool stopped = false;  // ended by a STOP (not by a repeated START or an unplug)
    };

    // The latest transactions, oldest first: a ring of at most kLogCapacity entries, the
    // oldest's entry (and the room of its bytes) taken for the newest once it is full, so that
    // a START neither allocates nor frees anything.
    class Log {
    public:
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const Transaction &operator[](std::size_t i) const { return ring_[(head_ + i) & kMask]; }
        const Transaction &front() const { return (*this)[0]; }
        const Transaction &back() const { return (*this)[size_ - 1]; }
        class const_iterator {
        public:
            const_iterator(const Log &log, std::size_t i) : log_(&log), i_(i) {}
            const Transaction &operator*() const { return (*log_)[i_]; }
            const Transaction *operator->() const { return &(*log_)[i_]; }
            const_iterator &operator++()
            {
                ++i_;
                return *this;
            }
            bool operator==(const const_iterator &other) const { return i_ == other.i_; }

        private:
            const Log *log_;
            std::size_t i_;
        };
        const_iterator begin() const { return {*this, 0}; }
        const_iterator end() const { return {*this, size_}; }

    private:
        friend class Ssd1306;
        static constexpr std::size_t kMask = kLogCapacity - 1;
        static_assert((kLogCapacity & kMask) == 0, "the ring's index wraps by a mask");
        // Whether the next transaction's entry is there to take: the oldest's once full, else
        // one made before (the log emptied). Otherwise make_ready makes it, in room reserved at
        // the first transaction (the entries never move), so that a short run touches only the
        // memory it logs into.
        bool ready() const { return size_ < ring_.size() || size_ == kLogCapacity; }
        void make_ready()
        {
            if (ring_.empty()) {
                ring_.reserve(kLogCapacity);
            }
            if (!ready()) {
                ring_.emplace_back();
            }
        }
        // The entry of a new transaction from `start`, emptied; the oldest's once full. Only
        // once ready.
        Transaction &push(Cycles start)
        {
            Transaction *t;
            if (size_ == kLogCapacity) {
                t = &ring_[head_];  // the oldest's entry, and the room of its bytes, used again
                head_ = (head_ + 1) & kMask;
            } else {
                t = &ring_[(head_ + size_) & kMask];
                ++size_;
            }
            t->start = start;
            t->bytes.clear();
            t->stopped = false;
            return *t;
        }
        void clear() { head_ = size_ = 0; }  // the entries stay, with their rooms
        std::vector<Transaction> ring_;
        std::size_t head_ = 0, size_ = 0;
    };

    // Plugs itself into the chip's I2C1 bus, powered up.
    explicit Ssd1306(Chip &chip);
    ~Ssd1306() override;
    Ssd1306(const Ssd1306 &) = delete;
    Ssd1306 &operator=(const Ssd1306 &) = delete;

    void power_up();
    // Unplugged, the module sees nothing and acknowledges nothing; plugged in again it powers
    // up afresh.
    void unplug();
    void plug_in();
    bool plugged_in() const { return plugged_; }

    // ---- The bus side ----
    void start() override;
    bool write(std::uint8_t byte) override;
    int answer_ahead(std::uint8_t byte) const override;
    std::uint8_t read() override { return 0xFF; }
    void master_ack(bool) override {}
    void stop() override;
    // A START or a STOP records nothing but the START's moment, unless it ends a transaction in
    // which a command still waits for its parameters (kept in step by keep_answer_in_step).
    void start_at(Cycles when) override;
    void stop_at(Cycles) override { Ssd1306::stop(); }

    // ---- What the controller holds ----
    std::uint8_t ram(int page, int column) const { return ram_[page & 7][column & 127]; }
    // The RAM bit of pixel (x, y), x 0..127, y 0..63.
    bool pixel(int x, int y) const { return (ram(y / 8, x) >> (y % 8)) & 1u; }
    bool display_on() const { return display_on_; }
    bool charge_pump_on() const { return charge_pump_; }
    bool panel_lit() const { return display_on_ && charge_pump_; }
    int contrast() const { return contrast_; }
    Addressing addressing() const { return addressing_; }
    int page_pointer() const { return page_; }
    int column_pointer() const { return column_; }

    // ---- Read back ----
    // The character in the 8 x 16 cell at text column `col` (0..15) whose upper half lies in
    // page `row` and lower half in page `row` + 1: the 8x16 glyph that matches it exactly, a
    // space for a blank cell, '?' for a cell that matches no glyph.
    char cell(int col, int row) const;
    // The 16 cells of the text line at `row` (0 and 2 are the two lines of the panel).
    std::string text(int row) const;
    // The panel as it shows now, lit pixels bright on black, each pixel `scale` x `scale`
    // (with a dark gap between pixels from scale 3 up, like the dots of the panel).
    GreyImage picture(int scale = 4) const;
    // Writes picture(scale) as a PNG file; false (and recorded) on failure.
    bool save_png(const std::string &path, int scale = 4) const;

    // The latest transactions, oldest first, at most kLogCapacity; the last one may still be open.
    const Log &log() const { return log_; }
    // Transactions started since the display was made (every one, also those the log dropped).
    std::uint64_t transaction_count() const { return transactions_; }
    // Empties the log. A transaction open now is left out of it, also its remaining bytes.
    void clear_log();

private:
    enum class Expect { Nothing, Address, Control, Command, Data };

    void note(const std::string &message) const;
    // answers_alike() and can_be_told_late() from the state they follow, after each change of
    // it.
    void keep_answer_in_step();
    void end_transaction(bool stopped);
    void start_generally(Cycles when);
    void stop_generally();
    void open_transaction(Cycles when);
    bool take(std::uint8_t byte);  // write's general course
    bool take_in_step(std::uint8_t byte);  // take, then keep_answer_in_step
    bool take_data_out_of_room(std::uint8_t byte);
    bool command_records(std::uint8_t byte) const;
    void command(std::uint8_t byte);
    void execute(std::uint8_t command);
    void data(std::uint8_t byte);

    Chip &chip_;
    bool plugged_ = true;

    Expect expect_ = Expect::Nothing;
    bool single_ = false;  // Co was set: one byte, then a control byte again
    bool in_transaction_ = false;
    // The open transaction's entry, the log's last, while it has one (the ring's entries stay
    // where they are).
    Transaction *open_ = nullptr;
    Log log_;
    std::uint64_t transactions_ = 0;

    int pending_ = -1;  // a command waiting for its parameters
    std::array<std::uint8_t, 2> params_{};
    int param_count_ = 0;

    std::array<std::array<std::uint8_t, kColumns>, kPages> ram_{};
    // text() of each row as last read, and the cells of each row whose bytes (in the two pages
    // the row shows) may have changed since, one bit a cell: only those are read again.
    mutable std::array<std::string, kPages> text_;
    mutable std::array<std::uint16_t, kPages> cells_changed_ = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                              0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    Addressing addressing_ = Addressing::Page;
    int page_ = 0, column_ = 0;
    int column_start_ = 0, column_end_ = 127, page_start_ = 0, page_end_ = 7;
    bool display_on_ = false, charge_pump_ = false, com_remapped_ = false;
    int contrast_ = 0x7F, multiplex_ = 63, com_pins_ = 0x12;
};

} // namespace sim
