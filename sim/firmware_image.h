// The firmware's writable data on the PC, gathered at build time into two sections of their
// own: initialised data (fw_data) and zero-initialised data (fw_bss). A power-on puts them back
// the way the chip's startup code does: the initialised data from the image it had when the
// process started, the rest cleared.
#pragma once

#include <cstddef>

namespace sim {

// Restores the firmware's data to its reset state. The first call takes the image.
void restore_firmware_data();
// Sizes, for reports and tests.
std::size_t firmware_data_size();
std::size_t firmware_bss_size();
// Whether `size` bytes from `at` lie in the firmware's data (one section or the other).
bool firmware_data_holds(const void *at, std::size_t size);

// The firmware's entry point (its `main`, renamed at build time), or nullptr when no firmware
// is linked in.
using FirmwareEntry = int (*)();
FirmwareEntry firmware_entry();

} // namespace sim
