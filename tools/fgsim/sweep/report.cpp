#include "report.h"

#include <cstdio>

#include "plots.h"

namespace fgsim::sweep {

namespace {

std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string what_ran(const Definition &d)
{
    std::string generators;
    for (const GeneratorChoice &g : d.generators) {
        generators += (generators.empty() ? "" : ", ") + g.name;
    }
    const std::string build = d.image ? "the chip image " + d.image->path + " (SHA-256 " +
                                            d.image->sha256 + ") on the model of the chip's core"
                                      : "the firmware built for the PC";
    std::string seeds = "each generator's own seed";
    if (!d.seeds.empty()) {
        seeds = d.seeds.size() == 1 ? "seed " + std::to_string(d.seeds[0])
                                    : "seeds " + std::to_string(d.seeds.front()) + " to " +
                                          std::to_string(d.seeds.back());
    }
    return std::to_string(run_count(d)) + " runs: " + std::to_string(d.orders.size()) +
           " orders from " + std::to_string(d.orders.front()) + " to " +
           std::to_string(d.orders.back()) + " Hz; generators " + generators + "; " + seeds +
           "; " + build +
           "; each order " + (d.direct ? "set directly" : "dialled as a person does") +
           ", then a press; a run is stopped after " + seconds_text(d.max_time) +
           " of virtual time.";
}

std::string table_html(const std::vector<Group> &groups)
{
    const auto lines = summary_cells(groups);
    std::string heads = "<tr>";
    for (std::size_t i = 0; i < lines[0].size();) {
        const char *spanning = nullptr;
        for (const auto &[column, head] : kSpanningHeads) {
            spanning = column == i ? head : spanning;
        }
        heads += spanning ? std::string("<th colspan=\"3\">") + spanning + "</th>" : "<th></th>";
        i += spanning ? 3 : 1;
    }
    std::string html = "<table>\n" + heads + "</tr>\n";
    for (std::size_t l = 0; l < lines.size(); ++l) {
        html += "<tr>";
        for (std::size_t i = 0; i < lines[l].size(); ++i) {
            const char *cell = l == 0 ? "th" : i < 2 ? "td class=\"name\"" : "td";
            const char *end = l == 0 ? "th" : "td";
            html += std::string("<") + cell + ">" + escaped(lines[l][i]) + "</" + end + ">";
        }
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

} // namespace

std::string report_html(const Definition &d, const std::vector<Group> &groups, bool plots)
{
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Sweep of the tuning loop</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 2em; }\n"
        "table { border-collapse: collapse; font-variant-numeric: tabular-nums; }\n"
        "th, td { padding: 0.2em 0.6em; text-align: right; border-bottom: 1px solid #ddd; }\n"
        "td.name { text-align: left; }\n"
        "img { max-width: 100%; }\n"
        "</style>\n</head>\n<body>\n<h1>Sweep of the tuning loop</h1>\n<p>" +
        escaped(what_ran(d)) +
        "</p>\n<p>How the runs ended (in percent of the runs), the iterations and the virtual "
        "time from the press to \"complete\" of the runs that ended (median, 95th percentile, "
        "maximum), and the final reading's worst error against the order. Every run is a row "
        "of <a href=\"runs.csv\">runs.csv</a>; the figures are in "
        "<a href=\"summary.json\">summary.json</a>.</p>\n" +
        table_html(groups);
    if (plots) {
        for (const std::string &file : plot_files()) {
            html += "<p><img src=\"" + file + "\" alt=\"" + file + "\"></p>\n";
        }
    } else {
        html += "<p>The plots could not be drawn.</p>\n";
    }
    return html + "</body>\n</html>\n";
}

} // namespace fgsim::sweep
