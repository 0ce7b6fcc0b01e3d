// The orders of a sweep, as the command line gives them: ranges and single orders
// ("10..1000,5000") stepped evenly or spaced evenly on a log scale, every order of the dial, or
// a file of orders. The list comes out ascending with each order once.
#pragma once

#include <string>
#include <vector>

namespace fgsim::sweep {

constexpr int kLowestOrder = 10;
constexpr int kHighestOrder = 100000;

struct OrderChoice {
    std::string orders;  // --orders: "A..B" ranges and single orders, separated by commas
    int step = 0;        // --step: every step-th hertz from the start of each range
    int per_decade = 0;  // --per-decade: the points 10^(i/n) that fall in each range
    bool all = false;    // --all: every order of the dial
    std::string file;    // --orders-file
};

// Throws InputError: an order off the dial, a range without a spacing, an empty list, a file
// that cannot be read (with its line).
std::vector<int> choose_orders(const OrderChoice &choice);

} // namespace fgsim::sweep
