#include "hex_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>

#include <srecord/input.h>
#include <srecord/input/file/intel.h>
#include <srecord/quit.h>
#include <srecord/record.h>

namespace sim {

namespace {

std::string hex32(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string vformat(const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// srecord reports through a `quit` object: by default it prints and ends the process. This one
// keeps what srecord says, warnings included (the reader says them before it stops), and turns
// the end of the process into an exception that leaves the reader.
class KeepMessages : public srecord::quit {
public:
    struct Fatal {};
    std::vector<std::string> said;

    void message_v(const char *format, va_list args) override { said.push_back(vformat(format, args)); }
    void exit(int) override { throw Fatal{}; }
};

// srecord names the place as "PATH: LINE: "; the rest of the program writes "PATH:LINE: ".
std::string at_line(const std::string &path, const std::string &message)
{
    const std::string prefix = path + ": ";
    if (message.compare(0, prefix.size(), prefix) != 0) {
        return path + ": " + message;
    }
    std::string rest = message.substr(prefix.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || rest.compare(digits, 2, ": ") != 0) {
        return path + ": " + rest;
    }
    std::string what = rest.substr(digits + 2);
    const std::string warning = "warning: ";
    if (what.compare(0, warning.size(), warning) == 0) {
        what.erase(0, warning.size());
    }
    return path + ":" + rest.substr(0, digits) + ": " + what;
}

int line_of(const srecord::input &in, const std::string &path)
{
    const std::string place = in.filename_and_line();  // "PATH: LINE"
    if (place.size() > path.size() + 2) {
        return std::atoi(place.c_str() + path.size() + 2);
    }
    return 0;
}

const FlashMemory *flash_holding(std::uint32_t from, std::uint32_t to)
{
    for (const FlashMemory &m : kFlashMemories) {
        if (m.holds(from, to)) {
            return &m;
        }
    }
    return nullptr;
}

std::string outside_flash(std::uint32_t from, std::uint32_t to)
{
    std::string text = "a record at " + hex32(from) + ".." + hex32(to - 1) +
                       " lies outside the chip's flash (";
    for (const FlashMemory &m : kFlashMemories) {
        text += std::string(&m == kFlashMemories ? "" : ", ") + m.name + " " + hex32(m.physical) +
                ".." + hex32(m.physical + m.size - 1);
    }
    text += ")";
    constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
    if (from >= 0x80000000 && flash_holding(from & kPhysicalMask, ((to - 1) & kPhysicalMask) + 1)) {
        text += "; it is a KSEG0/KSEG1 address, and the file must hold physical ones";
    }
    return text;
}

class Reader {
public:
    explicit Reader(const std::string &path) { image_.path = path; }

    HexImage read()
    {
        const std::string &path = image_.path;
        if (!std::ifstream(path)) {
            // srecord would report this too, but then also fail closing the file it never opened.
            throw ImageError(path + ": cannot be read: " + std::strerror(errno));
        }
        // A device or a pipe would be read for as long as it gives bytes (/dev/zero: forever).
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            throw ImageError(path + ": is not a file (a folder, a device or a pipe)");
        }
        int last_line = 0;
        {
            srecord::input::pointer in = srecord::input_file_intel::create(path);
            in->set_quit(messages_);
            try {
                srecord::record r;
                while (in->read(r)) {
                    last_line = line_of(*in, path);
                    if (r.get_type() == srecord::record::type_data && r.get_length() > 0) {
                        add(r, last_line);
                    }
                }
            } catch (const KeepMessages::Fatal &) {
                throw ImageError(at_line(path, messages_.said.empty() ? "unreadable" : messages_.said.back()));
            }
            last_line = line_of(*in, path);
        }
        // A warning is enough to refuse: lines that are no records, or a file that may have been
        // cut short, are no image to flash.
        if (!messages_.said.empty()) {
            throw ImageError(at_line(path, messages_.said.front()));
        }
        const auto reset = image_.word(kResetAddress);
        if (!reset || *reset == 0xFFFFFFFF) {
            throw ImageError(path + ":" + std::to_string(last_line) +
                             ": the file ends without code at the reset address " +
                             hex32(kResetAddress) + ", where the core starts (0xBFC00000): " +
                             (reset ? "it is erased" : "no record holds it"));
        }
        return std::move(image_);
    }

private:
    void add(const srecord::record &r, int line)
    {
        const std::uint32_t from = r.get_address();
        const std::uint32_t to = r.get_address_end();
        const std::string where = image_.path + ":" + std::to_string(line) + ": ";
        if (flash_holding(from, to) == nullptr) {
            throw ImageError(where + outside_flash(from, to));
        }
        // Blocks by their first address: an earlier block that begins below `to` and ends past
        // `from` overlaps.
        auto next = written_.lower_bound(to);
        if (next != written_.begin()) {
            const std::size_t index = std::prev(next)->second;
            const MemoryBlock &before = image_.blocks[index];
            if (before.address + before.bytes.size() > from) {
                throw ImageError(where + "a record at " + hex32(from) + ".." + hex32(to - 1) +
                                 " writes bytes that line " + std::to_string(image_.lines[index]) +
                                 " wrote already");
            }
        }
        written_[from] = image_.blocks.size();
        image_.blocks.push_back({from, {r.get_data(), r.get_data() + r.get_length()}});
        image_.lines.push_back(line);
    }

    HexImage image_;
    KeepMessages messages_;
    std::map<std::uint32_t, std::size_t> written_;  // first address -> block index
};

} // namespace

std::optional<std::uint32_t> HexImage::word(std::uint32_t address) const
{
    std::uint32_t value = 0;
    int found = 0;
    for (const MemoryBlock &b : blocks) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            if (address + i - b.address < b.bytes.size()) {
                value |= std::uint32_t{b.bytes[address + i - b.address]} << (8 * i);
                ++found;
            }
        }
    }
    return found == 4 ? std::optional(value) : std::nullopt;
}

std::size_t HexImage::byte_count() const
{
    std::size_t n = 0;
    for (const MemoryBlock &b : blocks) {
        n += b.bytes.size();
    }
    return n;
}

HexImage read_hex_image(const std::string &path) { return Reader(path).read(); }

} // namespace sim
