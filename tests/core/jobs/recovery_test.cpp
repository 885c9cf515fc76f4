// Every job record of a film's jobs folder, whatever its file is called.

#include "core/jobs/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::jobs;

std::vector<std::string> ids(const std::vector<Job>& jobs) {
    std::vector<std::string> out;
    for (const Job& job : jobs) out.push_back(job.id);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CollectDirJobs, EveryEntryThatReadsAsAJob) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    EXPECT_TRUE(collect_dir_jobs(dir).empty());  // no jobs folder yet

    Job job;
    job.dir = dir;
    for (const char* id : {"voice-1", "combine-2"}) {
        job.id = id;
        ASSERT_TRUE(save_job(job).ok());
    }
    const fs::path jobs = dir / ".work" / "jobs";
    std::ofstream(jobs / "broken.json") << "{\"id\":";
    std::ofstream(jobs / "notes.txt") << "not a job";
    fs::create_directory(jobs / "folder.json");
    // Content counts, not names: a leftover temporary copy and a job of another folder are listed.
    job.id = "voice-3";
    std::ofstream(jobs / "voice-3.tmp~") << *core::json::to_pretty_json(job);
    job.id = "other-4";
    job.dir = tmp.path() / "Elsewhere";
    std::ofstream(jobs / "renamed.json") << *core::json::to_pretty_json(job);

    EXPECT_EQ(ids(collect_dir_jobs(dir)), (std::vector<std::string>{"combine-2", "other-4", "voice-1", "voice-3"}));
    // The job list itself still trusts only the jobs whose file, id and folder agree.
    EXPECT_EQ(ids(list_film_jobs(dir)), (std::vector<std::string>{"combine-2", "voice-1"}));
}

}  // namespace
