// report.html: the sweep in one page that a browser opens from the results folder: what was
// run, the summary table and the plots.
#pragma once

#include <string>
#include <vector>

#include "definition.h"
#include "statistics.h"

namespace fgsim::sweep {

// `plots`: whether the pictures were drawn.
std::string report_html(const Definition &d, const std::vector<Group> &groups, bool plots);

} // namespace fgsim::sweep
