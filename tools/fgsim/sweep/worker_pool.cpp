#include "worker_pool.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <algorithm>

namespace fgsim::sweep {

namespace {

constexpr std::size_t kErrorTextLimit = 4096;
constexpr int kTickMs = 200;

struct Worker {
    pid_t pid = -1;
    int to = -1;     // job indices, parent to worker
    int from = -1;   // answers, worker to parent: a length, then the text
    int error = -1;  // the worker's standard error
    std::optional<std::size_t> job;
    std::string answer;
    std::string said;
};

bool write_all(int fd, const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, void *data, std::size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void serve(const Jobs &jobs, int from_parent, int to_parent)
{
    std::uint64_t index = 0;
    while (read_all(from_parent, &index, sizeof index)) {
        std::string answer;
        try {
            answer = jobs.job(index);
        } catch (const std::exception &e) {
            const std::string text = std::string("the job failed: ") + e.what() + "\n";
            write_all(STDERR_FILENO, text.data(), text.size());
            _exit(4);
        }
        const std::uint64_t length = answer.size();
        if (!write_all(to_parent, &length, sizeof length) ||
            !write_all(to_parent, answer.data(), answer.size())) {
            _exit(1);
        }
    }
    _exit(0);
}

void close_fd(int &fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

class Pool {
public:
    explicit Pool(const Jobs &jobs) : jobs_(jobs) {}
    ~Pool() { end_all(); }

    bool run(const volatile std::sig_atomic_t &stop)
    {
        const std::size_t wanted =
            std::min(static_cast<std::size_t>(std::max(1, jobs_.workers)), jobs_.indices.size());
        for (std::size_t i = 0; i < wanted; ++i) {
            start_worker();
        }
        while (!workers_.empty()) {
            if (stop) {
                return false;
            }
            wait_for_output();
            if (jobs_.on_tick) {
                jobs_.on_tick();
            }
        }
        return !stop;
    }

private:
    void start_worker()
    {
        int to[2], from[2], error[2];
        if (pipe(to) != 0 || pipe(from) != 0 || pipe(error) != 0) {
            throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
        }
        const pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
        }
        if (pid == 0) {
            // The other workers' pipes stay with the parent, so that each worker sees its own
            // job pipe close.
            for (Worker &w : workers_) {
                close_fd(w.to);
                close_fd(w.from);
                close_fd(w.error);
            }
            close(to[1]);
            close(from[0]);
            close(error[0]);
            dup2(error[1], STDERR_FILENO);
            close(error[1]);
            std::signal(SIGINT, SIG_IGN);
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGPIPE, SIG_DFL);
            serve(jobs_, to[0], from[1]);
        }
        close(to[0]);
        close(from[1]);
        close(error[1]);
        Worker w;
        w.pid = pid;
        w.to = to[1];
        w.from = from[0];
        w.error = error[0];
        workers_.push_back(w);
        give_job(workers_.back());
    }

    // The next job, or the end: a closed job pipe ends the worker.
    void give_job(Worker &w)
    {
        w.said.clear();
        if (next_ < jobs_.indices.size()) {
            const std::uint64_t index = jobs_.indices[next_++];
            w.job = index;
            if (write_all(w.to, &index, sizeof index)) {
                return;
            }
            // A worker that has stopped shows it on its answer pipe, which is read next.
        } else {
            w.job.reset();
            close_fd(w.to);
        }
    }

    void wait_for_output()
    {
        std::vector<pollfd> fds;
        for (const Worker &w : workers_) {
            fds.push_back({w.from, POLLIN, 0});
            fds.push_back({w.error, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), kTickMs) <= 0) {
            return;  // a tick, or a signal
        }
        std::vector<std::size_t> finished;
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            Worker &w = workers_[i];
            if (fds[2 * i + 1].revents != 0) {
                read_said(w);
            }
            if (fds[2 * i].revents != 0 && !read_answers(w)) {
                finished.push_back(i);
            }
        }
        for (auto i = finished.rbegin(); i != finished.rend(); ++i) {
            end_worker(*i);
        }
    }

    void read_said(Worker &w)
    {
        char buffer[512];
        const ssize_t n = read(w.error, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        const std::size_t room = kErrorTextLimit - std::min(kErrorTextLimit, w.said.size());
        w.said.append(buffer, std::min(static_cast<std::size_t>(n), room));
    }

    // False once the worker has closed its answer pipe.
    bool read_answers(Worker &w)
    {
        char buffer[4096];
        const ssize_t n = read(w.from, buffer, sizeof buffer);
        if (n < 0) {
            return errno == EINTR;
        }
        if (n == 0) {
            return false;
        }
        w.answer.append(buffer, static_cast<std::size_t>(n));
        std::uint64_t length = 0;
        while (w.answer.size() >= sizeof length) {
            std::memcpy(&length, w.answer.data(), sizeof length);
            if (w.answer.size() < sizeof length + length) {
                break;
            }
            JobResult r{*w.job, false, w.answer.substr(sizeof length, length)};
            w.answer.erase(0, sizeof length + length);
            give_job(w);
            jobs_.on_result(r);
        }
        return true;
    }

    void end_worker(std::size_t i)
    {
        Worker w = workers_[i];
        workers_.erase(workers_.begin() + static_cast<long>(i));
        close_fd(w.to);
        close_fd(w.from);
        int status = 0;
        waitpid(w.pid, &status, 0);
        if (w.error >= 0) {
            while (w.said.size() < kErrorTextLimit) {
                const std::size_t before = w.said.size();
                read_said(w);
                if (w.said.size() == before) {
                    break;
                }
            }
            close_fd(w.error);
        }
        if (w.job) {
            jobs_.on_result({*w.job, true, how_it_stopped(w.said, status)});
            if (next_ < jobs_.indices.size()) {
                start_worker();
            }
        }
    }

    static std::string how_it_stopped(std::string said, int status)
    {
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
            said.pop_back();
        }
        std::string how;
        if (WIFSIGNALED(status)) {
            how = std::string("the worker was killed by ") + sigabbrev_np(WTERMSIG(status));
        } else {
            how = "the worker stopped with exit code " + std::to_string(WEXITSTATUS(status));
        }
        return said.empty() ? how : said + " (" + how + ")";
    }

    void end_all()
    {
        for (Worker &w : workers_) {
            kill(w.pid, SIGKILL);
            close_fd(w.to);
            close_fd(w.from);
            close_fd(w.error);
            waitpid(w.pid, nullptr, 0);
        }
        workers_.clear();
    }

    const Jobs &jobs_;
    std::vector<Worker> workers_;
    std::size_t next_ = 0;
};

} // namespace

bool run_jobs(const Jobs &jobs, const volatile std::sig_atomic_t &stop)
{
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    bool done = false;
    {
        Pool pool(jobs);
        try {
            done = pool.run(stop);
        } catch (...) {
            sigaction(SIGPIPE, &before, nullptr);
            throw;
        }
    }
    sigaction(SIGPIPE, &before, nullptr);
    return done;
}

} // namespace fgsim::sweep
