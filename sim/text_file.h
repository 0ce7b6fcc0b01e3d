// Reading a file that a person wrote (a scenario, a parameter file) whole, for a reader that
// must never fail in a way that hides the file: a folder, a file that is not text, one far too
// large to be meant, a name the system refuses, each is a sentence that names the problem.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sim {

// Nothing a person writes by hand for this program comes near this.
inline constexpr std::size_t kLargestTextFile = 16u << 20;

// The bytes of the file, or nothing and `problem` set ("is a folder, not a file", "cannot be
// opened: Permission denied", "holds a NUL byte on line 3: not a text file", ...).
std::optional<std::string> read_text_file(const std::string &path, std::string &problem);

} // namespace sim
