// GDB itself (Debian's gdb-multiarch, in batch mode) on the chip image, through fgsim --gdb: the
// sessions a firmware developer runs, held against what the instrument does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "gdb/connection.h"
#include "process.h"
#include "rsp_client.h"
#include "shell.h"

namespace {

const std::string kHex = std::string(BINARY_DIR) + "/chip/firmware.hex";
const std::string kElf = std::string(BINARY_DIR) + "/chip/firmware.elf";
const std::string kMain = std::string(SOURCE_DIR) + "/firmware/main.cpp";

// The number of the first line holding `text` after the line holding `after`.
int source_line(const std::string &after, const std::string &text)
{
    std::ifstream in(kMain);
    std::string line;
    bool past = false;
    for (int n = 1; std::getline(in, line); ++n) {
        past = past || line.find(after) != std::string::npos;
        if (past && line.find(text) != std::string::npos) {
            return n;
        }
    }
    ADD_FAILURE() << "no \"" << text << "\" after \"" << after << "\" in " << kMain;
    return 0;
}

std::string at_line(const std::string &after, const std::string &text)
{
    return "main.cpp:" + std::to_string(source_line(after, text));
}

// fgsim running the image, waiting for GDB on a port the system picks.
class Fgsim {
public:
    explicit Fgsim(const std::vector<std::string> &args) : process_(command(args))
    {
        const std::string err = process_.wait_for_error_text("'\n");
        std::smatch m;
        if (std::regex_search(err, m, std::regex("target remote 127\\.0\\.0\\.1:([0-9]+)'"))) {
            port = static_cast<std::uint16_t>(std::stoi(m[1]));
        } else {
            ADD_FAILURE() << "no target remote line: " << err;
        }
    }

    int wait() { return process_.wait(); }
    const std::string &transcript() const { return process_.out(); }
    const std::string &err() const { return process_.err(); }

    std::uint16_t port = 0;

private:
    static std::vector<std::string> command(const std::vector<std::string> &args)
    {
        std::vector<std::string> c = {FGSIM_PROGRAM, "--image", kHex};
        c.insert(c.end(), args.begin(), args.end());
        c.insert(c.end(), {"--gdb", "127.0.0.1:0"});
        return c;
    }
    test::Process process_;
};

// GDB in batch mode on the image's ELF, connected to `port`, running `commands`; what it printed.
std::string gdb(std::uint16_t port, const std::vector<std::string> &commands)
{
    std::vector<std::string> c = {"gdb-multiarch", "-nx", "-batch", "-q", "-ex", "set pagination off",
                                  "-ex", "set confirm off", "-ex",
                                  "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string &command : commands) {
        c.insert(c.end(), {"-ex", command});
    }
    c.push_back(kElf);
    test::Process p(c, true);
    p.wait();
    return p.out();
}

struct DebugRun {
    int code;
    std::string transcript, gdb;
};

DebugRun debug(const std::vector<std::string> &fgsim_args, const std::vector<std::string> &commands)
{
    Fgsim fgsim(fgsim_args);
    const std::string printed = gdb(fgsim.port, commands);
    const int code = fgsim.wait();
    return {code, fgsim.transcript(), printed};
}

// The values of vc in the console's "freq=...(vc:N)" lines, in order.
std::vector<std::string> vcs(const std::string &transcript)
{
    std::vector<std::string> found;
    const std::regex vc("\\(vc:([0-9]+)\\)");
    for (auto it = std::sregex_iterator(transcript.begin(), transcript.end(), vc);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// The transcript up to the image's report: what the instrument did, as the console and the
// bench saw it. (The report's counts of instructions differ: with a debugger watching, the
// poll fast-forward has fewer loops to skip, and the core interprets what it skipped.)
std::string instrument_part(const std::string &transcript)
{
    return transcript.substr(0, transcript.find("\nimage: "));
}

// "" when the texts are the same; else their first line that differs, from each.
std::string first_difference(const std::string &a, const std::string &b)
{
    std::istringstream x(a), y(b);
    std::string p, q;
    for (int n = 1;; ++n) {
        const bool more_x = static_cast<bool>(std::getline(x, p));
        const bool more_y = static_cast<bool>(std::getline(y, q));
        if (!more_x && !more_y) {
            return "";
        }
        if (p != q || more_x != more_y) {
            return "line " + std::to_string(n) + ": \"" + p + "\" / \"" + q + "\"";
        }
    }
}

class GdbSession : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kHex) || !std::filesystem::exists(kElf)) {
            GTEST_SKIP() << "no chip image (the cross compiler is not installed)";
        }
        if (!test::have_program("gdb-multiarch")) {
            GTEST_SKIP() << "no gdb-multiarch (scripts/install-deps installs it)";
        }
    }
};

