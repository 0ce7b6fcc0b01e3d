#include "ssd1306.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "chip.h"

// The firmware's 8x16 font in its stored layout, as this model's own copy: the text read-back
// recognises cells by it.
namespace sim::ssd1306_font {
#include "font8x16.h"
}

namespace sim {

namespace {

constexpr std::uint8_t kWriteAddress = Ssd1306::kAddress << 1;
constexpr std::uint8_t kCo = 0x80, kDataFollows = 0x40;

// Parameter bytes of each command this model knows; -1 for the others.
int parameter_count(std::uint8_t command)
{
    if (command <= 0x1F || (command >= 0xB0 && command <= 0xB7)) {
        return 0;
    }
    switch (command) {
    case 0x20: case 0x81: case 0x8D: case 0xA8: case 0xDA: return 1;
    case 0x21: case 0x22: return 2;
    case 0xAE: case 0xAF: case 0xC0: case 0xC8: return 0;
    default: return -1;
    }
}

// The 8x16 glyphs as the display RAM holds them: bytes 0..7 the columns of the upper half,
// bytes 8..15 those of the lower half, bit r of a column byte = pixel row r of that half.
using Cell = std::array<std::uint8_t, 16>;

const std::array<Cell, 96> &glyph_cells()
{
    static const std::array<Cell, 96> cells = [] {
        std::array<Cell, 96> out{};
        for (int g = 0; g < 96; ++g) {
            for (int half = 0; half < 2; ++half) {
                for (int column = 0; column < 8; ++column) {
                    std::uint8_t byte = 0;
                    for (int r = 0; r < 8; ++r) {
                        const std::uint8_t stored = ssd1306_font::font8x16[g][8 * half + r];
                        byte |= ((stored >> (7 - column)) & 1u) << r;
                    }
                    out[g][8 * half + column] = byte;
                }
            }
        }
        return out;
    }();
    return cells;
}

std::string hex(std::uint8_t byte)
{
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", byte);
    return s;
}

} // namespace

Ssd1306::Ssd1306(Chip &chip) : chip_(chip)
{
    power_up();
    chip_.i2c1.attach(*this);
}

Ssd1306::~Ssd1306() { chip_.i2c1.detach(*this); }

void Ssd1306::note(const std::string &message) const
{
    chip_.diagnostics.record(chip_.now(), "ssd1306", message);
}

// Every byte alike: none answered outside a transaction (or unplugged, or after another
// device's address), every one within a run of data; the rest depends on the byte. A START or a
// STOP may be told late unless a command waits for its parameters in a transaction.
void Ssd1306::keep_answer_in_step()
{
    answer_alike(!plugged_ || !in_transaction_ || expect_ == Expect::Nothing ? 0
                 : expect_ == Expect::Data                                 ? 1
                                                                           : -1);
    told_late_allowed(!in_transaction_ || pending_ < 0);
}

void Ssd1306::power_up()
{
    expect_ = Expect::Nothing;
    single_ = false;
    in_transaction_ = false;
    open_ = nullptr;
    pending_ = -1;
    param_count_ = 0;
    addressing_ = Addressing::Page;
    page_ = column_ = 0;
    column_start_ = 0;
    column_end_ = 127;
    page_start_ = 0;
    page_end_ = 7;
    display_on_ = charge_pump_ = com_remapped_ = false;
    contrast_ = 0x7F;
    multiplex_ = 63;
    com_pins_ = 0x12;
    // Power-up noise (xorshift32): fixed seed, fixed picture.
    cells_changed_.fill(0xFFFF);
    keep_answer_in_step();
    std::uint32_t x = 0x2545F491u;
    for (auto &page : ram_) {
        for (auto &byte : page) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<std::uint8_t>(x >> 24);
        }
    }
}

void Ssd1306::unplug()
{
    if (in_transaction_) {
        end_transaction(false);
    }
    plugged_ = false;
    keep_answer_in_step();
}

void Ssd1306::plug_in()
{
    plugged_ = true;
    power_up();
}

// ---- The bus side ----

void Ssd1306::start() { start_at(chip_.now()); }

