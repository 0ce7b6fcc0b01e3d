// Apart from the rest: <term.h> defines a macro for every terminal capability's name.
#include "terminal_kind.h"

#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include <cstdlib>

namespace fgsim {

std::string screen_unusable()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return "needs a terminal on standard input and standard output";
    }
    int found = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &found) != OK || found != 1) {
        const char *kind = std::getenv("TERM");
        return "needs a terminal that the terminal database knows (TERM=" +
               std::string(kind != nullptr ? kind : "") + ")";
    }
    del_curterm(cur_term);
    return "";
}

} // namespace fgsim
