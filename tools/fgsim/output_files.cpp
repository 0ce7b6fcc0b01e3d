#include "output_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "png_writer.h"

namespace fgsim {

namespace {

namespace fs = std::filesystem;

std::string folder_of(const std::string &path)
{
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// Created files get the usual permissions, as an open() with 0666 would give them.
mode_t file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The temporary files open now, as plain bytes that a signal handler may read: a slot is in use
// while its first byte is not 0.
constexpr int kMostOpen = 8;
char unfinished[kMostOpen][PATH_MAX];

void note_unfinished(const std::string &name)
{
    for (auto &slot : unfinished) {
        if (slot[0] == '\0' && !name.empty() && name.size() < sizeof slot) {
            // The first byte last: a handler never sees half a name.
            std::memcpy(slot + 1, name.c_str() + 1, name.size());
            static_cast<volatile char *>(slot)[0] = name[0];
            return;
        }
    }
}

void note_finished(const std::string &name)
{
    for (auto &slot : unfinished) {
        if (name == slot) {
            slot[0] = '\0';
        }
    }
}

} // namespace

void remove_unfinished_outputs()
{
    for (auto &slot : unfinished) {
        if (slot[0] != '\0') {
            unlink(slot);
            slot[0] = '\0';
        }
    }
}

std::string output_path_problem(const std::string &path)
{
    if (path.empty()) {
        return "is an empty file name";
    }
    if (path.find('\0') != std::string::npos) {
        return "is a file name with a NUL byte in it";
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return "is a folder, not a file";
        }
        if (access(path.c_str(), W_OK) != 0) {
            return system_error("cannot be written");
        }
        return "";
    }
    if (errno != ENOENT) {
        return system_error("cannot be written");
    }
    const std::string folder = folder_of(path);
    if (stat(folder.c_str(), &info) != 0) {
        return system_error("cannot be written: the folder " + folder);
    }
    if (!S_ISDIR(info.st_mode)) {
        return "cannot be written: " + folder + " is not a folder";
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return system_error("cannot be written: the folder " + folder);
    }
    return "";
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string &path, std::string &problem)
{
    discard();
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device or a pipe (/dev/null, a terminal): written to as it is, never replaced.
        path_ = path;
        stream_.open(path, std::ios::binary);
        if (!stream_) {
            problem = system_error("cannot be written");
            return false;
        }
        return true;
    }
    std::string name = folder_of(path) + "/.fgsim-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        problem = system_error("cannot be written");
        return false;
    }
    fchmod(fd, file_mode());
    close(fd);
    path_ = path;
    temporary_ = name;
    note_unfinished(temporary_);
    stream_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!stream_) {
        problem = "cannot be written";
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string &problem)
{
    if (stream_.is_open()) {
        stream_.close();
    }
    if (stream_.fail()) {
        problem = "could not be written whole (is the disk full?)";
        discard();
        return false;
    }
    if (temporary_.empty()) {
        return true;  // written in place
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        problem = system_error("could not be put in place");
        discard();
        return false;
    }
    note_finished(temporary_);
    temporary_.clear();
    return true;
}

void OutputFile::discard()
{
    if (stream_.is_open()) {
        stream_.close();
    }
    if (!temporary_.empty()) {
        note_finished(temporary_);
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool OutputFile::write_png(const sim::GreyImage &picture, std::string &problem)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!sim::encode_png(picture, bytes, &error)) {
        problem = "could not be written: " + error;
        discard();
        return false;
    }
    stream_.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    return commit(problem);
}

bool write_png_whole(const sim::Ssd1306 &display, const std::string &path, int scale,
                     std::string &problem)
{
    OutputFile file;
    return file.open(path, problem) && file.write_png(display.picture(scale), problem);
}

} // namespace fgsim
