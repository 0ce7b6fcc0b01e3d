#include "run_log.h"

#include <cstdio>

namespace fgsim {

const char *run_end_name(RunEnd end)
{
    switch (end) {
    case RunEnd::Exact: return "exact";
    case RunEnd::ExitTest: return "exit test";
    case RunEnd::Bound: return "bound";
    default: return "running";
    }
}

void RunLog::byte(unsigned char b, sim::Cycles time)
{
    if (b == '\n') {
        if (!partial_.empty() && partial_.back() == '\r') {
            partial_.pop_back();
        }
        ConsoleLine l{time, partial_};
        partial_.clear();
        lines_.push_back(l);
        line(l);
        if (listener_) {
            listener_(l);
        }
        return;
    }
    partial_.push_back(static_cast<char>(b));
}

int RunLog::completed() const
{
    int n = 0;
    for (const TuningRun &r : runs_) {
        n += r.end != RunEnd::Running;
    }
    return n;
}

int RunLog::ended(RunEnd end) const
{
    int n = 0;
    for (const TuningRun &r : runs_) {
        n += r.end == end;
    }
    return n;
}

std::string RunLog::ends_text() const
{
    std::string text;
    for (RunEnd end : kRunEnds) {
        const int n = ended(end);
        if (n == 0) {
            continue;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " ";
        switch (end) {
        case RunEnd::Exact: text += "exact"; break;
        case RunEnd::ExitTest: text += "by the exit test"; break;
        case RunEnd::Bound: text += "on the iteration bound (the best try kept)"; break;
        case RunEnd::Running: text += "still running"; break;
        }
    }
    return text.empty() ? "none" : text;
}

void RunLog::line(const ConsoleLine &l)
{
    const char *s = l.text.c_str();
    int a = 0, b = 0, c = 0;
    char name[32];
    if (std::sscanf(s, "order frequency: %dHz", &a) == 1) {
        TuningRun run;
        run.order_hz = a;
        run.start = l.time;
        runs_.push_back(run);
        best_.reset();
        return;
    }
    if (runs_.empty()) {
        return;
    }
    TuningRun &run = runs_.back();
    if (std::sscanf(s, "select range: %31s", name) == 1) {
        run.range = name;
        run.tenths = run.range == "FREQ_VERY_LOW" || run.range == "FREQ_LOW";
    } else if (std::sscanf(s, "best freq=%d.%dHz(vc:%d)", &a, &b, &c) == 3) {
        best_ = Iteration{l.time, c, a * 10 + b};
    } else if (std::sscanf(s, "best freq=%dHz(vc:%d)", &a, &c) == 2) {
        best_ = Iteration{l.time, c, a};
    } else if (std::sscanf(s, "freq=%d.%dHz(vc:%d)", &a, &b, &c) == 3) {
        run.iterations.push_back({l.time, c, a * 10 + b});
    } else if (std::sscanf(s, "freq=%dHz(vc:%d)", &a, &c) == 2) {
        run.iterations.push_back({l.time, c, a});
    } else if (l.text == "complete" && run.end == RunEnd::Running) {
        run.finish = l.time;
        const int order = run.tenths ? run.order_hz * 10 : run.order_hz;
        if (best_) {
            run.end = RunEnd::Bound;
            run.final_vc = best_->vc;
            run.final_value = best_->value;
        } else if (!run.iterations.empty()) {
            const Iteration &last = run.iterations.back();
            run.end = last.value == order ? RunEnd::Exact : RunEnd::ExitTest;
            run.final_vc = last.vc;
            run.final_value = last.value;
        }
    }
}

} // namespace fgsim
