// Readable names for the cases of a parameterised test, from the `name` each case carries:
// letters and digits kept, everything else an underscore. (Without them a case is listed by
// its index, and a structure by its bytes.)
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace test {

inline std::string readable_name(const std::string &text)
{
    std::string name;
    for (unsigned char c : text) {
        name += std::isalnum(c) ? static_cast<char>(c) : '_';
    }
    return name;
}

// For INSTANTIATE_TEST_SUITE_P's last argument.
struct CaseName {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return readable_name(info.param.name);
    }
};

} // namespace test
