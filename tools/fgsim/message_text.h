// Texts quoted in messages and transcripts: control and non-ASCII bytes escaped, so that what a
// file holds cannot upset the terminal or a JSON writer, and cut when a message echoes a value
// that may be as long as the file it came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fgsim {

// How much of a value a message echoes, and a line of the transcript.
inline constexpr std::size_t kEchoLimit = 60;
inline constexpr std::size_t kNoteLimit = 200;

// "text" with \r, \n, \", \\ and \xNN escapes; at most `limit` bytes of `text`, followed by
// "... (N bytes)" when it was cut.
std::string quoted(std::string_view text, std::size_t limit = std::string_view::npos);
// The same for a string, which std::quoted would otherwise take by argument-dependent lookup.
inline std::string quoted(const std::string &text, std::size_t limit = std::string_view::npos)
{
    return quoted(std::string_view(text), limit);
}

// A file name as a message shows it: as it is when it could be a path and is plain text, else
// quoted, escaped and cut.
std::string shown_path(const std::string &path);

} // namespace fgsim
