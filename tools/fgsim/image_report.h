// What the chip image reveals when it runs on the core model (fgsim --image), at the end of the
// transcript and as "image" in the JSON summary: the deepest stack against the linker's stack
// reserve, where the CPU's time went (the main line, each interrupt vector with its longest
// latency, general exceptions), handlers run on the shadow register set, reserved instructions,
// the chip's resets with the cause the core saw, and a fault the model cannot carry on from,
// with the PC, the instruction disassembled and the symbol. Addresses are named from the ELF's
// symbols when the ELF beside the HEX file is the one it was written from.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "core/core.h"
#include "image/chip_image.h"

namespace fgsim {

// The core model of a bench whose chip runs the image, or nullptr.
sim::Core *core_of(Bench &bench);

// The fault that ended the core's run, as the transcript's last note and fgsim's message.
std::optional<std::string> core_fault(const sim::ChipImage &image, const sim::Core &core);

std::string image_report(const sim::ChipImage &image, const sim::Core &core);
nlohmann::json image_summary(const sim::ChipImage &image, const sim::Core &core);

} // namespace fgsim
