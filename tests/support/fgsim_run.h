// Running the fgsim front end in-process, with scenario and output files in a folder of the
// test's own.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"
#include "test_files.h"

namespace test {

struct FgsimResult {
    int code;
    std::string out;
    std::string err;
};

inline FgsimResult fgsim(const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    const int code = fgsim::run_fgsim(args, out, err);
    return {code, out.str(), err.str()};
}

} // namespace test
