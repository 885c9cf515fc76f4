#pragma once
// A step's options taken through what a resumed job goes through: turned into the job's settings
// value, the job opened and paused in its file on disk, the file read back, the options read
// from the saved value, and the job opened again with the value made from those options. A value
// that does not read back equal would make that second open throw the paused job away.

#include <gtest/gtest.h>

#include <string>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

template <class Options, class ToValue, class FromValue>
void expect_job_resumes(const Options& options, core::records::JobTool tool, ToValue to_value,
                        FromValue from_value) {
    namespace jobs = core::jobs;
    TempDir dir;
    const core::json::JsonValue value = to_value(options);
    auto opened = jobs::open_job(dir.path(), "step-1", tool, {}, value, 3);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    opened->state = core::records::JobStatus::paused;
    opened->parts_done = 1;
    ASSERT_TRUE(jobs::save_job(*opened).ok());

    auto saved = jobs::read_job(jobs::job_path(dir.path(), "step-1"));
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->settings, value) << "written: " << *core::json::to_compact_json(value)
                                      << "\nread back: " << *core::json::to_compact_json(saved->settings);
    auto back = from_value(saved->settings);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, options);

    auto resumed = jobs::open_job(dir.path(), "step-1", tool, {}, to_value(*back), 3);
    ASSERT_TRUE(resumed.ok()) << resumed.error().message();
    EXPECT_EQ(resumed->state, core::records::JobStatus::paused) << "the paused job was opened afresh";
    EXPECT_EQ(resumed->parts_done, 1u);
}

}  // namespace testing_support
