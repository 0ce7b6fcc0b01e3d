// What a program wrote to standard error, less what a sanitizer's runtime adds on its own.
// Under AddressSanitizer the runtime warns once that it does not fully support swapcontext,
// which the main line's fiber uses; that note is not the program's.
#pragma once

#include <sstream>
#include <string>

namespace test {

inline std::string own_stderr(const std::string &text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.find("WARNING: ASan doesn't fully support makecontext/swapcontext") == std::string::npos) {
            out += line + '\n';
        }
    }
    return out;
}

} // namespace test
