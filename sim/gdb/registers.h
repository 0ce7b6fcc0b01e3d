// The registers as the debugger numbers them, in one table: GDB's mips order (32 GPRs, Status,
// LO, HI, BadVAddr, Cause, PC), then the floating-point registers.
//
// The PIC32MX220's M4K core has no FPU, but GDB 13 refuses a MIPS target description without
// the floating-point feature ("Architecture rejected target-supplied description"). So the
// description names it, as GDB requires, and the stub answers every one of its registers as
// unavailable (`x` in a `g` reply; GDB shows <unavailable>) and refuses writes to them. Their
// number 38..71 is GDB's fixed mips numbering, so the `g` packet keeps the standard layout;
// EPC follows them.
#pragma once

#include <cstddef>
#include <string>

namespace sim::gdb {

enum class Feature { Cpu, Cp0, Fpu };

struct RegisterDef {
    const char *name;
    Feature feature;
    const char *type;  // GDB's type name
};

// In GDB's numbering: index = register number.
inline constexpr RegisterDef kRegisters[] = {
    {"r0", Feature::Cpu, "int"},       {"r1", Feature::Cpu, "int"},
    {"r2", Feature::Cpu, "int"},       {"r3", Feature::Cpu, "int"},
    {"r4", Feature::Cpu, "int"},       {"r5", Feature::Cpu, "int"},
    {"r6", Feature::Cpu, "int"},       {"r7", Feature::Cpu, "int"},
    {"r8", Feature::Cpu, "int"},       {"r9", Feature::Cpu, "int"},
    {"r10", Feature::Cpu, "int"},      {"r11", Feature::Cpu, "int"},
    {"r12", Feature::Cpu, "int"},      {"r13", Feature::Cpu, "int"},
    {"r14", Feature::Cpu, "int"},      {"r15", Feature::Cpu, "int"},
    {"r16", Feature::Cpu, "int"},      {"r17", Feature::Cpu, "int"},
    {"r18", Feature::Cpu, "int"},      {"r19", Feature::Cpu, "int"},
    {"r20", Feature::Cpu, "int"},      {"r21", Feature::Cpu, "int"},
    {"r22", Feature::Cpu, "int"},      {"r23", Feature::Cpu, "int"},
    {"r24", Feature::Cpu, "int"},      {"r25", Feature::Cpu, "int"},
    {"r26", Feature::Cpu, "int"},      {"r27", Feature::Cpu, "int"},
    {"r28", Feature::Cpu, "int"},      {"r29", Feature::Cpu, "data_ptr"},
    {"r30", Feature::Cpu, "int"},      {"r31", Feature::Cpu, "int"},
    {"status", Feature::Cp0, "int"},   {"lo", Feature::Cpu, "int"},
    {"hi", Feature::Cpu, "int"},       {"badvaddr", Feature::Cp0, "int"},
    {"cause", Feature::Cp0, "int"},    {"pc", Feature::Cpu, "code_ptr"},
    {"f0", Feature::Fpu, "ieee_single"},  {"f1", Feature::Fpu, "ieee_single"},
    {"f2", Feature::Fpu, "ieee_single"},  {"f3", Feature::Fpu, "ieee_single"},
    {"f4", Feature::Fpu, "ieee_single"},  {"f5", Feature::Fpu, "ieee_single"},
    {"f6", Feature::Fpu, "ieee_single"},  {"f7", Feature::Fpu, "ieee_single"},
    {"f8", Feature::Fpu, "ieee_single"},  {"f9", Feature::Fpu, "ieee_single"},
    {"f10", Feature::Fpu, "ieee_single"}, {"f11", Feature::Fpu, "ieee_single"},
    {"f12", Feature::Fpu, "ieee_single"}, {"f13", Feature::Fpu, "ieee_single"},
    {"f14", Feature::Fpu, "ieee_single"}, {"f15", Feature::Fpu, "ieee_single"},
    {"f16", Feature::Fpu, "ieee_single"}, {"f17", Feature::Fpu, "ieee_single"},
    {"f18", Feature::Fpu, "ieee_single"}, {"f19", Feature::Fpu, "ieee_single"},
    {"f20", Feature::Fpu, "ieee_single"}, {"f21", Feature::Fpu, "ieee_single"},
    {"f22", Feature::Fpu, "ieee_single"}, {"f23", Feature::Fpu, "ieee_single"},
    {"f24", Feature::Fpu, "ieee_single"}, {"f25", Feature::Fpu, "ieee_single"},
    {"f26", Feature::Fpu, "ieee_single"}, {"f27", Feature::Fpu, "ieee_single"},
    {"f28", Feature::Fpu, "ieee_single"}, {"f29", Feature::Fpu, "ieee_single"},
    {"f30", Feature::Fpu, "ieee_single"}, {"f31", Feature::Fpu, "ieee_single"},
    {"fcsr", Feature::Fpu, "int"},     {"fir", Feature::Fpu, "int"},
    // Beyond GDB's own set: where an exception or interrupt returns to, for a look from
    // inside a handler (`p/x $epc`).
    {"epc", Feature::Cp0, "code_ptr"},
};

constexpr int kRegisterCount = static_cast<int>(std::size(kRegisters));
// Register numbers used by name.
constexpr int kSp = 29, kStatus = 32, kLo = 33, kHi = 34, kBadVAddr = 35, kCause = 36, kPc = 37,
              kEpc = 72;

static_assert(kRegisterCount == 73 && kRegisters[kEpc].feature == Feature::Cp0);
static_assert(kRegisters[kPc].feature == Feature::Cpu && kRegisters[kPc].name[0] == 'p');
static_assert(kRegisters[kCause].name[0] == 'c' && kRegisters[kBadVAddr].name[0] == 'b');

// The target description (target.xml) that qXfer:features:read sends, made from the table.
const std::string &target_description();

} // namespace sim::gdb
