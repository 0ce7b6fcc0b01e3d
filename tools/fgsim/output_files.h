// The files a run writes (trace, summary, pictures): each path is checked before anything is
// opened, and each file is written whole or not at all: into a temporary file next to it,
// renamed into its place once it is complete. A run that ends early, by a signal or an error,
// leaves an earlier file of that name as it was. A device or a pipe (/dev/null) is written as
// it is.
#pragma once

#include <fstream>
#include <string>

#include "board/ssd1306.h"

namespace fgsim {

// "" when a file can be written at `path`; else what stands in the way ("is a folder", "cannot
// be written: the folder /x does not exist").
std::string output_path_problem(const std::string &path);

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // Removes the temporary file unless committed.
    ~OutputFile();

    // Makes the temporary file next to `path`; false with `problem` when it cannot.
    bool open(const std::string &path, std::string &problem);
    bool is_open() const { return stream_.is_open() || !temporary_.empty(); }
    std::ofstream &stream() { return stream_; }
    // Closes the file and renames it to its path; false with `problem` when writing or
    // renaming failed, and then nothing is left behind.
    bool commit(std::string &problem);
    // Writes a picture as the file's whole content as PNG, then commits.
    bool write_png(const sim::GreyImage &picture, std::string &problem);

private:
    void discard();

    std::string path_, temporary_;
    std::ofstream stream_;
};

// Removes every temporary file not yet committed; safe to call from a signal handler (a second
// Ctrl-C, a fault).
void remove_unfinished_outputs();

// The display's picture now, written whole as a PNG.
bool write_png_whole(const sim::Ssd1306 &display, const std::string &path, int scale,
                     std::string &problem);

} // namespace fgsim