// Most often the display is plugged in, in no transaction, with its log's entries made: the
// START opens one with no call on its way; anything else goes the general way.
void Ssd1306::start_at(Cycles when)
{
    if (!plugged_ || in_transaction_ || !log_.ready()) [[unlikely]] {
        start_generally(when);
        return;
    }
    open_transaction(when);
}

[[gnu::noinline]] void Ssd1306::start_generally(Cycles when)
{
    if (!plugged_) {
        return;
    }
    if (in_transaction_) {
        end_transaction(false);  // a repeated START
    }
    log_.make_ready();
    open_transaction(when);
}

inline void Ssd1306::open_transaction(Cycles when)
{
    in_transaction_ = true;
    open_ = &log_.push(when);
    ++transactions_;
    expect_ = Expect::Address;
    keep_answer_in_step();
}

// Most often a STOP ends a transaction with no command waiting for its parameters: ended with
// no call on its way.
void Ssd1306::stop()
{
    if (!plugged_ || !in_transaction_ || pending_ >= 0) [[unlikely]] {
        stop_generally();
        return;
    }
    if (open_ != nullptr) {
        open_->stopped = true;
        open_ = nullptr;
    }
    in_transaction_ = false;
    expect_ = Expect::Nothing;
    keep_answer_in_step();
}

[[gnu::noinline]] void Ssd1306::stop_generally()
{
    if (plugged_ && in_transaction_) {
        end_transaction(true);
    }
}

void Ssd1306::clear_log()
{
    log_.clear();
    open_ = nullptr;
}

void Ssd1306::end_transaction(bool stopped)
{
    if (open_ != nullptr) {
        open_->stopped = stopped;
        open_ = nullptr;
    }
    in_transaction_ = false;
    expect_ = Expect::Nothing;
    keep_answer_in_step();
    if (pending_ >= 0) {
        note("command " + hex(static_cast<std::uint8_t>(pending_)) +
             " still waits for parameters at the end of a transaction");
    }
}

// Most bytes are display data in a run of them (Co clear), which fit in their log entry's room:
// logged and into RAM at once, with no call, so that nothing is saved first; the rest goes out
// of the way, each in a call that is the write's last step. A byte is expected only within a
// transaction, which an unplugged display is never in.
bool Ssd1306::write(std::uint8_t byte)
{
    if (expect_ != Expect::Data || single_) [[unlikely]] {
        return take_in_step(byte);
    }
    assert(plugged_ && in_transaction_);
    Transaction *const open = open_;
    if (open == nullptr || !open->bytes.has_room()) [[unlikely]] {
        return take_data_out_of_room(byte);
    }
    open->bytes.put_in_room(byte);
    data(byte);
    return true;
}

// Display data with the log cleared in the middle of its transaction, or past its entry's room.
[[gnu::noinline]] bool Ssd1306::take_data_out_of_room(std::uint8_t byte)
{
    if (open_ != nullptr) {
        open_->bytes.push_back(byte);
    }
    data(byte);
    return true;
}

[[gnu::noinline]] bool Ssd1306::take_in_step(std::uint8_t byte)
{
    const bool answer = take(byte);
    keep_answer_in_step();
    return answer;
}

// A transaction longer than its entry's room: its bytes move to the entry's vector, kept there
// (with the vector's room) from then on.
[[gnu::noinline]] void Ssd1306::Bytes::push_back_longer(std::uint8_t byte)
{
    if (size_ == kLoggedBytesAhead) {
        longer_.assign(room_.begin(), room_.end());
    }
    longer_.push_back(byte);
    ++size_;
}

bool Ssd1306::take(std::uint8_t byte)
{
    if (!plugged_ || !in_transaction_) {
        return false;
    }
    if (open_ != nullptr) {
        open_->bytes.push_back(byte);
    }
    switch (expect_) {
    case Expect::Address:
        if (byte == kWriteAddress) {
            expect_ = Expect::Control;
            return true;
        }
        if (byte == (kWriteAddress | 1)) {
            note("read from the display: not modelled, not acknowledged");
        }
        expect_ = Expect::Nothing;  // another device's transaction
        return false;
    case Expect::Control:
        if ((byte & 0x3F) != 0) {
            note("control byte " + hex(byte) + " has its low six bits set");
        }
        single_ = (byte & kCo) != 0;
        expect_ = (byte & kDataFollows) ? Expect::Data : Expect::Command;
        return true;
    case Expect::Command:
    case Expect::Data:
        if (expect_ == Expect::Command) {
            command(byte);
        } else {
            data(byte);
        }
        if (single_) {
            expect_ = Expect::Control;
        }
        return true;
    case Expect::Nothing: break;
    }
    return false;
}

