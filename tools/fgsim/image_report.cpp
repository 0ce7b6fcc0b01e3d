#include "image_report.h"

#include <cstdio>
#include <vector>

#include "core/core_cpu.h"
#include "image/disassembler.h"

namespace fgsim {

namespace {

using nlohmann::json;

constexpr std::uint32_t kRamTop = 0x80000000 + sim::kRamSize;  // KSEG0

// The handlers firmware/vectors.def binds, by vector.
const char *handler_name(int vector)
{
    switch (vector) {
#define VECTOR(number, handler) \
    case number: return #handler;
#include "vectors.def"
#undef VECTOR
    default: return nullptr;
    }
}

std::string hex32(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string microseconds(sim::Cycles t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f us", static_cast<double>(t) * 1e6 / sim::kSysclkHz);
    return text;
}

std::string percent(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f %%", share * 100);
    return text;
}

// An address of the image as a person reads it: the address, and its symbol when there is one.
std::string where(const sim::ChipImage &image, std::uint32_t pc)
{
    const std::string symbol = image.describe(pc);
    return symbol.empty() ? hex32(pc) : hex32(pc) + " (" + symbol + ")";
}

json located(const sim::ChipImage &image, std::uint32_t pc, std::uint32_t word, bool known)
{
    const std::string symbol = image.describe(pc);
    return {{"pc", hex32(pc)},
            {"symbol", symbol.empty() ? json(nullptr) : json(symbol)},
            {"word", known ? json(hex32(word)) : json(nullptr)},
            {"instruction", known ? json(sim::disassemble(word, pc)) : json(nullptr)}};
}

// The stack against the linker's figures: its top, the reserve it keeps above .bss, and the
// end of .bss, from the ELF's symbols (without them, the top of RAM only).
struct Stack {
    std::uint32_t top = kRamTop;
    std::optional<std::uint32_t> reserve, bss_end;
    std::optional<std::uint32_t> lowest;
    std::uint32_t lowest_pc = 0;
    bool left_ram = false;

    Stack(const sim::ChipImage &image, const sim::CoreStats &stats)
    {
        top = image.symbol("_stack_top").value_or(kRamTop);
        reserve = image.symbol("_stack_reserve");
        bss_end = image.symbol("_bss_end");
        if (stats.lowest_sp != 0xFFFFFFFF) {
            lowest = stats.lowest_sp;
            lowest_pc = stats.lowest_sp_pc;
        }
        left_ram = stats.stack_left_ram;
    }
    std::uint32_t deepest() const { return lowest && *lowest < top ? top - *lowest : 0; }
};

std::string stack_line(const sim::ChipImage &image, const Stack &s)
{
    if (!s.lowest) {
        return "  stack: $sp never moved\n";
    }
    std::string line = "  stack: deepest " + std::to_string(s.deepest()) + " bytes below " +
                       hex32(s.top) + " ($sp " + hex32(*s.lowest) + ", set at " +
                       where(image, s.lowest_pc) + ")";
    if (s.reserve) {
        line += s.deepest() <= *s.reserve
                    ? ", within the linker's reserve of " + std::to_string(*s.reserve) + " bytes"
                    : ", BEYOND the linker's reserve of " + std::to_string(*s.reserve) + " bytes";
    } else {
        line += ", the linker's reserve unknown without the ELF";
    }
    if (s.bss_end) {
        line += *s.lowest >= *s.bss_end
                    ? "; " + std::to_string(*s.lowest - *s.bss_end) + " bytes above the end of .bss"
                    : "; " + std::to_string(*s.bss_end - *s.lowest) + " bytes INTO .data/.bss";
    }
    if (s.left_ram) {
        line += "; the stack pointer LEFT RAM";
    }
    return line + "\n";
}

sim::Cycles accounted(const sim::CoreStats &stats)
{
    sim::Cycles total = stats.main_line_cycles + stats.exception_cycles;
    for (const sim::VectorStats &v : stats.vectors) {
        total += v.cycles;
    }
    return total;
}

double share(sim::Cycles part, sim::Cycles total)
{
    return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total);
}

std::string cpu_table(const sim::CoreStats &stats)
{
    const sim::Cycles total = accounted(stats);
    char line[160];
    std::string text = "  CPU time                           cycles     share   entries  longest latency\n";
    std::snprintf(line, sizeof line, "    %-26s %12llu %9s\n", "main line",
                  static_cast<unsigned long long>(stats.main_line_cycles),
                  percent(share(stats.main_line_cycles, total)).c_str());
    text += line;
    for (int v = 0; v < sim::kVectorCount; ++v) {
        const sim::VectorStats &vs = stats.vectors[v];
        if (vs.entries == 0) {
            continue;
        }
        const char *name = handler_name(v);
        char label[40];
        std::snprintf(label, sizeof label, "vector %2d %s", v, name ? name : "(no handler)");
        std::snprintf(line, sizeof line, "    %-26s %12llu %9s %9llu  %15s\n", label,
                      static_cast<unsigned long long>(vs.cycles), percent(share(vs.cycles, total)).c_str(),
                      static_cast<unsigned long long>(vs.entries), microseconds(vs.longest_latency).c_str());
        text += line;
    }
    if (stats.exception_cycles > 0) {
        std::snprintf(line, sizeof line, "    %-26s %12llu %9s\n", "general exceptions",
                      static_cast<unsigned long long>(stats.exception_cycles),
                      percent(share(stats.exception_cycles, total)).c_str());
        text += line;
    }
    return text;
}

} // namespace

sim::Core *core_of(Bench &bench)
{
    auto *cpu = dynamic_cast<sim::CoreCpu *>(&bench.instrument.chip.cpu());
    return cpu == nullptr ? nullptr : &cpu->core();
}

std::optional<std::string> core_fault(const sim::ChipImage &image, const sim::Core &core)
{
    if (!core.fault()) {
        return std::nullopt;
    }
    const sim::CoreFault &f = *core.fault();
    std::string text = "the core stopped: " + f.cause + "; PC " + where(image, f.pc);
    text += f.word_known ? ": " + sim::disassemble(f.word, f.pc) : ": nothing there";
    return text;
}

std::string image_report(const sim::ChipImage &image, const sim::Core &core)
{
    const sim::CoreStats &stats = core.stats();
    std::string text = "\nimage: " + image.hex.path +
                       (image.elf ? ", symbols from " + image.elf->path() : ", no symbols: " + image.elf_note) +
                       "\n";
    char line[200];
    std::snprintf(line, sizeof line,
                  "  %llu instructions; the poll fast-forward skipped %.6f s in %llu jumps, WAIT slept "
                  "%.6f s\n",
                  static_cast<unsigned long long>(stats.instructions), sim::to_seconds(stats.forwarded_cycles),
                  static_cast<unsigned long long>(stats.forwards), sim::to_seconds(stats.waiting_cycles));
    text += line;
    text += stack_line(image, Stack(image, stats));
    text += cpu_table(stats);
    for (int v = 0; v < sim::kVectorCount; ++v) {
        if (stats.vectors[v].shadow_set_entries > 0) {
            text += "  vector " + std::to_string(v) + " ran on the shadow register set " +
                    std::to_string(stats.vectors[v].shadow_set_entries) + " times\n";
        }
    }
    if (stats.reserved_instructions > 0) {
        text += "  reserved instructions: " + std::to_string(stats.reserved_instructions) + "\n";
    }
    for (const sim::InstructionNote &n : stats.notes) {
        text += "  note " + time_stamp(n.cycle) + " " + where(image, n.pc) + ": " +
                sim::disassemble(n.word, n.pc) + ": " + n.what + "\n";
    }
    for (const sim::CoreReset &r : core.resets()) {
        text += "  reset " + time_stamp(r.cycle) + ": " + r.cause;
        const std::string symbol = r.from_exception ? image.describe(r.pc) : "";
        text += symbol.empty() ? "\n" : " (" + symbol + ")\n";
    }
    if (const auto fault = core_fault(image, core)) {
        text += "  fault " + time_stamp(core.fault()->cycle) + ": " + *fault + "\n";
    }
    return text;
}

json image_summary(const sim::ChipImage &image, const sim::Core &core)
{
    const sim::CoreStats &stats = core.stats();
    const Stack stack(image, stats);
    const auto optional_number = [](const std::optional<std::uint32_t> &v) {
        return v ? json(*v) : json(nullptr);
    };
    const sim::Cycles total = accounted(stats);
    json vectors = json::array();
    for (int v = 0; v < sim::kVectorCount; ++v) {
        const sim::VectorStats &vs = stats.vectors[v];
        if (vs.entries == 0) {
            continue;
        }
        const char *name = handler_name(v);
        vectors.push_back({{"vector", v},
                           {"handler", name ? json(name) : json(nullptr)},
                           {"entries", vs.entries},
                           {"cycles", vs.cycles},
                           {"share", share(vs.cycles, total)},
                           {"longest_latency_cycles", vs.longest_latency},
                           {"shadow_set_entries", vs.shadow_set_entries}});
    }
    json notes = json::array();
    for (const sim::InstructionNote &n : stats.notes) {
        json note = located(image, n.pc, n.word, true);
        note["time"] = seconds_of(n.cycle);
        note["what"] = n.what;
        notes.push_back(note);
    }
    json resets = json::array();
    for (const sim::CoreReset &r : core.resets()) {
        json reset = {{"time", seconds_of(r.cycle)}, {"cause", r.cause}, {"by_exception", r.from_exception}};
        if (r.from_exception) {
            const std::string symbol = image.describe(r.pc);
            reset["pc"] = hex32(r.pc);
            reset["symbol"] = symbol.empty() ? json(nullptr) : json(symbol);
        }
        resets.push_back(reset);
    }
    json fault = nullptr;
    if (core.fault()) {
        const sim::CoreFault &f = *core.fault();
        fault = located(image, f.pc, f.word, f.word_known);
        fault["time"] = seconds_of(f.cycle);
        fault["cause"] = f.cause;
    }
    return {
        {"hex", image.hex.path},
        {"elf", image.elf ? json(image.elf->path()) : json(nullptr)},
        {"symbols_missing", image.elf ? json(nullptr) : json(image.elf_note)},
        {"instructions", stats.instructions},
        {"stack",
         {{"top", hex32(stack.top)},
          {"lowest_sp", stack.lowest ? json(hex32(*stack.lowest)) : json(nullptr)},
          {"deepest_bytes", stack.deepest()},
          {"reserve_bytes", optional_number(stack.reserve)},
          {"bss_end", stack.bss_end ? json(hex32(*stack.bss_end)) : json(nullptr)},
          {"left_ram", stack.left_ram}}},
        {"cpu",
         {{"cycles", total},
          {"main_line", {{"cycles", stats.main_line_cycles}, {"share", share(stats.main_line_cycles, total)}}},
          {"general_exceptions", {{"cycles", stats.exception_cycles}, {"share", share(stats.exception_cycles, total)}}},
          {"vectors", vectors},
          {"forwarded_cycles", stats.forwarded_cycles},
          {"forwards", stats.forwards},
          {"waiting_cycles", stats.waiting_cycles}}},
        {"reserved_instructions", stats.reserved_instructions},
        {"notes", notes},
        {"resets", resets},
        {"fault", fault},
    };
}

} // namespace fgsim
