#pragma once
// The lines a job logged, as a test compares them.

#include <string>
#include <vector>

#include "core/records/job.hpp"

namespace testing_support {

/// The texts of the job's log lines, in order.
inline std::vector<std::string> log_texts(const core::records::Job& job) {
    std::vector<std::string> texts;
    for (const auto& line : job.log) texts.push_back(line.text);
    return texts;
}

}  // namespace testing_support
