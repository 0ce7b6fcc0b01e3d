// fgsim: the virtual instrument on the command line.
#include <iostream>

#include "command_line.h"

int main(int argc, char **argv) { return fgsim::run_fgsim(argc, argv, std::cout, std::cerr); }
