#include "message_text.h"

#include <cstdio>

namespace fgsim {

std::string quoted(std::string_view text, std::size_t limit)
{
    const std::string_view shown = text.substr(0, limit);
    std::string out = "\"";
    for (unsigned char c : shown) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    if (shown.size() < text.size()) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::string shown_path(const std::string &path)
{
    constexpr std::size_t kLongestPath = 4096;
    const std::string q = quoted(path, path.size() > kLongestPath ? kEchoLimit : path.size());
    return q.size() == path.size() + 2 ? path : q;
}

} // namespace fgsim
