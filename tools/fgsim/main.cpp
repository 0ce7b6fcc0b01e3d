// fgsim: the virtual instrument. Powers the firmware on on the virtual chip and board and shows
// what the instrument does.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "board/dialer.h"

int main(int argc, char **argv)
{
    CLI::App app{"The frequency generator controller on a virtual chip and board"};
    int order = 440;
    app.add_option("--order", order, "the frequency to dial, in Hz")->check(CLI::Range(10, 100000));
    CLI11_PARSE(app, argc, argv);

    sim::Instrument in;
    in.power_on();
    in.chip.run_for(sim::ms(600));
    sim::Dialer person(in);
    person.dial(order);
    person.press();
    in.chip.run_until(in.terminal.has_received_text("complete\r\n"), sim::seconds(300));
    in.chip.run_for(sim::ms(100));

    std::printf("%s\n", in.console().c_str());
    std::printf("display row 0: [%s]\ndisplay row 2: [%s]\n", in.row(0).c_str(), in.row(2).c_str());
    std::printf("virtual time: %.3f s\n", sim::to_seconds(in.chip.now()));
    return 0;
}