TEST_F(GdbSession, BreaksAtTheHighTuningLoopReadsTheVcItIsAboutToWriteAndRunsToComplete)
{
    const DebugRun run = debug({"--order", "5000"},
                               {"break " + at_line("void freq_high_tune", "OC1RS = vc;"), "continue",
                                "frame 2", "print vc", "continue", "frame 2", "print vc", "delete",
                                "continue"});
    EXPECT_EQ(run.code, 0) << run.transcript;
    const std::vector<std::string> written = vcs(run.transcript);
    ASSERT_GE(written.size(), 2u) << run.transcript;
    EXPECT_NE(run.gdb.find("$1 = " + written[0] + "\n"), std::string::npos) << run.gdb;
    EXPECT_NE(run.gdb.find("$2 = " + written[1] + "\n"), std::string::npos) << run.gdb;
    EXPECT_NE(run.transcript.find("] complete\n"), std::string::npos) << run.transcript;
    EXPECT_NE(run.gdb.find("[Inferior 1 (Remote target) exited normally]"), std::string::npos)
        << run.gdb;
}

TEST_F(GdbSession, AWatchpointOnTheDoneFlagStopsInsideTheTimerHandler)
{
    const DebugRun run = debug({"--order", "5000"},
                               {"watch MeasDone", "continue", "backtrace", "info symbol $epc",
                                "delete", "continue"});
    EXPECT_EQ(run.code, 0) << run.transcript;
    const std::string stop = "Hardware watchpoint 1: MeasDone\n\nOld value = 0\nNew value = 1\n"
                             "_T3Interrupt () at ";
    EXPECT_NE(run.gdb.find(stop), std::string::npos) << run.gdb;
    // The handler, stopped right after its store; above it the main line it interrupted.
    // (GDB unwinds a handler through $ra, so the interrupted function itself, there in EPC,
    // does not show as a frame: its caller does.)
    const std::string handler =
        "#0  _T3Interrupt () at " + kMain + ":" + std::to_string(source_line("_T3Interrupt", "IFS0CLR")) + "\n";
    EXPECT_NE(run.gdb.find(handler), std::string::npos) << run.gdb;
    EXPECT_NE(run.gdb.find(" in freq_high_tune (range="), std::string::npos) << run.gdb;
    EXPECT_TRUE(std::regex_search(run.gdb, std::regex("#3 +0x[0-9a-f]+ in main \\(\\)"))) << run.gdb;
    EXPECT_NE(run.gdb.find("measure_frequency(int) + "), std::string::npos) << run.gdb;
    EXPECT_NE(run.transcript.find("] complete\n"), std::string::npos) << run.transcript;
}

TEST_F(GdbSession, ABreakpointAndAWatchpointNeverHitLeaveTheRunAsWithoutADebugger)
{
    // A handler the run never enters, and a variable of the period measurement, which a 5000 Hz
    // order never uses (the startup code's clearing of it stops, and GDB goes on by itself).
    test::Process plain({FGSIM_PROGRAM, "--image", kHex, "--order", "5000"});
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    const DebugRun run = debug({"--order", "5000"}, {"break _DefaultInterrupt", "watch PrevPeriod",
                                                     "continue"});
    EXPECT_EQ(run.code, 0) << run.transcript;
    EXPECT_NE(run.gdb.find("[Inferior 1 (Remote target) exited normally]"), std::string::npos)
        << run.gdb;
    // The image's report too: as many instructions run and as much time fast-forwarded as
    // without a debugger, so nothing made the core take its slow path.
    EXPECT_EQ(first_difference(run.transcript, plain.out()), "");
}