// Whether taking `byte` as a command (or a command's parameter) now records anything: an unknown
// command, a value out of range, a setting the panel view does not follow. Mirrors command() and
// execute().
bool Ssd1306::command_records(std::uint8_t byte) const
{
    if (pending_ >= 0) {
        const auto waiting = static_cast<std::uint8_t>(pending_);
        if (param_count_ + 1 < parameter_count(waiting)) {
            return false;  // more parameters to come: only kept
        }
        const std::uint8_t p0 = param_count_ == 0 ? byte : params_[0];
        switch (waiting) {
        case 0x20: return (p0 & 3) == 3;
        case 0xA8: return (p0 & 0x3F) < 31;
        case 0xDA: return (p0 & 0x30) != 0;
        default: return false;
        }
    }
    const int count = parameter_count(byte);
    if (count != 0) {
        return count < 0;  // unknown; or one that waits for its parameters
    }
    return (byte > 0x17 && byte <= 0x1F) || byte == 0xC8;
}

// The same answers as write's, for the bytes it takes without a word: a command that would be
// recorded (unknown, out of range) is not answered ahead.
int Ssd1306::answer_ahead(std::uint8_t byte) const
{
    if (!plugged_ || !in_transaction_) {
        return 0;
    }
    switch (expect_) {
    case Expect::Address:
        return byte == kWriteAddress ? 1 : byte == (kWriteAddress | 1) ? -1 : 0;
    case Expect::Control: return (byte & 0x3F) != 0 ? -1 : 1;
    case Expect::Data: return 1;
    case Expect::Command: return command_records(byte) ? -1 : 1;
    case Expect::Nothing: return 0;
    }
    return -1;
}

// ---- Commands ----

void Ssd1306::command(std::uint8_t byte)
{
    if (pending_ >= 0) {
        params_[param_count_++] = byte;
        const auto command = static_cast<std::uint8_t>(pending_);
        if (param_count_ == parameter_count(command)) {
            pending_ = -1;
            execute(command);
        }
        return;
    }
    const int count = parameter_count(byte);
    if (count < 0) {
        note("command " + hex(byte) + " is not modelled");
    } else if (count == 0) {
        execute(byte);
    } else {
        pending_ = byte;
        param_count_ = 0;
    }
}

void Ssd1306::execute(std::uint8_t command)
{
    if (command <= 0x0F) {
        column_ = (column_ & 0x70) | command;
        return;
    }
    if (command <= 0x1F) {
        if (command > 0x17) {
            note("column start " + hex(command) + " is past column 127");
        }
        column_ = ((command & 0x07) << 4) | (column_ & 0x0F);
        return;
    }
    if (command >= 0xB0 && command <= 0xB7) {
        page_ = command & 7;
        return;
    }
    const std::uint8_t p0 = params_[0], p1 = params_[1];
    switch (command) {
    case 0x20:
        if ((p0 & 3) == 3) {
            note("addressing mode 3 is invalid");
        } else {
            addressing_ = static_cast<Addressing>(p0 & 3);
        }
        break;
    case 0x21:
        column_start_ = p0 & 0x7F;
        column_end_ = p1 & 0x7F;
        column_ = column_start_;
        break;
    case 0x22:
        page_start_ = p0 & 7;
        page_end_ = p1 & 7;
        page_ = page_start_;
        break;
    case 0x81: contrast_ = p0; break;
    case 0x8D: charge_pump_ = (p0 & 0x04) != 0; break;
    case 0xA8:
        multiplex_ = p0 & 0x3F;
        if (multiplex_ < 31) {
            note("multiplex ratio below 32 lines: the panel view still shows 32");
        }
        break;
    case 0xAE: display_on_ = false; break;
    case 0xAF: display_on_ = true; break;
    case 0xC0: com_remapped_ = false; break;
    case 0xC8:
        com_remapped_ = true;
        note("remapped COM scan: the panel view is not turned over");
        break;
    default:  // 0xDA
        com_pins_ = p0;
        if ((com_pins_ & 0x30) != 0) {
            note("COM pins other than sequential without remap: the panel view ignores it");
        }
        break;
    }
}

