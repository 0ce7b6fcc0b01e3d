// The debugger's TCP connection: a listener that takes exactly one debugger, and the byte
// stream to it.
//
// The listener binds the loopback address unless another address is named: a stub reachable
// from the network lets anybody who can reach the port read and write the target's memory.
// Once the one debugger is in, the listener closes, so a second connection is refused by the
// operating system rather than left waiting in a queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::gdb {

struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port, chosen by the operating system

    // "PORT", "HOST:PORT" or "[IPV6]:PORT"; nullopt with `error` set when it is none of them.
    static std::optional<Endpoint> parse(std::string_view text, std::string &error);
    std::string text() const;
};

// A file descriptor closed when it goes out of scope.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket &&other) noexcept : fd_(other.release()) {}
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() { close(); }

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();

private:
    int fd_ = -1;
};

class Connection {
public:
    explicit Connection(Socket socket) : socket_(std::move(socket)) {}

    bool open() const { return socket_.valid(); }
    // Sends all of `bytes`; false (and the connection closed) when the debugger has gone.
    bool send(std::string_view bytes);
    // Waits up to `timeout_ms` (-1: for ever) for bytes and appends what arrived to `out`.
    // False when the debugger has gone (the connection is then closed); true otherwise, also
    // when nothing arrived in time.
    bool receive(std::string &out, int timeout_ms);
    void close() { socket_.close(); }

private:
    Socket socket_;
};

class Listener {
public:
    // Binds and listens; nullopt with `error` naming the endpoint and the reason.
    static std::optional<Listener> open(const Endpoint &where, std::string &error);

    // The endpoint as bound (the port filled in when the system chose it).
    const Endpoint &endpoint() const { return bound_; }
    // Waits for one debugger and stops listening.
    std::optional<Connection> accept(std::string &error);

private:
    Listener(Socket socket, Endpoint bound) : socket_(std::move(socket)), bound_(std::move(bound)) {}
    Socket socket_;
    Endpoint bound_;
};

} // namespace sim::gdb
