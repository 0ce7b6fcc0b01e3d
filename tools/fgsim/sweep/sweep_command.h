// `fgsim sweep`: many runs of the instrument, an order each, over orders, generators and
// seeds, in worker processes; and `fgsim sweep merge`, which joins the results of shards.
#pragma once

#include <memory>
#include <ostream>

#include <CLI/CLI.hpp>

namespace fgsim::sweep {

struct SweepOptions;

class SweepCommand {
public:
    // Adds the subcommand to fgsim's command line.
    explicit SweepCommand(CLI::App &app);
    ~SweepCommand();

    bool chosen() const;
    // Runs what the command line asked for; the exit code.
    int run(std::ostream &out, std::ostream &err);

private:
    CLI::App &app_;
    CLI::App *sweep_;
    CLI::App *merge_;
    std::unique_ptr<SweepOptions> o_;
};

} // namespace fgsim::sweep
