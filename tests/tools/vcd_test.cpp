// The trace: a VCD file that a reader takes in, whose console line decodes to what the
// terminal received, and whose values agree with the run.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bench.h"
#include "fgsim_run.h"
#include "order_run.h"
#include "vcd_trace.h"

namespace {

constexpr std::uint64_t kNsPerCycle = 25;
constexpr double kBitNs = 348.0 * kNsPerCycle;  // the console's bit time

struct Change {
    std::uint64_t time;
    std::string value;
};

// A small reader of what fgsim writes: the header's variables, then time stamps and value
// changes. Anything it does not know fails the test.
struct Vcd {
    std::string timescale;
    std::map<std::string, std::string> name_of;  // id -> name
    std::map<std::string, std::string> type_of;  // name -> type
    std::map<std::string, std::vector<Change>> changes;  // name -> changes in time order
    std::uint64_t end = 0;

    explicit Vcd(const std::string &text)
    {
        std::istringstream in(text);
        std::string word;
        while (in >> word && word != "$enddefinitions") {
            if (word == "$timescale") {
                in >> timescale;
            } else if (word == "$var") {
                std::string type, width, id, name;
                in >> type >> width >> id >> name;
                name_of[id] = name;
                type_of[name] = type;
            }
        }
        in >> word;
        EXPECT_EQ(word, "$end");
        bool first = true;
        while (in >> word) {
            if (word == "$dumpvars" || word == "$end") {
                continue;
            }
            if (word[0] == '#') {
                const std::uint64_t t = std::stoull(word.substr(1));
                EXPECT_TRUE(first || t > end) << "time goes back at " << word;
                end = t;
                first = false;
            } else if (word[0] == 'b' || word[0] == 'r') {
                std::string id;
                in >> id;
                add(id, word.substr(1));
            } else {
                add(word.substr(1), word.substr(0, 1));
            }
        }
    }

    void add(const std::string &id, const std::string &value)
    {
        ASSERT_EQ(name_of.count(id), 1u) << "unknown id " << id;
        changes[name_of[id]].push_back({end, value});
    }

    // The value at time t.
    std::string at(const std::string &name, std::uint64_t t) const
    {
        const auto &list = changes.at(name);
        auto it = std::upper_bound(list.begin(), list.end(), t,
                                   [](std::uint64_t v, const Change &c) { return v < c.time; });
        return it == list.begin() ? "?" : std::prev(it)->value;
    }
    std::vector<std::uint64_t> edges(const std::string &name, const std::string &to,
                                     std::uint64_t from, std::uint64_t until) const
    {
        std::vector<std::uint64_t> out;
        for (const Change &c : changes.at(name)) {
            if (c.value == to && c.time >= from && c.time < until) {
                out.push_back(c.time);
            }
        }
        return out;
    }
};

// 8N1 from a line's changes, sampled in the middle of each bit.
std::string decode_uart(const Vcd &vcd, const std::string &line)
{
    std::string bytes;
    const auto &list = vcd.changes.at(line);
    std::uint64_t busy_until = 0;
    std::string before = "?";  // the value at power-on is no edge
    for (const Change &c : list) {
        const bool falls = before == "1" && c.value == "0";
        before = c.value;
        if (!falls || c.time < busy_until) {
            continue;
        }
        const double start = static_cast<double>(c.time);
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const auto t = static_cast<std::uint64_t>(start + (1.5 + bit) * kBitNs);
            byte |= (vcd.at(line, t) == "1" ? 1u : 0u) << bit;
        }
        EXPECT_EQ(vcd.at(line, static_cast<std::uint64_t>(start + 9.5 * kBitNs)), "1")
            << "framing error at " << c.time;
        bytes.push_back(static_cast<char>(byte));
        busy_until = static_cast<std::uint64_t>(start + 9.5 * kBitNs);
    }
    return bytes;
}

