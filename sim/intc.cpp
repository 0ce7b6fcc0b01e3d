#include "intc.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint32_t kIntcon = 0xBF881000, kIntstat = 0xBF881010, kIptmr = 0xBF881020;
constexpr std::uint32_t kIec0 = 0xBF881060, kIpc0 = 0xBF881090;
// SS0 (16), FRZ (14), MVEC (12), TPC (10:8) and INT4EP..INT0EP (4:0).
constexpr std::uint32_t kIntconWritable = 0x0001571F;
constexpr std::uint32_t kIpcWritable = 0x1F1F1F1F;

struct Source {
    int vector;
    const char *name;
};

// IRQ number -> vector and source name, PIC32MX1xx/2xx.
constexpr Source kSources[kIrqCount] = {
    {0, "CT"},     {1, "CS0"},    {2, "CS1"},    {3, "INT0"},   {4, "T1"},     {5, "IC1E"},
    {5, "IC1"},    {6, "OC1"},    {7, "INT1"},   {8, "T2"},     {9, "IC2E"},   {9, "IC2"},
    {10, "OC2"},   {11, "INT2"},  {12, "T3"},    {13, "IC3E"},  {13, "IC3"},   {14, "OC3"},
    {15, "INT3"},  {16, "T4"},    {17, "IC4E"},  {17, "IC4"},   {18, "OC4"},   {19, "INT4"},
    {20, "T5"},    {21, "IC5E"},  {21, "IC5"},   {22, "OC5"},   {23, "AD1"},   {24, "FSCM"},
    {25, "RTCC"},  {26, "FCE"},   {27, "CMP1"},  {28, "CMP2"},  {29, "CMP3"},  {30, "USB"},
    {31, "SPI1E"}, {31, "SPI1RX"}, {31, "SPI1TX"}, {32, "U1E"}, {32, "U1RX"},  {32, "U1TX"},
    {33, "I2C1B"}, {33, "I2C1S"}, {33, "I2C1M"}, {34, "CNA"},   {34, "CNB"},   {34, "CNC"},
    {35, "PMP"},   {35, "PMPE"},  {36, "SPI2E"}, {36, "SPI2RX"}, {36, "SPI2TX"}, {37, "U2E"},
    {37, "U2RX"},  {37, "U2TX"},  {38, "I2C2B"}, {38, "I2C2S"}, {38, "I2C2M"}, {39, "CTMU"},
    {40, "DMA0"},  {41, "DMA1"},  {42, "DMA2"},  {43, "DMA3"},
};

} // namespace

int vector_of(int irq) { return kSources[irq].vector; }
const char *irq_name(int irq) { return kSources[irq].name; }

IntController::IntController() { reset(); }

void IntController::reset()
{
    intcon_ = 0;
    iptmr_ = 0;
    ifs_ = {};
    iec_ = {};
    ipc_ = {};
    forget_priority();
}

std::uint32_t IntController::read(std::uint32_t address)
{
    if (address == kIntcon) {
        return intcon_;
    }
    if (address == kIntstat) {
        return 0;
    }
    if (address == kIptmr) {
        return iptmr_;
    }
    if (address == kIfs0 || address == kIfs0 + 0x10) {
        return ifs_[(address - kIfs0) / 0x10];
    }
    if (address == kIec0 || address == kIec0 + 0x10) {
        return iec_[(address - kIec0) / 0x10];
    }
    return ipc_[(address - kIpc0) / 0x10];
}

void IntController::write(std::uint32_t address, std::uint32_t value)
{
    if (address == kIntcon) {
        const std::uint32_t before = intcon_;
        intcon_ = value & kIntconWritable;
        if (intcon_ != before) {
            for (auto &listener : intcon_listeners_) {
                listener();
            }
        }
    } else if (address == kIntstat) {
        // read-only
    } else if (address == kIptmr) {
        iptmr_ = value;
    } else if (address == kIfs0 || address == kIfs0 + 0x10) {
        set_flags((address - kIfs0) / 0x10, value);
    } else if (address == kIec0 || address == kIec0 + 0x10) {
        set_enables((address - kIec0) / 0x10, value);
    } else {
        ipc_[(address - kIpc0) / 0x10] = value & kIpcWritable;
        ++priority_writes_;
        forget_priority();
    }
}

