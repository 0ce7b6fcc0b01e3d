/*
 * Numbers the runs of a sweep and carries its definition to JSON and back. An index is a number in
 * mixed radix, with the generator as the slowest digit, then the seed, then the order; run_key
 * takes it apart and run_index puts it together, so the two must change together. Shards are cut
 * from the same index. Reading a definition back checks the ascending orders that the lookups rely
 * on, and reports bad input as InputError.
 */
#include "definition.h"

#include <algorithm>
#include <fstream>
#include <functional>

#include "order_list.h"
#include "scenario.h"

namespace fgsim::sweep {

namespace {

using nlohmann::json;

// An empty seed list still counts as one seed, the generator's own, so that the products below do
// not become zero.
std::size_t seeds_per_generator(const Definition &d)
{
    return d.seeds.empty() ? 1 : d.seeds.size();
}

// Orders as single numbers and runs of consecutive ones, so that every order of the dial is
// one short entry, "10..100000", rather than 99 991 numbers.
json order_runs(const std::vector<int> &orders)
{
    json runs = json::array();
    for (std::size_t i = 0; i < orders.size();) {
        std::size_t j = i;
        // j moves to the last order of the run that starts at i: 10, 50, 51, 52 gives 10 and
        // "50..52".
        while (j + 1 < orders.size() && orders[j + 1] == orders[j] + 1) {
            ++j;
        }
        if (j == i) {
            runs.push_back(orders[i]);
        } else {
            runs.push_back(std::to_string(orders[i]) + ".." + std::to_string(orders[j]));
        }
        i = j + 1;
    }
    return runs;
}

// The reverse of order_runs. Text that std::stoi cannot read throws a std::logic_error, which
// definition_from_json turns into an InputError.
std::vector<int> orders_from_runs(const json &runs)
{
    std::vector<int> orders;
    for (const json &r : runs) {
        if (r.is_number_integer()) {
            orders.push_back(r.get<int>());
            continue;
        }
        const std::string text = r.get<std::string>();
        const auto dots = text.find("..");
        if (dots == std::string::npos) {
            throw InputError("an order run without \"..\"");
        }
        const int low = std::stoi(text.substr(0, dots)), high = std::stoi(text.substr(dots + 2));
        // The second bound stops a huge upper end in the file from filling memory; a run whose low
        // end is above its high end adds nothing.
        for (int o = low; o <= high && o <= kHighestOrder; ++o) {
            orders.push_back(o);
        }
    }
    return orders;
}

GeneratorChoice generator_from_json(const json &j, const std::string &origin)
{
    GeneratorChoice g;
    g.name = j.at("name").get<std::string>();
    g.file = j.at("file");
    try {
        if (g.file.is_null()) {
            g.params = sim::generator_preset(g.name);
        } else {
            // The file's object is applied on top of the nominal preset, not on an empty set of
            // parameters.
            g.params = sim::generator_preset("nominal");
            sim::apply_generator_json(g.params, g.file, origin + ": generator " + g.name);
        }
    } catch (const sim::GeneratorParamsError &e) {
        throw InputError(e.what());
    }
    return g;
}

} // namespace

std::size_t run_count(const Definition &d)
{
    return d.generators.size() * seeds_per_generator(d) * d.orders.size();
}

// The index must be below run_count. With 2 generators, 3 seeds and 4 orders, index 17 has
// per_seed 4 and per_generator 12, which gives generator 1, seed 5 / 4 = 1 and order 17 % 4 = 1,
// all counted from 0.
RunKey run_key(const Definition &d, std::size_t index)
{
    const std::size_t per_seed = d.orders.size();
    const std::size_t per_generator = per_seed * seeds_per_generator(d);
    const auto g = static_cast<int>(index / per_generator);
    const std::size_t s = index % per_generator / per_seed;
    const std::uint64_t seed = d.seeds.empty() ? d.generators[g].params.seed : d.seeds[s];
    return {g, seed, d.orders[index % per_seed]};
}

std::optional<std::size_t> run_index(const Definition &d, const std::string &generator,
                                     std::uint64_t seed, int order)
{
    const auto g = std::find_if(d.generators.begin(), d.generators.end(),
                                [&](const GeneratorChoice &c) { return c.name == generator; });
    // The binary search needs ascending orders; it gives the first order not below the one wanted,
    // hence the test for equality after it.
    const auto o = std::lower_bound(d.orders.begin(), d.orders.end(), order);
    if (g == d.generators.end() || o == d.orders.end() || *o != order) {
        return std::nullopt;
    }
    std::size_t s = 0;
    // Without a seed list the only seed a generator runs with is its own, so another one is not in
    // the sweep.
    if (d.seeds.empty()) {
        if (seed != g->params.seed) {
            return std::nullopt;
        }
    } else {
        const auto found = std::lower_bound(d.seeds.begin(), d.seeds.end(), seed);
        if (found == d.seeds.end() || *found != seed) {
            return std::nullopt;
        }
        s = static_cast<std::size_t>(found - d.seeds.begin());
    }
    const auto gi = static_cast<std::size_t>(g - d.generators.begin());
    // The example of run_key backwards: (1 * 3 + 1) * 4 + 1 = 17.
    return (gi * seeds_per_generator(d) + s) * d.orders.size() +
           static_cast<std::size_t>(o - d.orders.begin());
}

// k counts from 1 and the index from 0: shard 2 of 3 has the runs 1, 4, 7 and so on.
bool in_shard(const Shard &shard, std::size_t index)
{
    return index % static_cast<std::size_t>(shard.n) == static_cast<std::size_t>(shard.k - 1);
}

std::vector<std::size_t> shard_runs(const Definition &d)
{
    std::vector<std::size_t> runs;
    // Steps through the same indices that in_shard accepts; a shard whose first index is past the
    // last run gets an empty list.
    for (std::size_t i = d.shard.k - 1; i < run_count(d); i += d.shard.n) {
        runs.push_back(i);
    }
    return runs;
}

GeneratorChoice choose_generator(const std::string &name_or_file)
{
    GeneratorChoice g;
    g.name = name_or_file;
    try {
        g.params = resolve_generator(name_or_file, "");
    } catch (const sim::GeneratorParamsError &e) {
        throw InputError("--generator: " + std::string(e.what()));
    }
    try {
        // Called only to learn whether the name is a preset; the result is dropped. For a preset
        // g.file stays null, which is how generator_from_json tells the two apart.
        sim::generator_preset(name_or_file);
    } catch (const sim::GeneratorParamsError &) {
        // Not a preset, so a file that read well just now. Its object is kept, so that
        // resuming or merging later runs the generator it was, whatever becomes of the file.
        std::ifstream file(name_or_file);
        // With exceptions turned off, a failed parse returns a discarded value, tested next.
        g.file = json::parse(file, nullptr, false);
        if (g.file.is_discarded()) {
            throw InputError("--generator: " + name_or_file + ": cannot be read again");
        }
    }
    return g;
}

json definition_json(const Definition &d)
{
    json generators = json::array();
    for (const GeneratorChoice &g : d.generators) {
        generators.push_back({{"name", g.name}, {"file", g.file}});
    }
    json j = {
        {"sweep", 1},
        {"orders", order_runs(d.orders)},
        {"generators", generators},
        {"seeds", d.seeds.empty() ? json(nullptr) : json(d.seeds)},
        {"direct", d.direct},
        {"max_time", d.max_time},
        {"timing", d.timing},
    };
    // Only the path and the digest of the image are written. The shard is left out when the sweep
    // is whole, and reading then leaves the default, 1 of 1.
    if (d.image) {
        j["image"] = {{"hex", d.image->path}, {"sha256", d.image->sha256}};
    }
    if (d.shard.n > 1) {
        j["shard"] = {d.shard.k, d.shard.n};
    }
    return j;
}

Definition definition_from_json(const json &j, const std::string &origin)
{
    try {
        // The type is tested first because value() throws on anything but an object.
        if (!j.is_object() || j.value("sweep", 0) != 1) {
            throw InputError(origin + ": not the definition of a sweep");
        }
        Definition d;
        d.orders = orders_from_runs(j.at("orders"));
        for (const json &g : j.at("generators")) {
            d.generators.push_back(generator_from_json(g, origin));
        }
        if (!j.at("seeds").is_null()) {
            d.seeds = j.at("seeds").get<std::vector<std::uint64_t>>();
        }
        d.direct = j.at("direct").get<bool>();
        d.max_time = j.at("max_time").get<double>();
        d.timing = j.at("timing").get<bool>();
        if (j.contains("image")) {
            // Only the path and digest come back from the file; the other two members start empty.
            d.image = ImageChoice{j["image"].at("hex").get<std::string>(),
                                  j["image"].at("sha256").get<std::string>(), nullptr, std::nullopt};
        }
        if (j.contains("shard")) {
            d.shard = {j["shard"].at(0).get<int>(), j["shard"].at(1).get<int>()};
        }
        // The test for empty orders must come before front(). adjacent_find with greater_equal
        // finds a neighbour that is equal or lower, so 10, 20, 20 is refused as well as 20, 10.
        // Only once the orders are known to ascend does front() stand for the lowest.
        if (d.orders.empty() || d.orders.front() < kLowestOrder || d.generators.empty() || d.shard.n < 1 || d.shard.k < 1 ||
            d.shard.k > d.shard.n || std::adjacent_find(d.orders.begin(), d.orders.end(), std::greater_equal<>()) != d.orders.end()) {
            throw InputError(origin + ": not the definition of a sweep");
        }
        return d;
    } catch (const json::exception &e) {
        // The InputErrors thrown above pass both handlers, being runtime_errors and not json
        // exceptions.
        throw InputError(origin + ": not the definition of a sweep (" + e.what() + ")");
    } catch (const std::logic_error &e) {
        throw InputError(origin + ": not the definition of a sweep (an order run)");
    }
}

// Compares the written forms, so a generator from a file counts by its name and its object, and an
// image by its path and its digest. Shard 1 of 3 and shard 2 of 3 of one sweep are equal here.
bool same_sweep(const Definition &a, const Definition &b)
{
    json ja = definition_json(a), jb = definition_json(b);
    ja.erase("shard");
    jb.erase("shard");
    return ja == jb;
}

} // namespace fgsim::sweep
