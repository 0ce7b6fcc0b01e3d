/*
 * Reads a whole file into memory, or returns nothing and puts the reason in `problem`, which is
 * left untouched on success. The name is checked first, then the file is opened and read up to a
 * size limit, and the text is refused if it holds a NUL byte.
 */
#include "text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Closes the descriptor on every way out of the function.
struct FileDescriptor {
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

} // namespace

std::optional<std::string> read_text_file(const std::string &path, std::string &problem)
{
    if (path.empty()) {
        problem = "an empty file name";
        return std::nullopt;
    }
    // open takes a C string and would stop at the NUL, opening a file of a shorter name.
    if (path.find('\0') != std::string::npos) {
        problem = "a file name with a NUL byte in it";
        return std::nullopt;
    }
    const FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        problem = std::string("cannot be opened: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // Opening a folder read-only succeeds, so it has to be told apart here.
    if (fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        problem = "is a folder, not a file";
        return std::nullopt;
    }
    // Read up to one byte past the limit: pipes and devices have no size to ask for.
    std::string text;
    char buffer[1 << 16];
    while (text.size() <= kLargestTextFile) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came: try again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.size() > kLargestTextFile) {
        problem = "is larger than " + std::to_string(kLargestTextFile >> 20) +
                  " MiB: not a file written for this program";
        return std::nullopt;
    }
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n');
        problem = "holds a NUL byte on line " + std::to_string(line) + ": not a text file";
        return std::nullopt;
    }
    return text;
}

} // namespace sim