bool IntController::write_flag_or_enable(std::uint32_t address, std::uint32_t value)
{
    const std::uint32_t r0 = ifs_[0] & iec_[0], r1 = ifs_[1] & iec_[1];
    const std::uint64_t notices = enable_notices_;
    const std::uint32_t row = (address - kIfs0) >> 4;  // IFS0, IFS1, -, IEC0, IEC1
    const bool enables = row >= 3;
    const int word = static_cast<int>(enables ? row - 3 : row);
    const std::uint32_t next = written(address, enables ? iec_[word] : ifs_[word], value);
    if (enables) {
        set_enables(word, next);
    } else {
        set_flags(word, next);
    }
    return (ifs_[0] & iec_[0] & ~r0) != 0 || (ifs_[1] & iec_[1] & ~r1) != 0 ||
           enable_notices_ != notices;
}

void IntController::reassert_levels(int word, std::uint32_t cleared)
{
    while (cleared != 0) {
        const int bit = __builtin_ctz(cleared);
        cleared &= cleared - 1;
        if (level_[word * 32 + bit]()) {
            ifs_[word] |= 1u << bit;
        }
    }
}

void IntController::tell_enable_listeners(int word, std::uint32_t changed, std::uint32_t value)
{
    while (changed != 0) {
        const int bit = __builtin_ctz(changed);
        changed &= changed - 1;
        for (auto &listener : enable_listeners_[word * 32 + bit]) {
            ++enable_notices_;
            listener((value >> bit) & 1u);
        }
    }
}

void IntController::set_level_condition(int irq, std::function<bool()> condition)
{
    level_[irq] = std::move(condition);
    const std::uint32_t bit = 1u << (irq & 31);
    level_sources_[irq >> 5] = level_[irq] ? level_sources_[irq >> 5] | bit
                                           : level_sources_[irq >> 5] & ~bit;
}

void IntController::on_enable_change(int irq, std::function<void(bool)> listener)
{
    enable_listeners_[irq].push_back(std::move(listener));
    heard_enables_[irq >> 5] |= 1u << (irq & 31);
}

void IntController::on_intcon_change(std::function<void()> listener)
{
    intcon_listeners_.push_back(std::move(listener));
}

void IntController::update_level(int irq)
{
    if (level_[irq] && level_[irq]()) {
        raise(irq);
    }
}

int IntController::vector_priority(int vector) const
{
    return (ipc_[vector >> 2] >> (8 * (vector & 3) + 2)) & 7u;
}

int IntController::vector_subpriority(int vector) const
{
    return (ipc_[vector >> 2] >> (8 * (vector & 3))) & 3u;
}

// The best requested source: higher priority wins, then higher sub-priority, then the lower
// vector number (the natural order; sources come in ascending vector order). A source at
// priority 0 is never taken.
int IntController::highest_requested_priority() const
{
    const std::uint32_t r0 = ifs_[0] & iec_[0], r1 = ifs_[1] & iec_[1];
    if (r0 == memo_requested_[0] && r1 == memo_requested_[1]) {
        return memo_priority_;
    }
    int best_vector = 0, best_priority = 0, best_sub = -1;
    const std::uint32_t requested[2] = {r0, r1};
    for (int word = 0; word < 2; ++word) {
        for (std::uint32_t r = requested[word]; r != 0; r &= r - 1) {
            const int v = vector_of(word * 32 + __builtin_ctz(r));
            const int p = vector_priority(v);
            const int s = vector_subpriority(v);
            if (p > 0 && (p > best_priority || (p == best_priority && s > best_sub))) {
                best_vector = v;
                best_priority = p;
                best_sub = s;
            }
        }
    }
    memo_requested_ = {r0, r1};
    memo_priority_ = best_priority;
    memo_vector_ = best_vector;
    return best_priority;
}

} // namespace sim