class Trace : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Each test may run in a process of its own, at the same time as the others.
        const auto folder = std::filesystem::path(::testing::TempDir()) /
                            ("fgsim_trace_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const std::string scenario = test::write_file(
            folder / "s.yaml",
            "name: traced\nversion: 1\nsteps:\n"
            "  - wait-display: { row: 0, text: \"order:\" }\n"
            "  - write-serial: \"ping\\r\"\n"
            "  - dial: 440\n"
            "  - press\n"
            "  - wait-serial: { text: \"complete\\r\\n\", timeout: 20s }\n"
            "  - delay: 20ms\n");
        for (bool fast : {true, false}) {
            const std::string vcd = (folder / (fast ? "all.vcd" : "slow.vcd")).string();
            const std::string json = (folder / "s.json").string();
            std::vector<std::string> args = {"--script", scenario, "--vcd", vcd, "--json", json};
            if (!fast) {
                args.push_back("--vcd-no-fast");
            }
            const test::FgsimResult r = test::fgsim(args);
            ASSERT_EQ(r.code, 0) << r.err;
            (fast ? full_ : slow_) = test::read_file(vcd);
            summary_ = nlohmann::json::parse(test::read_file(json));
        }
        std::filesystem::remove_all(folder);
    }
    static std::string full_, slow_;
    static nlohmann::json summary_;
};
std::string Trace::full_, Trace::slow_;
nlohmann::json Trace::summary_;

TEST_F(Trace, HasTheHeaderAndEndOfAWellFormedFile)
{
    const Vcd vcd(full_);
    EXPECT_EQ(vcd.timescale, "1ns");
    for (const char *pin : {"RA0_U1TX", "RB2_U1RX", "RB0_RANGE0", "RB1_RANGE1", "RB14_RANGE2",
                            "RB15_RANGE3", "RB3_ENCODER_A", "RB4_ENCODER_B", "RB5_SWITCH",
                            "RB7_PWM", "RB8_SCL1", "RB9_SDA1", "RB13_GENERATOR", "RA4"}) {
        EXPECT_EQ(vcd.type_of.at(pin), "wire") << pin;
    }
    EXPECT_EQ(vcd.type_of.at("vc"), "integer");
    EXPECT_EQ(vcd.type_of.at("measured_hz"), "real");
    EXPECT_EQ(vcd.type_of.at("range"), "integer");
    EXPECT_EQ(full_.back(), '\n');
    const auto end_ns = static_cast<std::uint64_t>(summary_["end_time"].get<double>() * 1e9 + 0.5);
    EXPECT_EQ(vcd.end, end_ns);
}

TEST_F(Trace, ConsoleLinesDecodeToWhatTheTerminalReceivedAndTyped)
{
    const Vcd vcd(full_);
    EXPECT_EQ(decode_uart(vcd, "RA0_U1TX"), summary_["console_text"].get<std::string>());
    EXPECT_EQ(decode_uart(vcd, "RB2_U1RX"), "ping\r");
}

TEST_F(Trace, ValuesFollowTheTuningRun)
{
    const Vcd vcd(full_);
    const auto &run = summary_["runs"].at(0);
    auto ns = [](const nlohmann::json &seconds) {
        return static_cast<std::uint64_t>(seconds.get<double>() * 1e9 + 0.5);
    };
    std::vector<std::uint64_t> logged;
    double measured_before = 0;
    for (const auto &it : run["iterations"]) {
        const std::uint64_t t = ns(it["time"]);
        // The line ends after the next vc has been written; the measured one was written
        // before the 100 ms of settling that came before the measurement.
        const std::uint64_t vc = std::stoull(vcd.at("vc", t - 100'000'000), nullptr, 2);
        EXPECT_EQ(vc, it["vc"].get<std::uint64_t>());
        if (logged.empty() || logged.back() != vc) {
            logged.push_back(vc);
        }
        // The measured value changes when the line ends, not before.
        EXPECT_DOUBLE_EQ(std::stod(vcd.at("measured_hz", t - 1)), measured_before);
        measured_before = it["measured_hz"].get<double>();
        EXPECT_DOUBLE_EQ(std::stod(vcd.at("measured_hz", t)), measured_before);
    }
    std::vector<std::uint64_t> written;
    for (const Change &c : vcd.changes.at("vc")) {
        if (c.time >= ns(run["start_time"])) {
            written.push_back(std::stoull(c.value, nullptr, 2));
        }
    }
    EXPECT_EQ(written, logged);
    EXPECT_EQ(vcd.at("range", ns(run["start_time"]) - 1), "0");  // bring-up selects range 0
    EXPECT_EQ(vcd.at("range", vcd.end), "1");
    EXPECT_EQ(vcd.at("RB1_RANGE1", vcd.end), "0");
    EXPECT_EQ(vcd.at("RA4", vcd.end), "0");
}

