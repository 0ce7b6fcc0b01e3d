#include "firmware_image.h"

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

// Byte by byte through volatile pointers, and not instrumented: under AddressSanitizer the
// firmware's globals lie between poisoned redzones, which a checked copy of the whole section
// would report. Copied unchecked, the redzones stay poisoned and go on catching the firmware's
// own overflows. (Volatile keeps the compiler from turning the loop into a checked memcpy.)
__attribute__((no_sanitize("address"))) void copy_bytes(char *to, const char *from, std::size_t n)
{
    volatile char *out = to;
    const volatile char *in = from;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = in[i];
    }
}

__attribute__((no_sanitize("address"))) void clear_bytes(char *to, std::size_t n)
{
    volatile char *out = to;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = 0;
    }
}

const std::vector<char> &initial_image()
{
    static const std::vector<char> image = [] {
        std::vector<char> bytes(firmware_data_size());
        copy_bytes(bytes.data(), __start_fw_data, bytes.size());
        return bytes;
    }();
    return image;
}

} // namespace

std::size_t firmware_data_size() { return static_cast<std::size_t>(__stop_fw_data - __start_fw_data); }
std::size_t firmware_bss_size() { return static_cast<std::size_t>(__stop_fw_bss - __start_fw_bss); }

bool firmware_data_holds(const void *at, std::size_t size)
{
    const char *const p = static_cast<const char *>(at);
    const auto within = [&](const char *start, const char *stop) {
        return start != nullptr && p >= start && p <= stop && size <= static_cast<std::size_t>(stop - p);
    };
    return within(__start_fw_data, __stop_fw_data) || within(__start_fw_bss, __stop_fw_bss);
}

void restore_firmware_data()
{
    const std::vector<char> &image = initial_image();
    copy_bytes(__start_fw_data, image.data(), image.size());
    clear_bytes(__start_fw_bss, firmware_bss_size());
}

FirmwareEntry firmware_entry() { return firmware_main; }

} // namespace sim

namespace {
// Taken while the process starts, before any firmware code can have run.
[[maybe_unused]] const bool image_taken = (sim::restore_firmware_data(), true);
} // namespace