TEST_F(GdbSession, AStepRunsABranchWithItsDelaySlot)
{
    // A call of the measurement from the high tuning loop, its argument set in the delay slot.
    const std::string code = test::shell_output("mipsel-linux-gnu-objdump -d -C --no-show-raw-insn " +
                                                test::quoted_for_shell(kElf));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(code, m, std::regex("([0-9a-f]{8}):\tjal\t([0-9a-f]{8}) "
                                                      "<measure_frequency\\(int\\)>\n"
                                                      "[0-9a-f]{8}:\tli\ta0,50\n")));
    const std::uint32_t jal = std::stoul(m[1], nullptr, 16);
    const std::string target = m[2];

    char at[16], ra[16];
    std::snprintf(at, sizeof at, "0x%08x", jal);
    std::snprintf(ra, sizeof ra, "0x%08x", jal + 8);
    const DebugRun run = debug({"--order", "5000"},
                               {"break *" + std::string(at), "continue", "delete", "set $a0 = 7",
                                "stepi", "print/x $pc", "print $a0", "print/x $ra", "continue"});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.gdb.find("$1 = 0x" + target + "\n"), std::string::npos) << run.gdb;
    EXPECT_NE(run.gdb.find("$2 = 50\n"), std::string::npos) << run.gdb;  // the slot ran
    EXPECT_NE(run.gdb.find("$3 = " + std::string(ra) + "\n"), std::string::npos) << run.gdb;
}

TEST_F(GdbSession, ARegisterAndARamWordWrittenFromGdbChangeWhatTheFirmwareDoes)
{
    // The vc about to go to OC1RS changed in its register, and the measurement's done flag set
    // while its wait has only begun: the first try writes that vc and measures nothing.
    const DebugRun run = debug(
        {"--order", "5000"},
        {"break " + at_line("void freq_high_tune", "OC1RS = vc;"), "continue", "set $s0 = 4400",
         "delete", "tbreak " + at_line("int measure_frequency", "while (MeasDone == 0)"),
         "continue", "set var MeasDone = 1", "continue"});
    EXPECT_EQ(run.code, 0) << run.gdb;
    EXPECT_NE(run.transcript.find("] freq=0Hz(vc:4400)\n"), std::string::npos) << run.transcript;
    EXPECT_NE(run.transcript.find("] complete\n"), std::string::npos) << run.transcript;
}

