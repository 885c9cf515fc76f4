#pragma once
// A step's options taken through what a resumed job goes through: turned into the job's settings
// value, the job opened and paused in its file on disk, the file read back, the options read
// from the saved value, and the job opened again with the value made from those options. A value
// that does not read back equal would make that second open throw the paused job away. And a
// finished job left on disk as a kill in its last part would have left it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/records/manifest.hpp"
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

/// The records in a film's film.json that the given step made, by file name; none when the
/// folder has no readable film.json.
inline std::map<std::string, core::records::FileRecord> records_made_by(const std::filesystem::path& film_dir,
                                                                       core::records::JobTool tool) {
    std::map<std::string, core::records::FileRecord> made;
    auto film = core::library::load_film(film_dir);
    if (!film) return made;
    for (const auto& [name, record] : film->manifest.files)
        if (record.tool == tool) made.emplace(name, record);
    return made;
}

/// Where a kill of a finished step's job is taken to have come.
enum class KilledAt {
    before_the_record,  // its outputs in place, their records not yet in film.json
    before_the_save,    // its outputs recorded, the job not yet saved as done
};

/// Leaves a finished job on disk as a kill in its last part would have: the job paused with its
/// last part still to run and, for `before_the_record`, the records its step made taken out of
/// the film's film.json while its outputs stay. Answers the job as saved.
inline core::records::Job as_killed_in_last_part(core::records::Job done, const std::filesystem::path& film_dir,
                                                 KilledAt when) {
    done.state = core::records::JobStatus::paused;
    done.parts_done = done.parts_total - 1;
    done.output.reset();
    EXPECT_TRUE(core::jobs::save_job(done).ok());
    if (when == KilledAt::before_the_record) {
        auto film = core::library::load_film(film_dir);
        EXPECT_TRUE(film.ok());
        if (film) {
            std::erase_if(film->manifest.files, [&](const auto& file) { return file.second.tool == done.tool; });
            EXPECT_TRUE(core::library::save_film(*film).ok());
        }
    }
    return done;
}

/// The names and inputs of records, without the times they were made at.
inline std::map<std::string, std::map<std::string, std::string>> recorded_inputs(
    const std::map<std::string, core::records::FileRecord>& made) {
    std::map<std::string, std::map<std::string, std::string>> inputs;
    for (const auto& [name, record] : made) inputs.emplace(name, record.inputs);
    return inputs;
}

}  // namespace testing_support
