// A program run as a subprocess for the tests: its standard output and error collected as they
// come, a wait for a text on either, and its end. Every wait is guarded, so a program that hangs
// fails the test (and is killed) instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace test {

class Process {
public:
    static constexpr auto kGuard = std::chrono::seconds(300);

    // `merged`: standard error goes where standard output goes, in the order written.
    explicit Process(std::vector<std::string> args, bool merged = false) : args_(std::move(args))
    {
        std::vector<char *> argv;
        for (std::string &a : args_) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, merged ? out[1] : err[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int status = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        if (status != 0) {
            ADD_FAILURE() << args_[0] << " did not start";
            pid_ = 0;
        }
        readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
    }
    ~Process() { wait(); }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Waits until standard error holds `text` (or the program has ended); what it holds then.
    std::string wait_for_error_text(const std::string &text)
    {
        std::unique_lock lock(mutex_);
        const bool seen = changed_.wait_for(lock, kGuard, [&] {
            return err_.find(text) != std::string::npos || open_streams_ == 0;
        });
        if (!seen) {
            ADD_FAILURE() << args_[0] << " never printed " << text;
        }
        return err_;
    }

    // Waits for the end (killing the program past the guard); its exit code, -1 if killed.
    int wait()
    {
        if (pid_ > 0) {
            const auto end = std::chrono::steady_clock::now() + kGuard;
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ADD_FAILURE() << args_[0] << " did not end; killed";
                    kill(pid_, SIGKILL);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = 0;
        }
        for (std::thread &t : readers_) {
            if (t.joinable()) {
                t.join();
            }
        }
        return code_;
    }

    // After wait().
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    void collect(int fd, std::string &into)
    {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(mutex_);
            into.append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
        close(fd);
        std::lock_guard lock(mutex_);
        --open_streams_;
        changed_.notify_all();
    }

    std::vector<std::string> args_;
    pid_t pid_ = 0;
    int code_ = -1;
    std::vector<std::thread> readers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int open_streams_ = 2;
    std::string out_, err_;
};

} // namespace test
