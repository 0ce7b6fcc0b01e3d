/*
 * Parses the address to listen on, opens a listening TCP socket there, and turns the one accepted
 * client into a byte stream. An endpoint goes from text through Endpoint::parse to Listener::open,
 * which returns it with the port really bound; accept then yields the Connection. Each descriptor
 * is owned by one Socket, so early returns close it. Setup failures come back as an empty optional
 * with an error text, while a broken stream closes itself and returns false.
 */
#include "connection.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::gdb {

namespace {

bool parse_port(std::string_view text, std::uint16_t &port)
{
    // Five digits at most keep the value at or below 99999, so the sum cannot overflow before the
    // range check. Signs and spaces are refused as non-digits, and port is written only on
    // success.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string reason(int error) { return std::strerror(error); }

// Asks the system which port the socket holds, converted from network byte order; 0 if it cannot
// tell.
std::uint16_t bound_port(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

} // namespace

std::optional<Endpoint> Endpoint::parse(std::string_view text, std::string &error)
{
    Endpoint e;
    std::string_view port = text;
    // The last colon separates the port: "[::1]:3333" gives host "::1" and port 3333. A bare "::1"
    // leaves ":" as its host and gets the bracket error. Without a colon the whole text is the
    // port and the default host stays.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string_view::npos) {
            error = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
            return std::nullopt;
        }
        if (host.empty()) {
            error = "no address before the colon";
            return std::nullopt;
        }
        e.host = std::string(host);
    }
    if (!parse_port(port, e.port)) {
        error = "not a port number (0..65535): " + std::string(port);
        return std::nullopt;
    }
    return e;
}

std::string Endpoint::text() const
{
    // An IPv6 host gets its brackets back, so that parse can read the result again.
    const std::string h = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return h + ":" + std::to_string(port);
}

Socket &Socket::operator=(Socket &&other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak. Release then empties the
        // other socket, so only one of the two closes the descriptor.
        close();
        fd_ = other.release();
    }
    return *this;
}

int Socket::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool Connection::send(std::string_view bytes)
{
    while (!bytes.empty() && socket_.valid()) {
        // MSG_NOSIGNAL: a debugger that has gone must not end the program with SIGPIPE.
        const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close();
            return false;
        }
        // The system may accept only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return socket_.valid();
}

bool Connection::receive(std::string &out, int timeout_ms)
{
    if (!socket_.valid()) {
        return false;
    }
    pollfd p{socket_.fd(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // Nothing arrived in time, which is not an error. A poll that failed otherwise goes on to
    // recv.
    if (ready == 0) {
        return true;
    }
    char buffer[4096];
    ssize_t n;
    do {
        n = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    // Zero means that the peer has closed its side; it ends the connection just as an error does.
    if (n <= 0) {
        close();
        return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<Listener> Listener::open(const Endpoint &where, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(where.port);
    const int status = getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        error = where.text() + ": " + gai_strerror(status);
        return std::nullopt;
    }
    Socket socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    if (!socket.valid()) {
        error = where.text() + ": " + reason(errno);
        freeaddrinfo(found);
        return std::nullopt;
    }
    // A port left in TIME_WAIT by the last run may be bound again; one in use may not.
    const int on = 1;
    setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int bound = ::bind(socket.fd(), found->ai_addr, found->ai_addrlen);
    // Saved at once, because freeaddrinfo may change errno before the message is built.
    const int bind_error = errno;
    freeaddrinfo(found);
    if (bound != 0) {
        error = where.text() + ": " +
                (bind_error == EADDRINUSE ? "port in use" : reason(bind_error));
        return std::nullopt;
    }
    if (::listen(socket.fd(), 1) != 0) {
        error = where.text() + ": " + reason(errno);
        return std::nullopt;
    }
    // With port 0 the system picks a free port at bind, so the number is read back from the
    // socket.
    Endpoint bound_at = where;
    bound_at.port = bound_port(socket.fd());
    return Listener(std::move(socket), std::move(bound_at));
}

std::optional<Connection> Listener::accept(std::string &error)
{
    int fd;
    do {
        fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = bound_.text() + ": " + reason(errno);
        return std::nullopt;
    }
    // Closed only after a successful accept, so a failed one leaves the listener open. The
    // accepted descriptor is separate and stays usable.
    socket_.close();
    // Packets are small and every one waits for an answer: send each at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return Connection(Socket(fd));
}

} // namespace sim::gdb