TEST_F(Trace, FastSignalsCarryTheDutyAndTheFrequency)
{
    const Vcd vcd(full_);
    const auto &run = summary_["runs"].at(0);
    const std::uint64_t end = vcd.end;
    // PWM: 5 kHz, high for vc counts of 25 ns.
    const auto rises = vcd.edges("RB7_PWM", "1", end - 1'000'000, end);
    const auto falls = vcd.edges("RB7_PWM", "0", rises.front(), end);
    ASSERT_GE(rises.size(), 4u);
    EXPECT_EQ(rises[1] - rises[0], 200'000u);
    EXPECT_EQ(falls[0] - rises[0], run["final_vc"].get<std::uint64_t>() * kNsPerCycle);
    // Every period from bring-up on is high for the vc that was in OC1RS before it began.
    const auto all_rises = vcd.edges("RB7_PWM", "1", 0, end);
    const auto all_falls = vcd.edges("RB7_PWM", "0", 0, end);
    ASSERT_GT(all_rises.size(), 1000u);
    std::size_t f = 0;
    for (std::size_t k = 0; k + 1 < all_rises.size(); ++k) {
        while (f < all_falls.size() && all_falls[f] <= all_rises[k]) {
            ++f;
        }
        ASSERT_LT(f, all_falls.size());
        const std::uint64_t vc = std::stoull(vcd.at("vc", all_rises[k] - 1), nullptr, 2);
        EXPECT_EQ(all_falls[f] - all_rises[k], vc * kNsPerCycle) << "period at " << all_rises[k];
        EXPECT_EQ(all_rises[k + 1] - all_rises[k], 200'000u);
    }
    // Generator: about final_hz rising edges a second.
    const std::uint64_t window = 100'000'000;  // the last 100 ms
    const auto gen = vcd.edges("RB13_GENERATOR", "1", end - window, end);
    EXPECT_NEAR(static_cast<double>(gen.size()), run["final_hz"].get<double>() / 10, 1.0);
}

TEST_F(Trace, WithoutFastSignalsIsTheSameRunWithoutThem)
{
    const Vcd all(full_), slow(slow_);
    EXPECT_EQ(slow.type_of.count("RB7_PWM"), 0u);
    EXPECT_EQ(slow.type_of.count("RB13_GENERATOR"), 0u);
    EXPECT_LT(slow_.size(), full_.size());
    for (const char *name : {"RA0_U1TX", "RB8_SCL1", "RB3_ENCODER_A", "vc", "measured_hz"}) {
        const auto &a = all.changes.at(name), &b = slow.changes.at(name);
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].time, b[i].time) << name;
            EXPECT_EQ(a[i].value, b[i].value) << name;
        }
    }
}

// Edges laid out ahead and dropped again at each change of a waveform: the trace holds exactly
// the edges that the pins had, through every retune and every step of the generator's filter.
TEST(TraceEdges, AreThePinsOwnEdges)
{
    fgsim::Bench bench(sim::generator_preset("drifted"), sim::seconds(30), nullptr);
    std::ostringstream out;
    fgsim::VcdTrace trace(bench, out, true);
    bench.power_on();
    trace.start();
    const sim::Ports &ports = bench.instrument.chip.ports;
    const std::uint64_t pwm0 = ports.rising_edges(sim::Pin::RB7, 0);
    const std::uint64_t gen0 = ports.rising_edges(sim::Pin::RB13, 0);
    ASSERT_EQ(fgsim::run_orders(bench, {2000}).status, fgsim::Status::Passed);
    trace.finish();
    const sim::Cycles end = bench.now();

    const Vcd vcd(out.str());
    ASSERT_EQ(vcd.end, end * kNsPerCycle);
    EXPECT_EQ(vcd.edges("RB7_PWM", "1", 1, vcd.end + 1).size(),
              ports.rising_edges(sim::Pin::RB7, end) - pwm0);
    EXPECT_EQ(vcd.edges("RB13_GENERATOR", "1", 1, vcd.end + 1).size(),
              ports.rising_edges(sim::Pin::RB13, end) - gen0);
    EXPECT_GT(bench.log().runs().at(0).iterations.size(), 2u);
}

} // namespace
