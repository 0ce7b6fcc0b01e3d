#include "firmware_image.h"

#include <cstring>
#include <vector>

// Start and end of the firmware's data sections, defined by the linker; weak, so that a model
// test without firmware links too.
extern "C" {
extern char __start_fw_data[] __attribute__((weak));
extern char __stop_fw_data[] __attribute__((weak));
extern char __start_fw_bss[] __attribute__((weak));
extern char __stop_fw_bss[] __attribute__((weak));
int firmware_main() __attribute__((weak));
}

namespace sim {

namespace {

const std::vector<char> &initial_image()
{
    static const std::vector<char> image(__start_fw_data, __stop_fw_data);
    return image;
}

} // namespace

std::size_t firmware_data_size() { return static_cast<std::size_t>(__stop_fw_data - __start_fw_data); }
std::size_t firmware_bss_size() { return static_cast<std::size_t>(__stop_fw_bss - __start_fw_bss); }

void restore_firmware_data()
{
    const std::vector<char> &image = initial_image();
    if (!image.empty()) {
        std::memcpy(__start_fw_data, image.data(), image.size());
    }
    if (firmware_bss_size() != 0) {
        std::memset(__start_fw_bss, 0, firmware_bss_size());
    }
}

FirmwareEntry firmware_entry() { return firmware_main; }

} // namespace sim

namespace {
// Taken while the process starts, before any firmware code can have run.
[[maybe_unused]] const bool image_taken = (sim::restore_firmware_data(), true);
} // namespace
