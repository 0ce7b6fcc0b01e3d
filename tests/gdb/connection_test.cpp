// Where the stub listens, and who gets in.
#include <gtest/gtest.h>

#include <thread>

#include "gdb/connection.h"
#include "rsp_client.h"

namespace {

using sim::gdb::Endpoint;
using sim::gdb::Listener;

TEST(Endpoint, ReadsPortOrAddressAndPort)
{
    struct Case {
        const char *text;
        const char *host;  // nullptr: refused
        int port;
    };
    const Case cases[] = {
        {"3333", "127.0.0.1", 3333},
        {"0", "127.0.0.1", 0},
        {"0.0.0.0:2000", "0.0.0.0", 2000},
        {"localhost:65535", "localhost", 65535},
        {"[::1]:3333", "::1", 3333},
        {"", nullptr, 0},
        {"abc", nullptr, 0},
        {"65536", nullptr, 0},
        {"-1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {":3333", nullptr, 0},
        {"::1:3333", nullptr, 0},
    };
    for (const Case &c : cases) {
        std::string error;
        const std::optional<Endpoint> e = Endpoint::parse(c.text, error);
        if (c.host == nullptr) {
            EXPECT_FALSE(e) << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
        } else {
            ASSERT_TRUE(e) << c.text << ": " << error;
            EXPECT_EQ(e->host, c.host);
            EXPECT_EQ(e->port, c.port);
        }
    }
}

TEST(Listener, APortInUseIsNamed)
{
    std::string error;
    std::optional<Listener> first = Listener::open({"127.0.0.1", 0}, error);
    ASSERT_TRUE(first) << error;
    const std::uint16_t port = first->endpoint().port;
    EXPECT_NE(port, 0);
    EXPECT_FALSE(Listener::open({"127.0.0.1", port}, error));
    EXPECT_EQ(error, "127.0.0.1:" + std::to_string(port) + ": port in use");
}

TEST(Listener, TakesOneDebuggerAndRefusesTheNext)
{
    std::string error;
    std::optional<Listener> listener = Listener::open({"127.0.0.1", 0}, error);
    ASSERT_TRUE(listener) << error;
    const std::uint16_t port = listener->endpoint().port;
    std::optional<sim::gdb::Connection> accepted;
    std::thread server([&] { accepted = listener->accept(error); });
    test::RspClient first(port);
    server.join();
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(accepted);
    test::RspClient second(port);
    EXPECT_FALSE(second.connected());
    EXPECT_TRUE(accepted->send("+"));
}

} // namespace
