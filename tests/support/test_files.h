// Files for a test: a fresh folder of the running test's own, and writing and reading whole files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace test {

// Removes this process's folders when it exits, unless a test failed: then its files are left
// for a look. A forked child that exits (a death test) leaves them to its parent.
struct ProcessFolder {
    pid_t owner = getpid();
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                 ("fgsim-" + std::to_string(owner));
    ~ProcessFolder()
    {
        if (getpid() == owner && ::testing::UnitTest::GetInstance()->Passed()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

// A fresh, empty folder for the running test, of this process alone (two builds may run their
// tests at the same time).
inline std::filesystem::path test_folder()
{
    static const ProcessFolder process;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const std::filesystem::path folder = process.path / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string write_file(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace test
