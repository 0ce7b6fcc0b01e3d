#include "scenario_run.h"

#include "message_text.h"
#include "step_kinds.h"

namespace fgsim {

Outcome run_scenario(Bench &bench, const Scenario &scenario)
{
    bench.note("scenario " + quoted(scenario.name, kNoteLimit) + " (" + scenario.path + ")");
    StepContext context(bench);
    for (const Step &s : scenario.steps) {
        bench.note("line " + std::to_string(s.line) + ": " + s.kind->describe(s));
        context.where = s.where + ": " + s.kind->name + ": ";
        Outcome o = s.kind->run(context, s);
        if (o.status != Status::Passed) {
            return o;
        }
    }
    return {};
}

} // namespace fgsim
