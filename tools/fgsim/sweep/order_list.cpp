#include "order_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>

#include "definition.h"

namespace fgsim::sweep {

namespace {

std::string dial_text()
{
    return std::to_string(kLowestOrder) + ".." + std::to_string(kHighestOrder);
}

bool whole_number(const std::string &text, int &value)
{
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

int order(const std::string &text, const std::string &where)
{
    int value = 0;
    if (!whole_number(text, value)) {
        throw InputError(where + ": \"" + text + "\" is not an order in hertz");
    }
    if (value < kLowestOrder || value > kHighestOrder) {
        throw InputError(where + ": " + text + " Hz is off the dial (" + dial_text() + ")");
    }
    return value;
}

// The points 10^(i/n), rounded to the hertz, from `low` to `high`.
void log_spaced(int low, int high, int per_decade, std::set<int> &out)
{
    const auto first = static_cast<long>(std::floor(std::log10(low) * per_decade)) - 1;
    for (long i = first;; ++i) {
        const long hz = std::lround(std::pow(10.0, static_cast<double>(i) / per_decade));
        if (hz > high) {
            break;
        }
        if (hz >= low) {
            out.insert(static_cast<int>(hz));
        }
    }
}

void add_item(const std::string &item, const OrderChoice &c, std::set<int> &out)
{
    const std::string where = "--orders " + item;
    const auto dots = item.find("..");
    if (dots == std::string::npos) {
        out.insert(order(item, "--orders"));
        return;
    }
    const int low = order(item.substr(0, dots), where);
    const int high = order(item.substr(dots + 2), where);
    if (low > high) {
        throw InputError(where + ": the range is empty (it runs from low to high)");
    }
    if (c.step > 0) {
        for (long hz = low; hz <= high; hz += c.step) {
            out.insert(static_cast<int>(hz));
        }
    } else if (c.per_decade > 0) {
        log_spaced(low, high, c.per_decade, out);
    } else {
        throw InputError(where + ": a range needs --step N or --per-decade N");
    }
}

void read_file(const std::string &path, std::set<int> &out)
{
    std::ifstream file(path);
    if (!file) {
        throw InputError("--orders-file: " + path + ": cannot be read");
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::replace(line.begin(), line.end(), ',', ' ');
        std::size_t at = 0;
        while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
            const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
            out.insert(order(line.substr(at, end - at), path + ":" + std::to_string(number)));
            at = end;
        }
    }
}

} // namespace

std::vector<int> choose_orders(const OrderChoice &c)
{
    std::set<int> orders;
    if (c.all) {
        for (int hz = kLowestOrder; hz <= kHighestOrder; ++hz) {
            orders.insert(hz);
        }
    } else if (!c.file.empty()) {
        read_file(c.file, orders);
    } else {
        std::size_t at = 0;
        while (at <= c.orders.size()) {
            const std::size_t comma = std::min(c.orders.find(',', at), c.orders.size());
            const std::string item = trimmed(c.orders.substr(at, comma - at));
            if (!item.empty()) {
                add_item(item, c, orders);
            }
            at = comma + 1;
        }
    }
    if (orders.empty()) {
        throw InputError(c.file.empty() ? "no orders to run: give --orders, --all or --orders-file"
                                        : "--orders-file: " + c.file + ": holds no orders");
    }
    return {orders.begin(), orders.end()};
}

} // namespace fgsim::sweep
