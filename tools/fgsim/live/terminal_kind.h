// Whether this process can draw a full screen: terminals on standard input and output, of a
// kind that the terminal database knows (TERM).
#pragma once

#include <string>

namespace fgsim {

// Why not ("" when it can), for a message.
std::string screen_unusable();

} // namespace fgsim
