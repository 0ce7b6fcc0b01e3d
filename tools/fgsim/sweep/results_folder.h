// A sweep's results folder:
//   sweep.json    what the sweep is (definition.h), written before the first run
//   runs.csv      a row a run, appended as each run ends, so that an interrupted sweep keeps
//                 every finished run; rewritten in the sweep's own order at the end
//   summary.json  the figures per generator and range (statistics.h)
//   plots.dat, plots.gp, iterations.png, error.png, lock_time.png   (plots.h)
//   report.html   the table and the plots (report.h)
// Whole files are written to a temporary name and renamed, so none is ever left half written.
#pragma once

#include <cstddef>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "definition.h"
#include "statistics.h"

namespace fgsim::sweep {

// Rows by run index, as their CSV lines.
using RowLines = std::map<std::size_t, std::string>;

// Makes `folder` ready for a new sweep, replacing the results it held: sweep.json, and
// runs.csv with its header alone. Throws InputError when the folder cannot be written.
void start_folder(const std::string &folder, const Definition &d);

Definition read_definition(const std::string &folder);
// The rows that runs.csv holds, checked against the sweep. A last line without its line feed
// (the sweep was stopped while writing it) is left out. Throws InputError.
RowLines read_rows(const std::string &folder, const Definition &d);

// Writes runs.csv afresh: the header and the rows in order (which also drops a half-written
// last line before more rows are appended).
void rewrite_rows(const std::string &folder, const Definition &d, const RowLines &rows);

// Appends rows to runs.csv as they come.
class RowAppender {
public:
    explicit RowAppender(const std::string &folder);
    void append(const std::string &line);

private:
    std::ofstream file_;
};

struct Results {
    std::vector<Group> groups;
    bool written = true;  // every file was written (the plots aside)
};

// Writes runs.csv in order and everything computed from it, and the table to `out`; says on
// `err` what could not be written or drawn.
Results finish_folder(const std::string &folder, const Definition &d, const RowLines &rows,
                      std::ostream &out, std::ostream &err);

} // namespace fgsim::sweep