[[gnu::always_inline]] inline void Ssd1306::data(std::uint8_t byte)
{
    if (ram_[page_][column_] != byte) {
        ram_[page_][column_] = byte;
        const auto cell = static_cast<std::uint16_t>(1u << (column_ >> 3));
        cells_changed_[page_] |= cell;
        cells_changed_[(page_ + kPages - 1) & (kPages - 1)] |= cell;  // the row whose lower half it is
    }
    if (addressing_ == Addressing::Page) [[likely]] {  // the driver's text
        column_ = (column_ + 1) & 127;
        return;
    }
    switch (addressing_) {
    case Addressing::Page: break;
    case Addressing::Horizontal:
        if (column_ == column_end_) {
            column_ = column_start_;
            page_ = page_ == page_end_ ? page_start_ : (page_ + 1) & 7;
        } else {
            column_ = (column_ + 1) & 127;
        }
        break;
    case Addressing::Vertical:
        if (page_ == page_end_) {
            page_ = page_start_;
            column_ = column_ == column_end_ ? column_start_ : (column_ + 1) & 127;
        } else {
            page_ = (page_ + 1) & 7;
        }
        break;
    }
}

// ---- Read back ----

char Ssd1306::cell(int col, int row) const
{
    Cell seen{};
    for (int i = 0; i < 8; ++i) {
        seen[i] = ram(row, 8 * col + i);
        seen[8 + i] = row + 1 < kPages ? ram(row + 1, 8 * col + i) : 0;
    }
    // The glyphs sorted by their cells (the first of equal cells first), looked up at once: a
    // person's reading of the display is asked for every millisecond.
    struct Entry {
        Cell cell;
        char glyph;
    };
    static const std::array<Entry, 96> sorted = [] {
        std::array<Entry, 96> out{};
        for (int g = 0; g < 96; ++g) {
            out[g] = {glyph_cells()[g], static_cast<char>(0x20 + g)};
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const Entry &a, const Entry &b) { return a.cell < b.cell; });
        return out;
    }();
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), seen,
                                     [](const Entry &e, const Cell &c) { return e.cell < c; });
    return it != sorted.end() && it->cell == seen ? it->glyph : '?';
}

std::string Ssd1306::text(int row) const
{
    auto read = [&] {
        std::string line;
        for (int col = 0; col < kTextColumns; ++col) {
            line += cell(col, row);
        }
        return line;
    };
    if (row < 0 || row >= kPages) {
        return read();
    }
    const auto r = static_cast<std::size_t>(row);
    if (cells_changed_[r] != 0) {
        text_[r].resize(kTextColumns);
        for (int col = 0; col < kTextColumns; ++col) {
            if ((cells_changed_[r] >> col) & 1u) {
                text_[r][static_cast<std::size_t>(col)] = cell(col, row);
            }
        }
        cells_changed_[r] = 0;
    }
    return text_[r];
}

GreyImage Ssd1306::picture(int scale) const
{
    GreyImage image;
    image.width = kColumns * scale;
    image.height = kWindowPages * 8 * scale;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    if (!panel_lit()) {
        return image;
    }
    const auto bright = static_cast<std::uint8_t>(64 + contrast_ * 191 / 255);
    const int dot = scale >= 3 ? scale - 1 : scale;
    for (int y = 0; y < kWindowPages * 8; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            if (!pixel(x, y)) {
                continue;
            }
            for (int dy = 0; dy < dot; ++dy) {
                for (int dx = 0; dx < dot; ++dx) {
                    image.pixels[static_cast<std::size_t>(y * scale + dy) * image.width +
                                 x * scale + dx] = bright;
                }
            }
        }
    }
    return image;
}

bool Ssd1306::save_png(const std::string &path, int scale) const
{
    std::string error;
    if (!write_png(path, picture(scale), &error)) {
        note("could not write " + path + ": " + error);
        return false;
    }
    return true;
}

} // namespace sim
