// What a sweep is: the orders, the generators, the seeds, how each run dials, the limit of a
// run, and which share of the runs this process does. Every run has an index in one fixed
// order (by generator, then seed, then order), which places it in the results and in a shard.
// The definition is kept as sweep.json next to the results, so that a sweep can be resumed and
// shards can be checked against each other, parameter files included, and the chip image by
// its digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/generator_params.h"
#include "image_choice.h"
#include "row.h"

namespace fgsim::sweep {

// Input that cannot make a sweep; the message says what and where.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GeneratorChoice {
    std::string name;             // as given: a preset's name or a parameter file's path
    nlohmann::json file;          // the parameter file's object; null for a preset
    sim::GeneratorParams params;  // what the generator is
};

// Shard k of n takes every n-th run, starting with the k-th (1 <= k <= n).
struct Shard {
    int k = 1;
    int n = 1;
    bool operator==(const Shard &) const = default;
};

struct Definition {
    std::vector<int> orders;                  // ascending, each once
    std::vector<GeneratorChoice> generators;  // each name once
    std::vector<std::uint64_t> seeds;         // ascending; empty: each generator's own seed
    bool direct = false;                      // set the order instead of dialling it
    double max_time = 300;                    // limit of one run, virtual seconds
    bool timing = false;                      // runs.csv carries the wall time of each run
    std::optional<ImageChoice> image;         // the chip image on the core; none: the PC build
    Shard shard;
};

// The columns of the sweep's rows beyond those every sweep has.
inline Columns columns_of(const Definition &d) { return {d.image.has_value(), d.timing}; }

struct RunKey {
    int generator;  // index into Definition::generators
    std::uint64_t seed;
    int order;
};

// Runs of the whole sweep, every shard together.
std::size_t run_count(const Definition &d);
RunKey run_key(const Definition &d, std::size_t index);
// The index of a run, if the sweep has it.
std::optional<std::size_t> run_index(const Definition &d, const std::string &generator,
                                     std::uint64_t seed, int order);
bool in_shard(const Shard &shard, std::size_t index);
// The indices of this shard's runs, in order.
std::vector<std::size_t> shard_runs(const Definition &d);

// A preset name or a parameter file; throws InputError.
GeneratorChoice choose_generator(const std::string &name_or_file);

nlohmann::json definition_json(const Definition &d);
// Throws InputError, naming `origin`, for a file that is not a sweep's definition.
Definition definition_from_json(const nlohmann::json &j, const std::string &origin);
// The same sweep, whatever the shard.
bool same_sweep(const Definition &a, const Definition &b);

} // namespace fgsim::sweep
