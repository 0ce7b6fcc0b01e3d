// The fgsim program: reads its command line, runs the instrument and writes what was asked
// for. Returns the exit code (see Status); usable in-process, one run after the other.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fgsim {

int run_fgsim(int argc, const char *const *argv, std::ostream &out, std::ostream &err);
// The same with the arguments after the program's name.
int run_fgsim(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace fgsim
