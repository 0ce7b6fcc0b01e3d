// The protocol as a debugger meets it, against a small machine in place of the core: halting,
// registers, memory, breakpoints, watchpoints, steps, Ctrl-C, the end of the run, and input that
// is wrong in every way the stub must survive.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

#include "fake_machine.h"
#include "gdb/registers.h"
#include "rsp_client.h"

namespace {

using test::FakeMachine;
using test::RspClient;
using test::StubRig;

// The pc field of a stop reply or of `g`: four bytes, little endian.
std::string pc_field(std::uint32_t pc)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(pc), static_cast<std::uint8_t>(pc >> 8),
                                   static_cast<std::uint8_t>(pc >> 16),
                                   static_cast<std::uint8_t>(pc >> 24)};
    return sim::gdb::to_hex(bytes, 4);
}

std::string stop_at(std::uint32_t pc, const std::string &signal = "05")
{
    return "T" + signal + "1d:00000000;25:" + pc_field(pc) + ";";
}

TEST(Stub, HaltsAtTheFirstInstructionAndDescribesTheTarget)
{
    StubRig rig;
    RspClient gdb(rig.port);
    ASSERT_TRUE(gdb.connected());
    const std::string supported = gdb.ask("qSupported:multiprocess+;swbreak+;hwbreak+");
    EXPECT_NE(supported.find("PacketSize=1000;"), std::string::npos) << supported;
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos) << supported;
    EXPECT_EQ(gdb.ask("?"), stop_at(FakeMachine::kCode));

    // The description, read in pieces as GDB reads it.
    std::string xml;
    for (;;) {
        char range[32];
        std::snprintf(range, sizeof range, "%zx,100", xml.size());
        const std::string part = gdb.ask(std::string("qXfer:features:read:target.xml:") + range);
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
        xml += part.substr(1);
        if (part[0] == 'l') {
            break;
        }
    }
    EXPECT_EQ(xml, sim::gdb::target_description());
    EXPECT_EQ(gdb.ask("qXfer:features:read:other.xml:0,100"), "E00");
    EXPECT_EQ(rig.machine.instructions, 0u);

    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
    rig.join();
    EXPECT_TRUE(rig.killed);
    EXPECT_EQ(rig.machine.instructions, 0u);
}

TEST(TargetDescription, NamesEveryRegisterOnceInGdbsMipsFeatures)
{
    const std::string &xml = sim::gdb::target_description();
    for (const char *feature : {"org.gnu.gdb.mips.cpu", "org.gnu.gdb.mips.cp0", "org.gnu.gdb.mips.fpu"}) {
        EXPECT_NE(xml.find(std::string("<feature name=\"") + feature + "\">"), std::string::npos);
    }
    for (int n = 0; n < sim::gdb::kRegisterCount; ++n) {
        const std::string reg = std::string("<reg name=\"") + sim::gdb::kRegisters[n].name +
                                "\" bitsize=\"32\" regnum=\"" + std::to_string(n) + "\"";
        EXPECT_NE(xml.find(reg), std::string::npos) << reg;
    }
    EXPECT_NE(xml.find("<architecture>mips:isa32r2</architecture>"), std::string::npos);
}

