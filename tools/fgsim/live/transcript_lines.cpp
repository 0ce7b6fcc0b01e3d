#include "transcript_lines.h"

namespace fgsim {

std::string TranscriptLines::text() const
{
    std::string out;
    for (const std::string &line : lines_) {
        out += line;
        out += '\n';
    }
    return out + partial_;
}

TranscriptLines::int_type TranscriptLines::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
        lines_.push_back(std::move(partial_));
        partial_.clear();
    } else {
        partial_.push_back(ch);
    }
    return c;
}

std::streamsize TranscriptLines::xsputn(const char *s, std::streamsize n)
{
    for (std::streamsize i = 0; i < n; ++i) {
        overflow(traits_type::to_int_type(s[i]));
    }
    return n;
}

} // namespace fgsim
