// Other programs, as a test runs them through the shell: whether one is installed, what a
// command writes, a text quoted for a command line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test {

inline bool have_program(const char *name)
{
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// What a shell command writes on its standard output.
inline std::string shell_output(const std::string &command)
{
    std::string text;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    pclose(pipe);
    return text;
}

// Single quotes for the shell.
inline std::string quoted_for_shell(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace test
