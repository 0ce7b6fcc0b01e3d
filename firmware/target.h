/*
 * What the firmware needs from the chip, under the chip's own names: the registers and their
 * bit fields, global interrupt control, how an interrupt handler is declared, and the type of a
 * variable shared between a handler and the main line.
 *
 * Built for the PIC32MX220F032B every register is a volatile word at its real address. Built for
 * a PC the same names forward each access to the chip model's bus, so the same source runs on
 * the virtual instrument. Either way a bit-field write is a read-modify-write of its register,
 * and `IEC0SET = 1u << 14;`, `T4CONbits.TCS = 1;` and `if (PORTBbits.RB5)` read the same.
 */
#ifndef TARGET_H
#define TARGET_H

#include <cstdint>

namespace target {

#if defined(__mips__)

inline std::uint32_t bus_read(std::uint32_t address)
{
    return *reinterpret_cast<volatile std::uint32_t *>(address);
}

inline void bus_write(std::uint32_t address, std::uint32_t value)
{
    *reinterpret_cast<volatile std::uint32_t *>(address) = value;
}

#else

/* Provided by the chip model: one access to a register, at the time the main line or a
 * handler makes it. */
std::uint32_t bus_read(std::uint32_t address);
void bus_write(std::uint32_t address, std::uint32_t value);

#endif

/* A whole 32-bit register. */
template <std::uint32_t Address>
struct Register {
    static constexpr std::uint32_t address = Address;
    operator std::uint32_t() const { return bus_read(Address); }
    void operator=(std::uint32_t value) const { bus_write(Address, value); }
    void operator|=(std::uint32_t bits) const { bus_write(Address, bus_read(Address) | bits); }
    void operator&=(std::uint32_t bits) const { bus_write(Address, bus_read(Address) & bits); }
    void operator^=(std::uint32_t bits) const { bus_write(Address, bus_read(Address) ^ bits); }
};

/* A bit field of a register: reading shifts it down, writing changes it alone. */
template <std::uint32_t Address, unsigned Lsb, unsigned Width>
struct Field {
    static_assert(Width >= 1 && Lsb + Width <= 32, "field outside its register");
    static constexpr std::uint32_t low_mask = Width == 32 ? 0xFFFFFFFFu : (1u << Width) - 1u;
    static constexpr std::uint32_t mask = low_mask << Lsb;

    operator std::uint32_t() const { return (bus_read(Address) >> Lsb) & low_mask; }
    void operator=(std::uint32_t value) const
    {
        bus_write(Address, (bus_read(Address) & ~mask) | ((value << Lsb) & mask));
    }
};

} // namespace target

#define BIT(name, bit) ::target::Field<address, bit, 1> name;
#define FIELD(name, lsb, width) ::target::Field<address, lsb, width> name;
#define TARGET_COMPANIONS_PLAIN(name, addr)
#define TARGET_COMPANIONS_CSI(name, addr)                        \
    inline constexpr ::target::Register<(addr) + 0x4> name##CLR{}; \
    inline constexpr ::target::Register<(addr) + 0x8> name##SET{}; \
    inline constexpr ::target::Register<(addr) + 0xC> name##INV{};
#define REGISTER(name, addr, companions, fields)               \
    struct name##_bits_t {                                     \
        static constexpr std::uint32_t address = (addr);       \
        fields                                                 \
    };                                                         \
    inline constexpr name##_bits_t name##bits{};               \
    inline constexpr ::target::Register<(addr)> name{};        \
    TARGET_COMPANIONS_##companions(name, addr)
#include "registers.def"
#undef REGISTER
#undef TARGET_COMPANIONS_CSI
#undef TARGET_COMPANIONS_PLAIN
#undef FIELD
#undef BIT

/* ---- Interrupts ---- */

#if defined(__mips__)

/* Global interrupt disable and enable (Status.IE), with the hazard barrier the core needs. */
inline void disable_interrupts() { __asm__ volatile("di\n\tehb" ::: "memory"); }
inline void enable_interrupts() { __asm__ volatile("ei\n\tehb" ::: "memory"); }

/* A handler: the compiler saves what it uses with EPC and Status, takes the requested level
 * into Status.IPL, re-enables nesting and returns with eret. The vector table refers to it by
 * name. */
#define INTERRUPT_HANDLER(name) extern "C" __attribute__((interrupt, used)) void name(void)

/* A variable shared between a handler and the main line: every access goes to memory. */
template <typename T>
using shared = volatile T;

#else

namespace target {
void disable_interrupts();
void enable_interrupts();

/* Each access to a shared variable is a point at which virtual time advances and pending
 * interrupts are taken, as the chip would between two instructions. shared_read also learns
 * the place of the read from its return address. */
void shared_access(const volatile void *where);
void shared_read(const volatile void *where, std::uint64_t value);
void shared_write(const volatile void *where);
} // namespace target

inline void disable_interrupts() { target::disable_interrupts(); }
inline void enable_interrupts() { target::enable_interrupts(); }

#define INTERRUPT_HANDLER(name) extern "C" void name(void)

/* Each access is inlined where the firmware makes it, so that the chip model can tell one
 * place in the code that reads a variable from another (a poll re-reads from the same place). */
#define SHARED_ACCESS __attribute__((always_inline))

template <typename T>
class shared {
public:
    constexpr shared() = default;
    constexpr shared(T initial) : value_(initial) {}
    shared(const shared &) = delete;

    SHARED_ACCESS operator T() const { return load(); }
    SHARED_ACCESS void operator=(T v) { store(v); }
    SHARED_ACCESS T operator++() { T v = T(load() + 1); store(v); return v; }
    SHARED_ACCESS T operator--() { T v = T(load() - 1); store(v); return v; }
    SHARED_ACCESS T operator++(int) { T v = load(); store(T(v + 1)); return v; }
    SHARED_ACCESS T operator--(int) { T v = load(); store(T(v - 1)); return v; }
    SHARED_ACCESS void operator+=(T d) { store(T(load() + d)); }
    SHARED_ACCESS void operator-=(T d) { store(T(load() - d)); }
    SHARED_ACCESS void operator|=(T d) { store(T(load() | d)); }
    SHARED_ACCESS void operator&=(T d) { store(T(load() & d)); }

private:
    SHARED_ACCESS T load() const
    {
        target::shared_access(&value_);
        T v = value_;
        target::shared_read(&value_, static_cast<std::uint64_t>(v));
        return v;
    }
    SHARED_ACCESS void store(T v)
    {
        target::shared_access(&value_);
        value_ = v;
        target::shared_write(&value_);
    }

    volatile T value_{};
};

#endif

#endif
