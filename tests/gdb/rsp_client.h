// A debugger's end of the remote serial protocol, for the tests: frames packets, waits for
// acknowledgements and replies. Every wait is guarded, so a stub that does not answer fails the
// test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gdb/packet.h"

namespace test {

// A frame around `raw` exactly as given, escapes and repeats left as they are.
inline std::string frame_as_is(std::string_view raw)
{
    unsigned sum = 0;
    for (const char c : raw) {
        sum += static_cast<unsigned char>(c);
    }
    static const char digits[] = "0123456789abcdef";
    return "$" + std::string(raw) + "#" + digits[(sum >> 4) & 15] + digits[sum & 15];
}

class RspClient {
public:
    static constexpr int kGuardMs = 30'000;

    explicit RspClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        const int on = 1;  // as GDB does: small packets go out at once
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RspClient() { close(); }
    RspClient(const RspClient &) = delete;
    RspClient &operator=(const RspClient &) = delete;

    bool connected() const { return connected_; }
    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    void send_raw(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Sends a packet; in ack mode returns the stub's '+' or '-' ('?' when none came).
    char send(std::string_view payload)
    {
        send_raw(sim::gdb::frame(payload));
        if (!ack_mode_) {
            return '+';
        }
        const int c = next_byte();
        return c == '+' || c == '-' ? static_cast<char>(c) : '?';
    }

    // The next packet from the stub, acknowledged; nullopt when the stub closed or stayed
    // silent past the guard.
    std::optional<std::string> receive()
    {
        int c;
        do {
            c = next_byte();
        } while (c >= 0 && c != '$');
        if (c < 0) {
            return std::nullopt;
        }
        std::string raw;
        while ((c = next_byte()) >= 0 && c != '#') {
            raw.push_back(static_cast<char>(c));
        }
        const int high = next_byte(), low = next_byte();
        if (c < 0 || high < 0 || low < 0) {
            return std::nullopt;
        }
        std::string payload;
        EXPECT_TRUE(sim::gdb::decode_payload(raw, payload, 1 << 20)) << raw;
        const std::string sent{static_cast<char>(high), static_cast<char>(low)};
        EXPECT_EQ(frame_as_is(raw).substr(raw.size() + 2), sent) << "checksum of " << raw;
        if (ack_mode_) {
            send_raw("+");
        }
        return payload;
    }

    // A packet and its reply; "<none>" when there was no reply.
    std::string ask(std::string_view payload)
    {
        send(payload);
        return receive().value_or("<none>");
    }

    // Console output packets (O...) of a monitor command, decoded, up to its final reply.
    std::string monitor(std::string_view command, std::string &final_reply)
    {
        send("qRcmd," + sim::gdb::to_hex(command));
        std::string text;
        for (;;) {
            const std::optional<std::string> r = receive();
            if (!r || r->empty() || (*r)[0] != 'O' || *r == "OK") {
                final_reply = r.value_or("<none>");
                return text;
            }
            std::string piece;
            EXPECT_TRUE(sim::gdb::from_hex(std::string_view(*r).substr(1), piece));
            text += piece;
        }
    }

    void no_acks() { ack_mode_ = false; }

    // The next byte as it comes (an acknowledgement), or -1.
    int read_byte() { return next_byte(); }

    // True once the stub has closed its end (nothing more to read).
    bool closed_by_stub()
    {
        int c;
        while ((c = next_byte()) >= 0) {
        }
        return c == kClosed;
    }

private:
    static constexpr int kClosed = -1, kSilent = -2;

    int next_byte()
    {
        if (at_ == buffer_.size()) {
            buffer_.clear();
            at_ = 0;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kGuardMs) != 1) {
                ADD_FAILURE() << "the stub did not answer";
                return kSilent;
            }
            char bytes[4096];
            const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
            if (n <= 0) {
                return kClosed;
            }
            buffer_.assign(bytes, static_cast<std::size_t>(n));
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

    int fd_;
    bool connected_ = false;
    bool ack_mode_ = true;
    std::string buffer_;
    std::size_t at_ = 0;
};

} // namespace test
