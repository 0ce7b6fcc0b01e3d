#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace fgsim::sweep {

namespace {
constexpr int kBarWidth = 24;
constexpr auto kRedraw = std::chrono::milliseconds(200);
} // namespace

std::string span_text(double seconds)
{
    const long s = std::lround(seconds);
    char text[40];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lds", s);
    }
    return text;
}

bool on_terminal(const std::ostream &err) { return &err == &std::cerr && isatty(STDERR_FILENO); }

Progress::Progress(std::ostream &err, bool on, std::size_t total, std::size_t done)
    : err_(err), on_(on), total_(total), done_(done), start_(std::chrono::steady_clock::now())
{
    if (on_) {
        draw();
    }
}

void Progress::run_done()
{
    ++done_;
    ++done_here_;
}

double Progress::rate() const
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return elapsed > 0 ? done_here_ / elapsed : 0;
}

void Progress::tick()
{
    if (on_ && std::chrono::steady_clock::now() - drawn_ >= kRedraw) {
        draw();
    }
}

void Progress::draw()
{
    drawn_ = std::chrono::steady_clock::now();
    const int filled = total_ == 0 ? kBarWidth : static_cast<int>(kBarWidth * done_ / total_);
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    const double r = rate();
    const std::string left = r > 0 ? span_text((total_ - done_) / r) + " left" : "";
    char line[160];
    std::snprintf(line, sizeof line, "\r[%s] %zu/%zu runs  %.1f runs/s  %s\x1b[K", bar.c_str(),
                  done_, total_, r, left.c_str());
    err_ << line << std::flush;
}

void Progress::finish(int workers)
{
    if (!on_) {
        return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[160];
    std::snprintf(line, sizeof line,
                  "\r%zu runs in %s on %d workers: %.1f runs/s, %.2f runs/s a worker\x1b[K\n",
                  done_here_, span_text(elapsed).c_str(), workers, rate(), rate() / workers);
    err_ << line << std::flush;
}

} // namespace fgsim::sweep
