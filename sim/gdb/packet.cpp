#include "packet.h"

namespace sim::gdb {

namespace {
constexpr char kEscape = '}';
constexpr char kRepeat = '*';
constexpr char kInterrupt = 0x03;
// A repeat count n stands for n - 29 more copies; the protocol keeps n printable.
constexpr int kRepeatBias = 29, kLastRepeatChar = 126;
// Escapes and repeats let a frame be longer than what it decodes to, and never more than
// twice as long, except through repeats, which only shorten it.
constexpr std::size_t kMaxRaw = 2 * kMaxPayload;
} // namespace

void PacketReader::feed(std::string_view bytes, std::vector<Received> &out)
{
    for (const char c : bytes) {
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                state_ = State::Payload;
                raw_.clear();
                too_long_ = false;
                sum_ = 0;
            } else if (c == '+') {
                out.push_back({Received::Kind::Ack, {}});
            } else if (c == '-') {
                out.push_back({Received::Kind::Nak, {}});
            } else if (c == kInterrupt) {
                out.push_back({Received::Kind::Interrupt, {}});
            }
            // Anything else between packets is line noise.
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::Checksum1;
            } else if (c == '$') {
                // A frame cut short: start again with the new one (the debugger resends).
                raw_.clear();
                too_long_ = false;
                sum_ = 0;
            } else {
                sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
                if (raw_.size() < kMaxRaw) {
                    raw_.push_back(c);
                } else {
                    too_long_ = true;
                }
            }
            break;
        case State::Checksum1:
            digits_[0] = c;
            state_ = State::Checksum2;
            break;
        case State::Checksum2:
            digits_[1] = c;
            state_ = State::Idle;
            finish(out);
            break;
        }
    }
}

void PacketReader::finish(std::vector<Received> &out)
{
    const int high = hex_digit(digits_[0]), low = hex_digit(digits_[1]);
    if (high < 0 || low < 0 || ((high << 4) | low) != sum_) {
        out.push_back({Received::Kind::BadChecksum, {}});
        return;
    }
    Received r{Received::Kind::Packet, {}};
    if (too_long_ || !decode_payload(raw_, r.payload)) {
        // A broken escape or repeat that passed the checksum came from the sender as it is:
        // resending would not mend it, so it is answered like an oversized one.
        r.kind = Received::Kind::Oversized;
        r.payload.clear();
    }
    out.push_back(std::move(r));
}

bool decode_payload(std::string_view raw, std::string &out, std::size_t limit)
{
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == kEscape) {
            if (++i == raw.size()) {
                return false;
            }
            out.push_back(static_cast<char>(raw[i] ^ 0x20));
        } else if (c == kRepeat) {
            if (out.empty() || ++i == raw.size()) {
                return false;
            }
            const int n = static_cast<unsigned char>(raw[i]);
            if (n < kRepeatBias || n > kLastRepeatChar) {
                return false;
            }
            out.append(static_cast<std::size_t>(n - kRepeatBias), out.back());
        } else {
            out.push_back(c);
        }
        if (out.size() > limit) {
            return false;
        }
    }
    return true;
}

std::string frame(std::string_view payload)
{
    std::string f = "$";
    std::uint8_t sum = 0;
    auto put = [&](char c) {
        f.push_back(c);
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    };
    for (const char c : payload) {
        if (c == '$' || c == '#' || c == kEscape || c == kRepeat) {
            put(kEscape);
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    static const char digits[] = "0123456789abcdef";
    f.push_back('#');
    f.push_back(digits[sum >> 4]);
    f.push_back(digits[sum & 15]);
    return f;
}

std::string to_hex(const std::uint8_t *bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

std::string to_hex(std::string_view bytes)
{
    return to_hex(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool from_hex(std::string_view hex, std::string &out)
{
    out.clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<char>((high << 4) | low));
    }
    return true;
}

bool parse_hex(std::string_view text, std::uint32_t &value)
{
    if (text.empty() || text.size() > 16) {
        return false;
    }
    std::uint64_t v = 0;
    for (const char c : text) {
        const int d = hex_digit(c);
        if (d < 0) {
            return false;
        }
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    // A 32-bit address may come sign-extended to 64 bits.
    const bool sign_extended = (v >> 32) == 0xFFFFFFFFu && (v & 0x80000000u) != 0;
    if ((v >> 32) != 0 && !sign_extended) {
        return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace sim::gdb
