#include "plots.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fgsim::sweep {

namespace {

// How a run ended, as the plots tell them apart.
struct EndStyle {
    const char *title;
    const char *colour;
};
constexpr EndStyle kEndStyles[] = {
    {"exact", "#1a9850"},
    {"exit test", "#4575b4"},
    {"bound", "#f46d43"},
    {"timed out or crashed", "#d73027"},
};
constexpr int kEndStyleCount = static_cast<int>(std::size(kEndStyles));

int end_style(End end)
{
    switch (end) {
    case End::Exact: return 0;
    case End::ExitTest: return 1;
    case End::Bound: return 2;
    default: return 3;
    }
}

struct Plot {
    const char *file;
    const char *title;
    const char *y_label;
    int column;  // of plots.dat
    const char *y_range;
    const char *y_format;
};
constexpr Plot kPlots[] = {
    {"iterations.png", "Iterations of the tuning loop", "iterations", 2, "[0:42]", "%g"},
    {"error.png", "Final error", "final - order (ppm)", 3, "[*:*]", "%.0f"},
    {"lock_time.png", "Time from the press to \"complete\"", "lock time (s, virtual)", 4, "[0:*]",
     "%g"},
};

constexpr int kWidth = 1000;
constexpr int kPanelHeight = 280;
constexpr int kTitleHeight = 40;

// Letters, digits and a few signs: a title can neither end the string nor start a command.
std::string safe_title(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr(" ._-+/:=()", c) != nullptr;
        out += plain ? c : '?';
    }
    return out;
}

std::string value_or_nan(const std::optional<double> &v)
{
    if (!v) {
        return "NaN";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", *v);
    return text;
}

// Blocks of plots.dat, two blank lines apart, as gnuplot's `index` counts them: one per
// generator and way of ending that has runs, with the columns order, iterations, error in
// ppm and lock time. `blocks[g][style]` is the block's index, or -1.
using Blocks = std::vector<std::vector<int>>;

Blocks write_data(std::ostream &out, const Definition &d, const std::vector<Row> &rows)
{
    Blocks blocks(d.generators.size(), std::vector<int>(kEndStyleCount, -1));
    int next = 0;
    for (std::size_t g = 0; g < d.generators.size(); ++g) {
        for (int style = 0; style < kEndStyleCount; ++style) {
            std::ostringstream block;
            for (const Row &r : rows) {
                if (r.generator == d.generators[g].name && end_style(r.end) == style) {
                    block << r.order_hz << ' ' << r.iterations << ' ' << value_or_nan(r.error_ppm())
                          << ' ' << value_or_nan(r.lock_s) << '\n';
                }
            }
            if (!block.str().empty()) {
                out << "# " << safe_title(d.generators[g].name) << ": "
                    << kEndStyles[style].title << "\n" << block.str() << "\n\n";
                blocks[g][style] = next++;
            }
        }
    }
    return blocks;
}

void write_script(std::ostream &out, const Definition &d, const Blocks &blocks)
{
    const int panels = static_cast<int>(d.generators.size());
    out << "# Draws the sweep's pictures from plots.dat: gnuplot plots.gp\n"
        << "set terminal pngcairo size " << kWidth << "," << kTitleHeight + panels * kPanelHeight
        << " font 'sans,9' noenhanced\n"
        << "set logscale x\nset xrange [8:125000]\nset format x '%g'\n"
        << "set xlabel 'order (Hz)'\nset grid\nset key outside right top\n"
        // Fixed margins keep the panels' axes in line, whatever their keys and labels.
        << "set lmargin 13\nset rmargin 24\n";
    for (const Plot &p : kPlots) {
        out << "\nset output '" << p.file << "'\n"
            << "set ylabel '" << p.y_label << "'\n"
            << "set yrange " << p.y_range << "\nset format y '" << p.y_format << "'\n"
            << "set multiplot layout " << panels << ",1 title '" << p.title << "'\n";
        for (int g = 0; g < panels; ++g) {
            out << "set title '" << safe_title(d.generators[g].name) << "'\n";
            std::string plot;
            for (int style = 0; style < kEndStyleCount; ++style) {
                if (blocks[g][style] >= 0) {
                    plot += std::string(plot.empty() ? "plot " : ", \\\n     ") +
                            "'plots.dat' index " + std::to_string(blocks[g][style]) +
                            " using 1:" + std::to_string(p.column) +
                            " with points pt 7 ps 0.5 lc rgb '" + kEndStyles[style].colour +
                            "' title '" + kEndStyles[style].title + "'";
                }
            }
            out << (plot.empty() ? "plot NaN notitle" : plot) << "\n";
        }
        out << "unset multiplot\n";
    }
}

// Runs gnuplot on the script in `folder`; what it said on standard error when it failed.
std::string run_gnuplot(const std::string &folder)
{
    int said[2];
    if (pipe(said) != 0) {
        return std::string("cannot make a pipe: ") + std::strerror(errno);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return std::string("cannot start gnuplot: ") + std::strerror(errno);
    }
    if (pid == 0) {
        close(said[0]);
        dup2(said[1], STDERR_FILENO);
        dup2(said[1], STDOUT_FILENO);
        if (chdir(folder.c_str()) == 0) {
            execlp("gnuplot", "gnuplot", "plots.gp", static_cast<char *>(nullptr));
        }
        _exit(127);
    }
    close(said[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(said[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    close(said[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return "gnuplot did not start (Debian's gnuplot-nox installs it)";
    }
    return "gnuplot failed: " + text;
}

} // namespace

const std::vector<std::string> &plot_files()
{
    static const std::vector<std::string> files = [] {
        std::vector<std::string> f;
        for (const Plot &p : kPlots) {
            f.push_back(p.file);
        }
        return f;
    }();
    return files;
}

std::string draw_plots(const std::string &folder, const Definition &d, const std::vector<Row> &rows)
{
    std::ofstream data(folder + "/plots.dat", std::ios::binary | std::ios::trunc);
    const Blocks blocks = write_data(data, d, rows);
    std::ofstream script(folder + "/plots.gp", std::ios::binary | std::ios::trunc);
    write_script(script, d, blocks);
    data.close();
    script.close();
    if (!data || !script) {
        return "cannot write plots.dat and plots.gp";
    }
    return run_gnuplot(folder);
}

} // namespace fgsim::sweep
