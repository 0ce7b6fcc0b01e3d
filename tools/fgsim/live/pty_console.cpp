#include "pty_console.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fgsim {

namespace {

constexpr std::size_t kReadChunk = 256;

std::string reason(const std::string &what) { return what + ": " + std::strerror(errno); }

// The link's target, "" when `path` is not a symbolic link.
std::string link_target(const std::string &path)
{
    std::vector<char> target(4096);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    return n < 0 ? "" : std::string(target.data(), static_cast<std::size_t>(n));
}

} // namespace

PtyConsole::PtyConsole(Bench &bench, const std::string &link)
    : bench_(bench), self_(std::make_shared<PtyConsole *>(this))
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        const std::string why = reason("cannot open a pseudo-terminal");
        if (master_ >= 0) {
            close(master_);
        }
        throw PtyError(why);
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        const std::string why = reason("cannot name the pseudo-terminal");
        close(master_);
        throw PtyError(why);
    }
    path_ = name;

    // Opened and closed once here, made raw on the way: from then on the pseudo-terminal says
    // when nobody has it open (a hang-up), which it does not before its first opening.
    const int terminal = open(name, O_RDWR | O_NOCTTY);
    termios mode{};
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0) {
        const std::string why = reason(path_);
        if (terminal >= 0) {
            close(terminal);
        }
        close(master_);
        throw PtyError(why);
    }
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
    close(terminal);

    if (!link.empty()) {
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            close(master_);
            throw PtyError(link + ": exists and is not a symbolic link; not replaced");
        }
        unlink(link.c_str());
        if (symlink(path_.c_str(), link.c_str()) != 0) {
            const std::string why = reason(link);
            close(master_);
            throw PtyError(why);
        }
        link_ = link;
    }

    // The bench may outlive the console.
    std::shared_ptr<PtyConsole *> self = self_;
    bench.on_tick([self] {
        if (*self != nullptr) {
            (*self)->exchange();
        }
    });
}

PtyConsole::~PtyConsole()
{
    *self_ = nullptr;
    if (!link_.empty() && link_target(link_) == path_) {
        unlink(link_.c_str());
    }
    close(master_);
}

void PtyConsole::exchange()
{
    look_for_program();
    pass_output();
    pass_input();
}

void PtyConsole::look_for_program()
{
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, 0);
    const bool connected = (p.revents & POLLHUP) == 0;
    if (connected_ && !connected) {
        // What the program left unread would greet the next one: gone with the hang-up.
        tcflush(master_, TCIOFLUSH);
    }
    connected_ = connected;
}

void PtyConsole::pass_output()
{
    const auto &bytes = bench_.instrument.terminal.received();
    if (sent_ > bytes.size()) {
        sent_ = bytes.size();  // the terminal's record was cleared
    }
    if (sent_ == bytes.size()) {
        return;
    }
    std::string out;
    for (std::size_t i = sent_; i < bytes.size(); ++i) {
        out.push_back(static_cast<char>(bytes[i].value));
    }
    sent_ = bytes.size();
    const ssize_t n = connected_ ? write(master_, out.data(), out.size()) : 0;
    dropped_ += out.size() - static_cast<std::size_t>(n < 0 ? 0 : n);
}

void PtyConsole::pass_input()
{
    if (!connected_) {
        return;
    }
    char in[kReadChunk];
    const ssize_t n = read(master_, in, sizeof in);
    if (n > 0) {
        bench_.instrument.terminal.type(std::string_view(in, static_cast<std::size_t>(n)));
    }
}

} // namespace fgsim