TEST_F(GdbSession, AScenarioUnderBreakpointsIsTheSameRunAndTimeStandsStillWhileHalted)
{
    const std::string scenario = std::string(SOURCE_DIR) + "/examples/dial-440.yaml";
    const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "gdb-test-scenario";
    std::filesystem::create_directories(dir);
    const std::string plain_vcd = (dir / "plain.vcd").string(), debugged_vcd = (dir / "debugged.vcd").string();

    test::Process plain({FGSIM_PROGRAM, "--image", kHex, "--script", scenario, "--vcd", plain_vcd});
    ASSERT_EQ(plain.wait(), 0) << plain.err();

    // Halts in the period measurement's handler, steps, a watchpoint, and a halt of a wall
    // second, longer than the scenario's two-second waits would be at this pace.
    const DebugRun run = debug(
        {"--script", scenario, "--vcd", debugged_vcd},
        {"break _INT2Interrupt", "continue", "continue", "stepi", "stepi", "delete",
         "watch PeriodVal", "continue", "delete", "monitor time", "shell sleep 1", "monitor time",
         "continue"});
    EXPECT_EQ(run.code, 0) << run.transcript;
    EXPECT_NE(run.transcript.find(">> scenario passed"), std::string::npos) << run.transcript;
    EXPECT_EQ(first_difference(instrument_part(run.transcript), instrument_part(plain.out())), "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.gdb, m, std::regex("(virtual time [^\n]*\n)\\1"))) << run.gdb;

    std::ifstream a(plain_vcd), b(debugged_vcd);
    const std::string plain_trace{std::istreambuf_iterator<char>(a), {}};
    const std::string debugged_trace{std::istreambuf_iterator<char>(b), {}};
    EXPECT_FALSE(plain_trace.empty());
    EXPECT_EQ(first_difference(plain_trace, debugged_trace), "");
}

TEST_F(GdbSession, KillEndsTheRunDetachLetsItGoOn)
{
    const std::string tuning = "break " + at_line("void freq_high_tune", "OC1RS = vc;");
    const DebugRun killed = debug({"--order", "5000"}, {tuning, "continue", "kill"});
    EXPECT_EQ(killed.code, 1);
    EXPECT_NE(killed.transcript.find(">> FAILED: the debugger killed the run\n"), std::string::npos)
        << killed.transcript;
    EXPECT_EQ(killed.transcript.find("] complete\n"), std::string::npos) << killed.transcript;

    const DebugRun detached = debug({"--order", "5000"}, {tuning, "continue", "detach"});
    EXPECT_EQ(detached.code, 0);
    EXPECT_NE(detached.gdb.find("[Inferior 1 (Remote target) detached]"), std::string::npos)
        << detached.gdb;
    EXPECT_NE(detached.transcript.find("] complete\n"), std::string::npos) << detached.transcript;
}

// The raw protocol on fgsim itself: what a broken or rude client does to it.
TEST_F(GdbSession, BadInputARudeDebuggerAndASecondOneDoNotStopTheRun)
{
    Fgsim fgsim({"--order", "440", "--max-time", "20"});
    {
        test::RspClient client(fgsim.port);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.ask("?").substr(0, 3), "T05");  // the first one is in
        test::RspClient second(fgsim.port);
        EXPECT_FALSE(second.connected());  // refused while the first is there

        client.send_raw("$g#00");
        EXPECT_EQ(client.read_byte(), '-');
        EXPECT_EQ(client.send(std::string(10000, 'X')), '+');
        EXPECT_EQ(client.receive().value_or(""), "E01");
        EXPECT_EQ(client.ask("qNoSuchThing"), "");
        EXPECT_EQ(client.ask("m0,4"), "E14");           // nothing at 0 in KUSEG
        EXPECT_EQ(client.ask("mbfbffffc,4"), "E14");    // nor just below boot flash
        EXPECT_EQ(client.ask("mbfc00000,4").size(), 8u);
        EXPECT_EQ(client.ask("Z0,bfc00004,4"), "OK");
        client.send("c");
        EXPECT_EQ(client.receive().value_or("").substr(0, 3), "T05");
        EXPECT_EQ(client.ask("z0,bfc00004,4"), "OK");
        client.send("c");
        client.send_raw("\x03");  // Ctrl-C
        EXPECT_EQ(client.receive().value_or("").substr(0, 3), "T02");
        client.send("c");  // and gone while the image runs
    }
    EXPECT_EQ(fgsim.wait(), 0) << fgsim.err();
    EXPECT_NE(fgsim.transcript().find("] complete\n"), std::string::npos) << fgsim.transcript();
}

TEST(GdbOption, RefusesAPortInUseAnEndpointItCannotReadAndARunWithoutTheImage)
{
    if (!std::filesystem::exists(kHex)) {
        GTEST_SKIP() << "no chip image (the cross compiler is not installed)";
    }
    std::string error;
    const std::optional<sim::gdb::Listener> taken = sim::gdb::Listener::open({"127.0.0.1", 0}, error);
    ASSERT_TRUE(taken) << error;
    const std::string port = std::to_string(taken->endpoint().port);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--image", kHex, "--gdb", port}, "fgsim: --gdb 127.0.0.1:" + port + ": port in use\n"},
        {{"--image", kHex, "--gdb", "[::1]:x"}, "fgsim: --gdb [::1]:x: not a port number"},
        {{"--gdb", "3333"}, "--gdb requires --image"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> command = {FGSIM_PROGRAM};
        command.insert(command.end(), c.args.begin(), c.args.end());
        test::Process p(command);
        EXPECT_EQ(p.wait(), 2) << c.message;
        EXPECT_NE(p.err().find(c.message), std::string::npos) << p.err();
    }
}

} // namespace
