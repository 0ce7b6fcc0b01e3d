// The sweep's pictures, drawn by gnuplot (Debian's gnuplot-nox) into the results folder:
// iterations, final error and lock time against the order on a log axis, a point a run
// coloured by how it ended, one panel a generator. The data go to plots.dat and the commands
// to plots.gp next to the pictures, so that anyone can change the script and draw them again.
// Nothing that came from the command line enters the script but the panel titles, and those
// only as letters, digits and a few harmless signs.
#pragma once

#include <string>
#include <vector>

#include "definition.h"
#include "row.h"

namespace fgsim::sweep {

// The pictures' file names, in the order they are drawn.
const std::vector<std::string> &plot_files();

// Writes plots.dat and plots.gp into `folder` and runs gnuplot there. Returns an empty
// string, or what went wrong.
std::string draw_plots(const std::string &folder, const Definition &d,
                       const std::vector<Row> &rows);

} // namespace fgsim::sweep
