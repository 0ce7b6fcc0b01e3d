// The protocol's framing: what a byte stream from the debugger reads as, and what the stub
// writes.
#include <gtest/gtest.h>

#include "gdb/packet.h"
#include "rsp_client.h"

namespace {

using sim::gdb::decode_payload;
using sim::gdb::frame;
using sim::gdb::kMaxPayload;
using sim::gdb::PacketReader;
using sim::gdb::Received;
using Kind = Received::Kind;

std::vector<Received> read_all(std::string_view bytes)
{
    PacketReader reader;
    std::vector<Received> items;
    reader.feed(bytes, items);
    return items;
}

TEST(PacketReader, ReadsWhatTheStreamCarries)
{
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<Received> expected;
    };
    const std::string big(kMaxPayload + 1, 'a');
    const Case cases[] = {
        {"a packet", "$g#67", {{Kind::Packet, "g"}}},
        {"the checksum's digits in upper case", "$m0,4#FD", {{Kind::Packet, "m0,4"}}},
        {"acks, a nak, Ctrl-C and noise between packets", "+x-\x03\r\n",
         {{Kind::Ack, ""}, {Kind::Nak, ""}, {Kind::Interrupt, ""}}},
        {"a wrong checksum", "$g#68", {{Kind::BadChecksum, ""}}},
        {"checksum digits that are not hex", "$g#6z", {{Kind::BadChecksum, ""}}},
        {"an escaped byte", test::frame_as_is("X0,1:}\x03"), {{Kind::Packet, "X0,1:#"}}},
        {"a run length: 0* is 0 and 3 more", test::frame_as_is("0* "), {{Kind::Packet, "0000"}}},
        {"a frame cut short by the next", "$m0,$g#67", {{Kind::Packet, "g"}}},
        {"two packets in one read", "$g#67$?#3f", {{Kind::Packet, "g"}, {Kind::Packet, "?"}}},
        {"a payload one byte too long", frame(big), {{Kind::Oversized, ""}}},
        {"a frame far beyond any limit", frame(std::string(5 * kMaxPayload, 'b')),
         {{Kind::Oversized, ""}}},
        {"a repeat with nothing before it", test::frame_as_is("*!"), {{Kind::Oversized, ""}}},
        {"a dangling escape", test::frame_as_is("a}"), {{Kind::Oversized, ""}}},
    };
    for (const Case &c : cases) {
        const std::vector<Received> items = read_all(c.bytes);
        ASSERT_EQ(items.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].kind, c.expected[i].kind) << c.what;
            EXPECT_EQ(items[i].payload, c.expected[i].payload) << c.what;
        }
    }
}

TEST(PacketReader, TakesAPacketInPiecesAndTheLongestPayload)
{
    PacketReader reader;
    std::vector<Received> items;
    const std::string longest(kMaxPayload, 'c');
    const std::string framed = frame(longest);
    for (const char c : framed) {
        reader.feed(std::string_view(&c, 1), items);
        EXPECT_EQ(reader.inside_packet(), items.empty());
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, Kind::Packet);
    EXPECT_EQ(items[0].payload, longest);
}

TEST(Frame, EscapesWhatTheProtocolReservesAndReadsBack)
{
    const std::string binary = std::string("$#}*ok\0\xff", 8);
    const std::string framed = frame(binary);
    EXPECT_EQ(framed.substr(0, 9), "$}\x04}\x03}]}\x0a");
    const std::vector<Received> items = read_all(framed);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload, binary);
    EXPECT_EQ(frame("OK"), "$OK#9a");
}

TEST(DecodePayload, RefusesARunLengthThatOutgrowsTheLimit)
{
    std::string out;
    EXPECT_TRUE(decode_payload("x*~", out, 98));  // '~' is 126: 97 more
    EXPECT_EQ(out, std::string(98, 'x'));
    EXPECT_FALSE(decode_payload("x*~", out, 97));
    EXPECT_FALSE(decode_payload("x*\x1c", out));  // a count below the bias
}

TEST(Hex, NumbersAndBytes)
{
    std::uint32_t v = 0;
    EXPECT_TRUE(sim::gdb::parse_hex("bfc00000", v));
    EXPECT_EQ(v, 0xBFC00000u);
    EXPECT_TRUE(sim::gdb::parse_hex("ffffffffbfc00000", v));  // sign-extended
    EXPECT_EQ(v, 0xBFC00000u);
    for (const char *bad : {"", "12345678x", "100000000", "ffffffff3fc00000"}) {
        EXPECT_FALSE(sim::gdb::parse_hex(bad, v)) << bad;
    }
    std::string bytes;
    EXPECT_TRUE(sim::gdb::from_hex("00ff7A", bytes));
    EXPECT_EQ(bytes, std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(sim::gdb::to_hex(bytes), "00ff7a");
    EXPECT_FALSE(sim::gdb::from_hex("0", bytes));
    EXPECT_FALSE(sim::gdb::from_hex("0g", bytes));
}

} // namespace
