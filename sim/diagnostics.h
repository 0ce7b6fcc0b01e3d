// What the models saw that the firmware should not have done, or that a model does not cover:
// accesses to unknown addresses, features used that are not modelled, board-side faults. Never
// fatal and never silent: a test or the front end reads the list.
#pragma once

#include <string>
#include <vector>

#include "virtual_time.h"

namespace sim {

struct Finding {
    Cycles time;
    std::string source;  // the model that noticed it
    std::string message;
};

class Diagnostics {
public:
    void record(Cycles time, std::string source, std::string message)
    {
        findings_.push_back({time, std::move(source), std::move(message)});
    }
    const std::vector<Finding> &findings() const { return findings_; }
    void clear() { findings_.clear(); }

private:
    std::vector<Finding> findings_;
};

} // namespace sim
