// Every record the application saves to a file and that holds a required float: a float that is
// not finite would be written null, and null does not read back as a number. Whatever value the
// float is given, what the save leaves on disk must read back with the strict reader.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/library/read_file.hpp"
#include "core/records/chain.hpp"
#include "core/records/manifest.hpp"
#include "core/records/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::records;
namespace fs = std::filesystem;

// The file's record read with the strict reader; the reader's error text when it does not read.
template <class T>
std::optional<std::string> fault_in(const fs::path& file) {
    auto bytes = library::read_whole_file(file, library::record_file_limit);
    if (!bytes) return bytes.error().message();
    auto read = json::from_json_bytes<T>(*bytes);
    if (!read) return read.error().text();
    return std::nullopt;
}

struct SavedFloat {
    const char* what;
    // Saves a record into the folder with the float set to the value.
    std::function<Result<void>(const fs::path& dir, double value)> save;
    // Answers why the saved file does not read back, or none.
    std::function<std::optional<std::string>(const fs::path& dir)> fault;
};

Result<void> save_chain_with(const fs::path& dir, Chain chain) { return save_chain(dir, chain); }

const SavedFloat saved_floats[] = {
    {"the job's part_fraction",
     [](const fs::path& dir, double v) {
         Job job;
         job.id = "split-1";
         job.dir = dir;
         job.part_fraction = static_cast<float>(v);
         return jobs::save_job(job);
     },
     [](const fs::path& dir) -> std::optional<std::string> {
         auto job = jobs::read_job(jobs::job_path(dir, "split-1"));
         if (!job) return job.error().message();
         if (!(job->part_fraction >= 0 && job->part_fraction <= 1)) return "part_fraction out of 0..1";
         return std::nullopt;
     }},
    {"the film's duration_s",
     [](const fs::path& dir, double v) {
         Film film{dir, {}};
         film.manifest.title = "Film";
         film.manifest.stem = "film";
         film.manifest.facts = MediaFacts{};
         film.manifest.facts->duration_s = v;
         return library::save_film(film);
     },
     [](const fs::path& dir) -> std::optional<std::string> {
         auto film = library::load_film(dir);
         if (!film) return film.error().message();
         return std::nullopt;
     }},
    {"the settings' dont_ask_under_usd",
     [](const fs::path& dir, double v) {
         Settings s = default_settings();
         s.dont_ask_under_usd = v;
         return save_settings(dir, s);
     },
     [](const fs::path& dir) { return fault_in<Settings>(dir / "settings.json"); }},
    {"a price in the settings' rates",
     [](const fs::path& dir, double v) {
         Settings s = default_settings();
         s.rates = {{"gemini", 1.0}, {"kiri", v}};
         return save_settings(dir, s);
     },
     [](const fs::path& dir) { return fault_in<Settings>(dir / "settings.json"); }},
    {"an amount the full dub confirmed",
     [](const fs::path& dir, double v) {
         Chain chain;
         chain.confirmed_usd[ChainStep::voice] = v;
         return save_chain_with(dir, chain);
     },
     [](const fs::path& dir) { return fault_in<Chain>(chain_path(dir)); }},
    {"the cost the full dub asks about",
     [](const fs::path& dir, double v) {
         Chain chain;
         chain.state = ChainConfirmCost{ChainStep::translate, Cost{v, "It sends the text.", "By the letter."}};
         return save_chain_with(dir, chain);
     },
     [](const fs::path& dir) { return fault_in<Chain>(chain_path(dir)); }},
};

TEST(SavedFloats, EveryRequiredFloatReadsBackWhateverItWasSetTo) {
    const std::pair<const char*, double> values[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"minus infinity", -std::numeric_limits<double>::infinity()},
        {"1e300", 1e300},  // finite, but not as a 32-bit float
    };
    for (const SavedFloat& f : saved_floats) {
        for (const auto& [name, v] : values) {
            SCOPED_TRACE(std::string(f.what) + " set to " + name);
            testing_support::TempDir tmp;
            ASSERT_TRUE(f.save(tmp.path(), 0.5)) << "a plain value saves";
            // The save either keeps the value readable or refuses it with a sentence and keeps
            // the file that was there; either way the file reads back.
            auto saved = f.save(tmp.path(), v);
            if (!saved) {
                const std::string message = saved.error().message();
                EXPECT_EQ(message.back(), '.') << message;
            }
            EXPECT_EQ(f.fault(tmp.path()), std::nullopt);
        }
    }
}

TEST(SavedFloats, AFilmWhoseLengthIsNotFiniteIsSavedAsUnknown) {
    testing_support::TempDir tmp;
    Film film{tmp.path(), {}};
    film.manifest.title = "Film";
    film.manifest.stem = "film";
    film.manifest.facts = MediaFacts{};
    film.manifest.facts->duration_s = std::numeric_limits<double>::infinity();
    film.manifest.facts->fps = std::numeric_limits<double>::quiet_NaN();
    film.manifest.facts->width = 640;
    ASSERT_TRUE(library::save_film(film));
    auto back = library::load_film(tmp.path());
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_TRUE(back->manifest.facts);
    EXPECT_EQ(back->manifest.facts->duration_s, 0.0);
    EXPECT_EQ(back->manifest.facts->fps, std::nullopt);
    EXPECT_EQ(back->manifest.facts->width, 640u);  // the rest is kept
}

}  // namespace
