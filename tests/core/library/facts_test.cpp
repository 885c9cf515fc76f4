// A film's facts kept those of its source: read again, through a stand-in prober that counts its
// calls, when the source is replaced, touched or not known, and left alone otherwise.

#include "core/library/facts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/library/read_inputs.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::library;
using core::records::Film;
using core::records::JobTool;
using core::records::MediaFacts;
using testing_support::set_mtime;
using testing_support::write_file;

class FilmFacts : public ::testing::Test {
protected:
    void SetUp() override {
        film_.dir = tmp_.path();
        film_.manifest.title = "Rain";
        film_.manifest.stem = "rain";
        film_.manifest.source = "rain.mp4";
        write_file(at("rain.mp4"), "eight seconds");
        set_source_facts(film_, facts_of(8));
        ASSERT_TRUE(save_film(film_));
    }

    fs::path at(const std::string& name) const { return tmp_.path() / name; }
    static MediaFacts facts_of(double seconds) {
        MediaFacts facts;
        facts.duration_s = seconds;
        facts.container = "mov,mp4";
        return facts;
    }
    // A prober that says each file lasts as many seconds as it has bytes.
    MediaProbe probe() {
        return [this](const fs::path& path) -> core::Result<MediaFacts> {
            ++probes_;
            if (fail_)
                return core::fail(
                    core::CoreError::failed("ffprobe", "Invalid data found when processing input"));
            return facts_of(static_cast<double>(fs::file_size(path)));
        };
    }
    double recorded_length() const { return load_film(tmp_.path())->manifest.facts->duration_s; }

    testing_support::TempDir tmp_;
    Film film_;
    int probes_ = 0;
    bool fail_ = false;
};

TEST_F(FilmFacts, FactsReadFromTheSourceAsItIsAreUsedAsTheyAre) {
    for (UnknownFacts unknown : {UnknownFacts::read_again, UnknownFacts::keep}) {
        ASSERT_TRUE(refresh_film_facts(film_, unknown, probe()));
        EXPECT_EQ(probes_, 0);
        EXPECT_EQ(film_.manifest.facts->duration_s, 8);
    }
}

TEST_F(FilmFacts, AReplacedSourceIsReadAgainOnceAndFilmJsonKeepsWhatOthersRecorded) {
    // Another job records a file after this film was loaded; then the source is replaced.
    Film other = *load_film(tmp_.path());
    ASSERT_TRUE(record_output(other, "rain.en.srt", JobTool::transcribe, nullptr, {}));
    write_file(at("rain.mp4"), "fourteen seconds of it");

    ASSERT_TRUE(refresh_film_facts(film_, UnknownFacts::keep, probe()));
    EXPECT_EQ(probes_, 1);
    EXPECT_EQ(film_.manifest.facts->duration_s, 22);
    EXPECT_EQ(recorded_length(), 22);
    EXPECT_EQ(load_film(tmp_.path())->manifest.facts_from, *file_cache_key(at("rain.mp4")));
    EXPECT_TRUE(load_film(tmp_.path())->manifest.files.count("rain.en.srt"));
    ASSERT_TRUE(refresh_film_facts(film_, UnknownFacts::read_again, probe()));
    EXPECT_EQ(probes_, 1);

    // Touched with the same bytes, it no longer matches the key: read again, the same facts.
    ASSERT_TRUE(set_mtime(at("rain.mp4"), 1600000000));
    ASSERT_TRUE(refresh_film_facts(film_, UnknownFacts::keep, probe()));
    EXPECT_EQ(probes_, 2);
    EXPECT_EQ(recorded_length(), 22);
}

TEST_F(FilmFacts, FactsOfNoKnownSourceAreReadAgainForAStepButKeptForTheList) {
    film_.manifest.facts_from.reset();  // a film.json from before the facts kept their source
    ASSERT_TRUE(save_film(film_));
    ASSERT_TRUE(refresh_film_facts(film_, UnknownFacts::keep, probe()));
    EXPECT_EQ(probes_, 0);
    EXPECT_EQ(recorded_length(), 8);
    ASSERT_TRUE(refresh_film_facts(film_, UnknownFacts::read_again, probe()));
    EXPECT_EQ(probes_, 1);
    EXPECT_EQ(recorded_length(), 13);
    EXPECT_TRUE(film_.manifest.facts_from);
}

TEST_F(FilmFacts, WithoutASourceThereIsNothingToRead) {
    fs::remove(at("rain.mp4"));
    ASSERT_TRUE(refresh_film_facts(film_, UnknownFacts::read_again, probe()));
    film_.manifest.source.reset();
    ASSERT_TRUE(refresh_film_facts(film_, UnknownFacts::read_again, probe()));
    EXPECT_EQ(probes_, 0);
    EXPECT_EQ(recorded_length(), 8);
}

TEST_F(FilmFacts, AFailedProbeIsTheErrorAndChangesNothing) {
    write_file(at("rain.mp4"), "not a film");
    fail_ = true;
    const Film before = film_;
    auto refreshed = refresh_film_facts(film_, UnknownFacts::read_again, probe());
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message(), "ffprobe failed: Invalid data found when processing input");
    EXPECT_EQ(film_, before);
    EXPECT_EQ(*load_film(tmp_.path()), before);
}

}  // namespace
