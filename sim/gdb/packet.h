// The framing of the remote serial protocol: `$payload#cs`, the checksum the sum of the bytes
// between `$` and `#` modulo 256 in two hex digits; inside a payload `}` escapes the next byte
// (XOR 0x20) and `X*n` repeats X (n - 29) more times. Outside a packet the debugger sends `+`
// and `-` (a packet received well or badly) and the byte 0x03 (stop the target).
//
// A packet longer than the stub takes is read to its end and reported as oversized, so the
// stream stays in step and the stub can answer it with an error instead of a retransmission
// that would be as long again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// The longest payload the stub takes, decoded, and the longest it sends (told in qSupported).
constexpr std::size_t kMaxPayload = 4096;

struct Received {
    enum class Kind {
        Packet,       // payload: the decoded bytes
        Interrupt,    // 0x03 between packets
        Ack,          // '+'
        Nak,          // '-'
        BadChecksum,  // a frame whose checksum did not match, or whose digits were not hex
        Oversized,    // a frame with a good checksum and a payload above kMaxPayload
    };
    Kind kind;
    std::string payload;
};

class PacketReader {
public:
    // Takes bytes as they arrive; every item they complete is appended to `out`.
    void feed(std::string_view bytes, std::vector<Received> &out);
    // True while a frame has begun and not ended.
    bool inside_packet() const { return state_ != State::Idle; }

private:
    enum class State { Idle, Payload, Checksum1, Checksum2 };
    void finish(std::vector<Received> &out);

    State state_ = State::Idle;
    std::string raw_;          // between '$' and '#', as sent, up to the limit
    bool too_long_ = false;    // raw bytes beyond the limit were dropped
    std::uint8_t sum_ = 0;     // of every raw byte, dropped ones included
    char digits_[2] = {0, 0};
};

// Undoes escapes and run lengths; false when the payload is broken (a trailing escape, a repeat
// with nothing to repeat or a count out of range) or decodes to more than `limit` bytes.
bool decode_payload(std::string_view raw, std::string &out, std::size_t limit = kMaxPayload);

// A whole frame around `payload`, with `$`, `#`, `}` and `*` escaped.
std::string frame(std::string_view payload);

// Hex as the protocol writes it: two lower-case digits a byte, in memory order.
std::string to_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t *bytes, std::size_t length);
// The value of one hex digit, or -1.
int hex_digit(char c);
// Hex text back to bytes; false on an odd length or a non-hex digit.
bool from_hex(std::string_view hex, std::string &out);
// A number in hex, as in `m1d000000,4`; false when `text` is empty, has a non-hex digit or
// does not fit 32 bits (a 32-bit value sign-extended to 64 fits).
bool parse_hex(std::string_view text, std::uint32_t &value);

} // namespace sim::gdb
