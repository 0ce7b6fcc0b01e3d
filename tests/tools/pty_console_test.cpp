// The console on a pseudo-terminal, with socat as the terminal program at the other end: it reads
// every byte the chip sends, what it types reaches U1RX as frames at the firmware's baud rate, and
// a far end that hangs up or never opens leaves the instrument running. These run in real time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fgsim_run.h"
#include "shell.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

// A program started with `arguments`, its standard output into `out` (and its standard error
// too, when `quiet`).
pid_t start(const std::vector<std::string> &arguments, const std::string &out, bool quiet = false)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (quiet) {
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    }
    std::vector<char *> argv;
    for (const std::string &a : arguments) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The exit code, or -1 if it had not ended within `limit` (it is then ended).
int finish(pid_t pid, std::chrono::seconds limit = 60s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool appears(const std::filesystem::path &path)
{
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::is_symlink(path)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class PtyConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_program("socat")) {
            GTEST_SKIP() << "socat is not installed";
        }
        folder = test::test_folder();
        link = folder / "console";
    }
    std::filesystem::path folder, link;
};

// socat reads the banner and the whole tuning run, byte for byte, and what it types goes out on
// RB2 as serial frames that sigrok's UART decoder reads at the firmware's baud rate.
TEST_F(PtyConsoleTest, ATerminalProgramReadsTheConsoleAndTypesIntoIt)
{
    const std::string vcd = (folder / "logic.vcd").string(), json = (folder / "run.json").string();
    const pid_t fgsim = start({FGSIM_PROGRAM, "--pty-link", link.string(), "--order", "440",
                               "--vcd-logic", vcd, "--json", json},
                              (folder / "transcript.txt").string());
    ASSERT_TRUE(appears(link));
    // Held open from the start, so that nothing the chip sends before socat is up goes unheard.
    const int held = open(link.c_str(), O_RDWR | O_NOCTTY);
    const std::string got = (folder / "got.bin").string();
    const pid_t socat = start(
        {"socat", "-t", "30", "FILE:" + link.string() + ",rawer",
         "SYSTEM:sleep 0.5; printf 'fgsim\\r'; exec cat > " + test::quoted_for_shell(got)},
        "/dev/null", true);
    EXPECT_EQ(finish(fgsim), 0);
    close(held);
    EXPECT_EQ(finish(socat, 10s), 0);  // the pseudo-terminal went with fgsim

    const auto summary = nlohmann::json::parse(test::read_file(json));
    const std::string console = summary["console_text"];
    EXPECT_EQ(test::read_file(got), console);
    EXPECT_EQ(console.rfind("*** Start Frequency Generator Controlle\r\n", 0), 0u);
    EXPECT_NE(console.find("complete\r\n"), std::string::npos);
    EXPECT_NE(test::read_file(folder / "transcript.txt").find(">> console on /dev/pts/"),
              std::string::npos);

    if (!test::have_program("sigrok-cli")) {
        GTEST_SKIP() << "sigrok-cli is not installed: the typed frames are not decoded";
    }
    const std::string typed = test::shell_output(
        "sigrok-cli -I vcd:downsample=50 -i " + test::quoted_for_shell(vcd) +
        " -P uart:rx=RB2_U1RX:baudrate=114943 -A uart=rx-data 2>&1");
    std::string bytes;
    std::istringstream lines(typed);
    for (std::string label, hex; lines >> label >> hex;) {
        bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    EXPECT_EQ(bytes, "fgsim\r");
}

// Nobody at the far end, or a program that reads the start of the banner and hangs up: the
// instrument runs its scenario to the end all the same.
TEST_F(PtyConsoleTest, AFarEndThatHangsUpOrNeverOpensLeavesTheInstrumentRunning)
{
    const std::string script = test::write_file(folder / "short.yaml", R"(name: short run
version: 1
steps:
  - wait-serial: { text: "Controlle\r\n", timeout: 2s }
  - delay: 500ms
  - turn: 3
  - wait-display: { row: 0, text: "order:     13Hz", timeout: 2s }
  - press
  - wait-serial: { text: "select range: FREQ_VERY_LOW\r\n", timeout: 2s }
)");
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader that hangs up" : "nobody");
        const std::string transcript = (folder / "transcript.txt").string();
        const pid_t fgsim = start({FGSIM_PROGRAM, "--pty-link", link.string(), "--script", script},
                                  transcript);
        ASSERT_TRUE(appears(link));
        pid_t socat = -1;
        const std::string got = (folder / "got.bin").string();
        if (reader) {
            // Held until the reader has had the start of the banner; it hangs up at the next
            // line the chip sends, with the run going on.
            const int held = open(link.c_str(), O_RDWR | O_NOCTTY);
            socat = start({"socat", "-u", "FILE:" + link.string() + ",rawer",
                           "SYSTEM:head -c 10 > " + test::quoted_for_shell(got)},
                          "/dev/null", true);
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (test::read_file(got).size() < 10 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(5ms);
            }
            close(held);
        }
        EXPECT_EQ(finish(fgsim), 0) << test::read_file(transcript);
        EXPECT_NE(test::read_file(transcript).find(">> scenario passed"), std::string::npos);
        if (reader) {
            finish(socat, 10s);
            EXPECT_EQ(test::read_file(got), "*** Start ");
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
            << "the link is left behind";
    }
}

} // namespace
