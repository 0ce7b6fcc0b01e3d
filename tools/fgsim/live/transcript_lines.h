// A transcript kept as lines as it is written, for a screen that shows the latest of them while
// the run goes on, and prints the whole of it when the screen is gone.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace fgsim {

class TranscriptLines : public std::streambuf {
public:
    // The lines ended so far, without their line feeds.
    const std::vector<std::string> &lines() const { return lines_; }
    // Everything written, line feeds and an unended last line included.
    std::string text() const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;

private:
    std::vector<std::string> lines_;
    std::string partial_;
};

} // namespace fgsim