TEST(Stub, RegistersInGdbsOrderWithTheFpuUnavailable)
{
    StubRig rig;
    RspClient gdb(rig.port);
    std::string g = gdb.ask("g");
    ASSERT_EQ(g.size(), 73u * 8);  // GDB's 72, then EPC
    EXPECT_EQ(g.substr(37 * 8, 8), pc_field(FakeMachine::kCode));
    EXPECT_EQ(g.substr(38 * 8, 34 * 8), std::string(34 * 8, 'x'));

    EXPECT_EQ(gdb.ask("P2=78563412"), "OK");
    EXPECT_EQ(gdb.ask("p2"), "78563412");
    EXPECT_EQ(gdb.ask("p26"), "xxxxxxxx");  // f0
    EXPECT_EQ(gdb.ask("P26=00000000"), "E16");
    EXPECT_EQ(gdb.ask("p49"), "E16");       // past the last register
    EXPECT_EQ(gdb.ask("P2=1234"), "E01");

    // G writes what it carries; the unavailable registers come back as they went.
    g.replace(3 * 8, 8, "efbeadde");
    g.replace(37 * 8, 8, pc_field(0x1008));
    EXPECT_EQ(gdb.ask("G" + g), "OK");
    const std::string after = gdb.ask("g");
    EXPECT_EQ(after.substr(3 * 8, 8), "efbeadde");
    EXPECT_EQ(after.substr(2 * 8, 8), "00000000");  // as g read it before the P
    EXPECT_EQ(gdb.ask("?"), stop_at(0x1008));
    EXPECT_EQ(gdb.ask("G" + g.substr(0, 37 * 8)), "E01");
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

TEST(Stub, MemoryWhereTheMachineHasItAndAnErrorWhereItHasNothing)
{
    StubRig rig;
    RspClient gdb(rig.port);
    struct Case {
        std::string packet, reply;
    };
    const Case cases[] = {
        {"m1000,4", "00010203"},
        {"m10fe,4", "feff"},       // the part up to the end of the memory
        {"m0fff,4", "E14"},        // nothing at the first byte
        {"m3000,1", "E14"},
        {"M2000,2:abcd", "OK"},
        {"m2000,2", "abcd"},
        {"X2004,3:#$z", "OK"},    // binary, escaped on the way
        {"m2004,3", "23247a"},
        {"X2000,0:", "OK"},
        {"M20ff,2:0000", "E14"},   // runs past the end: nothing written
        {"m20fe,2", "0000"},
        {"M2000,2:abc", "E01"},
        {"M2000,3:abcd", "E01"},
        {"M2000,2", "E01"},
        {"mzz,4", "E01"},
        {"m1000", "E01"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gdb.ask(c.packet), c.reply) << c.packet;
    }
    EXPECT_EQ(gdb.ask("m1000,2000").size(), 0x100u * 2);  // capped at what is there
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

TEST(Stub, ABreakpointStopsBeforeItsInstructionAndContinuingLeavesIt)
{
    StubRig rig;
    RspClient gdb(rig.port);
    gdb.ask("qSupported:swbreak+;hwbreak+");
    EXPECT_EQ(gdb.ask("Z0,1020,4"), "OK");
    EXPECT_EQ(gdb.ask("c"), stop_at(0x1020) + "swbreak:;");
    EXPECT_EQ(rig.machine.instructions, 8u);
    EXPECT_EQ(gdb.ask("vCont;c"), stop_at(0x1020) + "swbreak:;");
    EXPECT_EQ(rig.machine.instructions, 8u + 16);  // once round the loop
    EXPECT_EQ(gdb.ask("z0,1020,4"), "OK");
    EXPECT_EQ(gdb.ask("Z1,1030,4"), "OK");
    EXPECT_EQ(gdb.ask("c"), stop_at(0x1030) + "hwbreak:;");
    EXPECT_EQ(gdb.ask("c1000"), stop_at(0x1030) + "hwbreak:;");  // from 0x1000 on
    EXPECT_EQ(rig.machine.instructions, 8u + 16 + 4 + 12);
    for (const char *refused : {"Z0,1022,4", "Z0,1020,2", "Z0,3000,4"}) {
        EXPECT_NE(gdb.ask(refused), "OK") << refused;
    }
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

TEST(Stub, AWatchpointStopsBeforeTheAccessOfItsKind)
{
    struct Case {
        const char *insert;
        std::uint32_t pc;  // 0: no stop from it; the breakpoint at 0x1030 stops instead
        const char *reason;
    };
    const Case cases[] = {
        {"Z2,2008,4", FakeMachine::kStore, "watch:2008;"},
        {"Z3,2008,4", FakeMachine::kLoad, "rwatch:2008;"},
        {"Z4,2008,4", FakeMachine::kStore, "awatch:2008;"},
        {"Z2,200b,1", FakeMachine::kStore, "watch:200b;"},  // the word's last byte
        {"Z2,200c,4", 0, ""},                                // the next word
        {"Z3,2004,4", 0, ""},
    };
    for (const Case &c : cases) {
        StubRig rig;
        RspClient gdb(rig.port);
        EXPECT_EQ(gdb.ask(c.insert), "OK");
        EXPECT_EQ(gdb.ask("Z1,1030,4"), "OK");
        const std::string expected = c.pc != 0 ? stop_at(c.pc) + c.reason : stop_at(0x1030);
        EXPECT_EQ(gdb.ask("c"), expected) << c.insert;
        EXPECT_EQ(gdb.ask("vKill;1"), "OK");
    }
    StubRig rig;
    RspClient gdb(rig.port);
    for (const char *refused : {"Z2,1000,4", "Z2,20fe,4", "Z2,2000,0", "Z3,0,4"}) {
        EXPECT_EQ(gdb.ask(refused), "E14") << refused;
    }
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

// What the machine is told to mark where it runs: each change, and nothing once the debugger
// has let go.
TEST(Stub, TellsTheMachineItsStopPointsAsTheyChange)
{
    using Watch = std::tuple<std::uint32_t, std::uint32_t, bool, bool>;
    const auto watches = [](test::StubRig &rig) {
        std::vector<Watch> w;
        for (const sim::gdb::RamWatch &r : rig.machine.told_watchpoints()) {
            w.emplace_back(r.ram_offset, r.length, r.reads, r.writes);
        }
        return w;
    };
    StubRig rig(1000);
    RspClient gdb(rig.port);
    EXPECT_EQ(gdb.ask("Z0,1020,4"), "OK");
    EXPECT_EQ(gdb.ask("Z1,1030,4"), "OK");
    EXPECT_EQ(gdb.ask("Z2,2008,4"), "OK");
    EXPECT_EQ(gdb.ask("Z3,2010,2"), "OK");
    EXPECT_EQ(gdb.ask("Z4,20fc,4"), "OK");
    EXPECT_EQ(rig.machine.told_breakpoints(), (std::vector<std::uint32_t>{0x1020, 0x1030}));
    EXPECT_EQ(watches(rig), (std::vector<Watch>{{8, 4, false, true}, {0x10, 2, true, false},
                                                {0xFC, 4, true, true}}));
    EXPECT_EQ(gdb.ask("z0,1020,4"), "OK");
    EXPECT_EQ(gdb.ask("z3,2010,2"), "OK");
    EXPECT_EQ(gdb.ask("Z0,1022,4"), "E16");  // refused: nothing new to mark
    EXPECT_EQ(rig.machine.told_breakpoints(), (std::vector<std::uint32_t>{0x1030}));
    EXPECT_EQ(watches(rig), (std::vector<Watch>{{8, 4, false, true}, {0xFC, 4, true, true}}));
    EXPECT_EQ(gdb.ask("D"), "OK");
    rig.join();
    EXPECT_TRUE(rig.machine.told_breakpoints().empty());
    EXPECT_TRUE(watches(rig).empty());
}

TEST(Stub, AStepRunsOneInstructionAndABranchWithItsDelaySlot)
{
    StubRig rig;
    RspClient gdb(rig.port);
    EXPECT_EQ(gdb.ask("vCont?"), "vCont;c;C;s;S");
    gdb.ask("Z0,1038,4");
    EXPECT_EQ(gdb.ask("c").substr(0, 27), stop_at(FakeMachine::kBranch));
    gdb.ask("z0,1038,4");
    const std::uint64_t before = rig.machine.instructions;
    EXPECT_EQ(gdb.ask("s"), stop_at(0x1000));
    EXPECT_EQ(rig.machine.instructions, before + 2);
    EXPECT_EQ(gdb.ask("vCont;s:1"), stop_at(0x1004));
    EXPECT_EQ(gdb.ask("S05"), stop_at(0x1008));
    EXPECT_EQ(gdb.ask("vCont;s:p1.1;c"), stop_at(0x100c));
    EXPECT_EQ(rig.machine.instructions, before + 5);
    EXPECT_EQ(gdb.ask("vCont;r1000,1010"), "E01");  // range steps are not offered
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

TEST(Stub, CtrlCStopsTheRunningTarget)
{
    StubRig rig(std::numeric_limits<std::uint64_t>::max());
    RspClient gdb(rig.port);
    gdb.send("c");
    gdb.send_raw("\x03");
    const std::string stop = gdb.receive().value_or("");
    EXPECT_EQ(stop.substr(0, 3), "T02") << stop;
    const std::uint64_t stopped_at = rig.machine.instructions;
    EXPECT_EQ(gdb.ask("?"), stop);
    EXPECT_EQ(rig.machine.instructions, stopped_at);  // nothing runs while halted
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

TEST(Stub, PacketsSentWhileTheTargetRunsAreKeptForTheStopAndOnlyAFew)
{
    StubRig rig(std::numeric_limits<std::uint64_t>::max());
    RspClient gdb(rig.port);
    gdb.send("c");
    std::string flood;
    for (int i = 0; i < 2000; ++i) {
        flood += sim::gdb::frame("g");
    }
    gdb.send_raw(flood);
    gdb.send_raw("\x03");
    EXPECT_EQ(gdb.receive().value_or("").substr(0, 3), "T02");
    gdb.send("?");
    int answered = 0;
    for (std::string r = gdb.receive().value_or("T"); r[0] != 'T'; r = gdb.receive().value_or("T")) {
        EXPECT_EQ(r.size(), 73u * 8);
        ++answered;
    }
    EXPECT_LE(answered, 16);
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

TEST(Stub, BadInputIsAnsweredAndTheSessionGoesOn)
{
    StubRig rig;
    RspClient gdb(rig.port);
    const std::string first_stop = stop_at(FakeMachine::kCode);

    gdb.send_raw("$?#00");  // a wrong checksum: refused, the resend taken
    EXPECT_EQ(gdb.read_byte(), '-');
    EXPECT_EQ(gdb.ask("?"), first_stop);
    gdb.send_raw("noise$m10");  // noise, then a frame cut short by the next one
    EXPECT_EQ(gdb.ask("?"), first_stop);
    EXPECT_EQ(gdb.send(std::string(5000, 'm')), '+');  // too long: taken, refused
    EXPECT_EQ(gdb.receive().value_or(""), "E01");
    gdb.send_raw(test::frame_as_is("M2000,3:e*\""));  // e and 5 more
    EXPECT_EQ(gdb.read_byte(), '+');
    EXPECT_EQ(gdb.receive().value_or(""), "OK");
    EXPECT_EQ(gdb.ask("m2000,3"), "eeeeee");

    struct Case {
        const char *packet, *reply;
    };
    const Case cases[] = {
        // Unknown: the empty reply, as the protocol wants.
        {"qFooBar", ""}, {"vFoo", ""}, {"!", ""}, {"QFoo", ""}, {"jx", ""}, {"", ""},
        {"vRun;", ""}, {"R00", ""}, {"qC", ""},
        // Known but malformed.
        {"Z9,1000,4", "E01"}, {"Zx", "E01"}, {"Z0,1000", "E01"}, {"P1", "E01"}, {"G12", "E01"},
        {"p", "E16"}, {"c1zz", "E01"}, {"qXfer:features:read:target.xml:zz", "E01"},
        {"qRcmd,6", "E01"}, {"vCont;", "E01"}, {"vCont;q", "E01"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gdb.ask(c.packet), c.reply) << c.packet;
    }

    EXPECT_EQ(gdb.ask("QStartNoAckMode"), "OK");
    gdb.no_acks();
    gdb.send_raw("$?#00");  // no acks now: a bad packet is dropped without a word
    EXPECT_EQ(gdb.ask("?"), first_stop);
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
    rig.join();
    EXPECT_EQ(rig.machine.instructions, 0u);
}

TEST(Stub, MonitorOutputComesAsConsolePackets)
{
    StubRig rig;
    RspClient gdb(rig.port);
    std::string reply;
    EXPECT_EQ(gdb.monitor("count", reply), "instructions: 0\n");
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(gdb.monitor("long", reply), std::string(3000, 'z') + "\n");
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(gdb.monitor("nonsense", reply), "unknown command: nonsense\n");
    EXPECT_EQ(reply, "E01");
    EXPECT_EQ(gdb.ask("vKill;1"), "OK");
}

TEST(Stub, DetachOrADebuggerGoneLetsTheRunGoOnToItsEnd)
{
    constexpr std::uint64_t kLimit = 200'000;
    for (const bool detach : {true, false}) {
        StubRig rig(kLimit);
        {
            RspClient gdb(rig.port);
            gdb.ask("Z0,1020,4");
            gdb.ask("Z2,2008,4");
            EXPECT_EQ(gdb.ask("c"), stop_at(0x1010) + "watch:2008;");
            if (detach) {
                EXPECT_EQ(gdb.ask("D"), "OK");
                EXPECT_TRUE(gdb.closed_by_stub());
            }
        }
        rig.join();
        EXPECT_TRUE(rig.ended);
        EXPECT_FALSE(rig.killed);
        EXPECT_EQ(rig.machine.instructions, kLimit) << (detach ? "detached" : "gone");
    }
}

TEST(Stub, ADebuggerGoneWhileTheTargetRunsLetsItRunOn)
{
    constexpr std::uint64_t kLimit = 2'000'000;
    StubRig rig(kLimit);
    {
        RspClient gdb(rig.port);
        gdb.ask("Z0,1020,4");
        EXPECT_EQ(gdb.ask("c"), stop_at(0x1020));
        gdb.send("c");  // and gone while the target runs
    }
    rig.join();
    EXPECT_EQ(rig.machine.instructions, kLimit);
}

TEST(Stub, TheDebuggerHearsTheEndOfTheRun)
{
    StubRig rig(1000);
    RspClient gdb(rig.port);
    EXPECT_EQ(gdb.ask("c"), "W00");
    EXPECT_TRUE(gdb.closed_by_stub());
    rig.join();
    EXPECT_EQ(rig.machine.instructions, 1000u);
    EXPECT_FALSE(rig.killed);
}

TEST(Stub, KillWithoutAReplyEndsTheRun)
{
    StubRig rig;
    RspClient gdb(rig.port);
    gdb.send("k");
    EXPECT_TRUE(gdb.closed_by_stub());
    rig.join();
    EXPECT_TRUE(rig.killed);
}

} // namespace
