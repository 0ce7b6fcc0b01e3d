// Jobs run in worker processes forked from this one, one job at a time in each, as many
// workers as asked. The firmware's state is the process's own, so processes rather than
// threads; forking rather than starting the program again means the workers have the sweep
// as the parent has read and checked it, with nothing to read twice.
//
// A worker that stops in the middle of a job (a firmware fault stops the process) answers
// for that job with what it wrote on standard error and how it stopped, and a fresh worker
// takes its place. Workers ignore SIGINT, so that Ctrl-C reaches the parent alone, which then
// ends them; a worker whose parent has gone finds its job pipe closed and ends by itself.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fgsim::sweep {

struct JobResult {
    std::size_t index;
    bool stopped = false;  // the worker stopped before it answered
    std::string text;      // the answer; for a stopped worker, what it said and how it stopped
};

struct Jobs {
    int workers = 1;
    std::vector<std::size_t> indices;
    // Runs in a worker; its answer goes back to the parent as it is.
    std::function<std::string(std::size_t index)> job;
    // Run in the parent, as each job finishes, in the order they finish.
    std::function<void(const JobResult &)> on_result;
    // Run in the parent now and then (at least five times a second) while jobs run.
    std::function<void()> on_tick;
};

// Runs every job. Returns false, with the jobs that had not finished left undone, when `stop`
// became non-zero (a signal handler sets it).
bool run_jobs(const Jobs &jobs, const volatile std::sig_atomic_t &stop);

} // namespace fgsim::sweep
