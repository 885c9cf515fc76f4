// The publishing form's checks, the web-address form of a title, the job's id, opening the job
// and finding the folder a stopped job is kept in.

#include "core/publish/job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/jobs/recovery.hpp"
#include "core/jobs/registry.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::publish;
using records::Episode;
using records::PublishSettings;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The values given here pass every check, so a test changes just the field it is about. With no
// series_id the form means a new series, and an empty slug leaves the web address to be made from
// the title.
PublishSettings form(std::string title = "Show", std::string slug = "") {
    PublishSettings s;
    s.url = "https://site";
    s.email = "ed@site.kh";
    s.dir = "/films/Show";
    s.series.title = std::move(title);
    s.series.slug = std::move(slug);
    s.episodes = {{"/films/Show/Show ep-01.mp4", "Episode 1"}};
    return s;
}

// Gives the message of a refused form and an empty string for an accepted one, so one comparison
// covers both outcomes.
std::string refusal(const PublishSettings& s) {
    auto checked = check_publish_form(s);
    return checked ? std::string() : checked.error().message();
}

constexpr const char* untitled = "Give the series an English title, or a web address (slug) in Latin letters.";

TEST(SeriesSlug, LowerCasesAndFoldsEverythingElseIntoHyphens) {
    // A run of other characters becomes one hyphen, and none is kept at either end: in "Hello,
    // World!" the comma and space give one hyphen and the "!" gives nothing. The limit is 80
    // characters and the cut comes last: 79 letters, a hyphen and "b" make 81, so the "b" goes and
    // the hyphen stays at the end.
    const std::pair<std::string, std::string> cases[] = {
        {"Hello, World!", "hello-world"},
        {"--A  B--", "a-b"},
        {"ស្រមោល", ""},
        {"Ángel 2", "ngel-2"},
        {"My Show (2024)", "my-show-2024"},
        {std::string(100, 'a'), std::string(80, 'a')},
        // A cut just after a hyphen leaves it.
        {std::string(79, 'a') + " b", std::string(79, 'a') + "-"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(series_slug(text), slug) << text;
}

TEST(PublishForm, RefusesWhatTheSiteCannotTakeInOrder) {
    EXPECT_EQ(refusal(form()), "");

    // This form has a blank title as well as no episodes. The episode message must win, which
    // fixes the order of the two checks.
    PublishSettings none = form("   ");
    none.episodes.clear();
    EXPECT_EQ(refusal(none), "Add at least one episode.");

    // A new series needs a title that is not blank, and a usable web address from the slug
    // (when one is typed, a lone space too) or else the title.
    const std::pair<PublishSettings, std::string> titles[] = {
        {form("   ", "x"), untitled},
        {form("Show", " "), untitled},
        {form("ស្រមោល", ""), untitled},
        {form("ស្រមោល", "my-show"), ""},
        {form("", ""), untitled},
        {form("Show", "!!!"), untitled},
    };
    for (const auto& [s, message] : titles) EXPECT_EQ(refusal(s), message) << s.series.title << "|" << s.series.slug;

    // A series already on the site is known by its id, so an empty title and slug are no reason to
    // refuse it.
    PublishSettings existing = form("", "");
    existing.series_id = 12;
    EXPECT_EQ(refusal(existing), "");

    // The limit is inclusive: 1000 passes and 1001 does not. Zero and no season at all pass too.
    for (const auto& [season, message] : std::vector<std::pair<std::optional<std::uint32_t>, std::string>>{
             {std::nullopt, ""}, {0, ""}, {1000, ""}, {1001, "A season number goes up to 1000."}}) {
        PublishSettings s = form("   ", "x");  // the title is checked before the season
        s.season = season;
        EXPECT_EQ(refusal(s), untitled);
        s.series.title = "Show";
        EXPECT_EQ(refusal(s), message);
    }

    PublishSettings videos = form();
    // The ending is compared without regard to case, and just the last one counts, so "c.tar.mp4"
    // is a video while "film.mp4.part" is not. A name such as ".mp4" is all stem to
    // std::filesystem and has no extension.
    videos.episodes = {{"/v/EP1.MP4", "1"}, {"/v/a.M4v", "2"}, {"/v/b.WEBM", "3"}, {"/v/c.tar.mp4", "4"}};
    EXPECT_EQ(refusal(videos), "");
    for (const std::string bad : {"/v/c.mkv", "/v/no extension", "/v/.mp4", "/v/mp4", "/v/film.mp4.part"}) {
        videos.episodes.push_back({bad, "x"});
        // A second unusable video follows the first, so the message shows that the earliest one in
        // the list is named.
        videos.episodes.push_back({"/v/later.avi", "y"});
        EXPECT_EQ(refusal(videos), bad + " is not MP4 or WebM, the only videos the site takes.");
        // Drops both added entries, so the next name is tried against the same four good videos.
        videos.episodes.resize(4);
    }
}

TEST(PublishJobId, ComesFromTheSiteAndTheSeriesMeant) {
    // With a series_id the key is the address, the id and the season. The title "Show" from form()
    // is left out, and the empty address leaves the key starting with its line end.
    PublishSettings existing = form();
    existing.url = "";
    existing.series_id = 12;
    existing.season = 2;
    EXPECT_EQ(publish_job_key(existing), "\nseries 12 season Some(2)");
    // The literal ids pin the way from key to id. Job files are found by id, so a change to the
    // key's text, even to the words Some and None, would lead away from jobs saved before it.
    EXPECT_EQ(publish_job_id(existing), "publish-ecc746e7bc7d0321");
    existing.season.reset();
    EXPECT_EQ(publish_job_key(existing), "\nseries 12 season None");
    EXPECT_EQ(publish_job_id(existing), "publish-fa1096ab53ec77b6");

    // The address in its base form; the label as typed.
    PublishSettings fresh = form(" Show ", "show");
    // For a new series the key is address, slug and title, one a line. The spaces around " Show "
    // stay in it, which is why the trimmed title further down gives another id.
    EXPECT_EQ(publish_job_key(fresh), "https://site\nshow\n Show ");
    const std::string id = publish_job_id(fresh);
    for (const std::string url : {"https://site/", "https://site///", "  https://site \t"}) {
        fresh.url = url;
        EXPECT_EQ(publish_job_id(fresh), id) << url;
    }
    // Neither the episodes nor the site choice nor the rest of the form change it.
    fresh.episodes.push_back({"/v/two.mp4", "2"});
    fresh.site = records::Site::telmaro;
    fresh.series.synopsis = "Longer";
    fresh.poster = "/v/poster.png";
    EXPECT_EQ(publish_job_id(fresh), id);
    fresh.series.title = "Show";
    EXPECT_NE(publish_job_id(fresh), id);
}

TEST(PublishJob, OpensOnePartForTheSeriesAndOnePerEpisode) {
    TempDir tmp;
    PublishSettings s = form();
    s.dir = tmp.path();
    s.episodes = {{tmp.path() / "a.mp4", "A"}, {tmp.path() / "b.mp4", "B"}};
    auto job = publish_open_job(s);
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->id, publish_job_id(s));
    EXPECT_EQ(job->tool, records::JobTool::publish);
    // One part for the series and one for each of the two episodes make three.
    EXPECT_EQ(job->parts_total, 3u);
    EXPECT_EQ(job->inputs, (std::vector<std::filesystem::path>{tmp.path() / "a.mp4", tmp.path() / "b.mp4"}));
    // The job carries the whole form as a value, and reading it back must give an equal form,
    // since a later run has just the job to go by.
    EXPECT_EQ(records::publish_settings_from_value(job->settings).value(), s);
    EXPECT_TRUE(std::filesystem::exists(jobs::job_path(tmp.path(), job->id)));

    // A refused form writes nothing.
    PublishSettings bad = s;
    // The new title gives this form an id of its own. With the old title the path checked below
    // would be that of the job opened above, which does exist.
    bad.series.title = "Other";
    bad.season = 5000;
    auto refused = publish_open_job(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "A season number goes up to 1000.");
    EXPECT_FALSE(std::filesystem::exists(jobs::job_path(tmp.path(), publish_job_id(bad))));
}

// A publish of two episodes to "Night Market", a new series, or to series 100 season 1 on the
// site, that stopped in its folder with what its work folder says it put on the site.
struct StoppedPublish {
    // Declared first so that the folder exists before the constructor uses its path, and is
    // removed after the other members are gone.
    TempDir tmp;
    PublishSettings first = form("Night Market", "night-market");
    records::Job stopped;

    // Opens the job through the real call and then marks it failed, so the file on disk has the
    // shape a real run leaves. Checks here are EXPECT because a constructor cannot use the ASSERT
    // macros, which return.
    explicit StoppedPublish(bool existing) {
        first.dir = tmp.path();
        first.episodes = {{tmp.path() / "Market ep-01.mp4", "Episode 1"},
                          {tmp.path() / "Market ep-02.mp4", "Episode 2"}};
        if (existing) {
            first.series_id = 100;
            first.season = 1;
        }
        auto job = publish_open_job(first);
        EXPECT_TRUE(job.ok()) << job.error().message();
        stopped = job ? *job : records::Job{};
        set_state(records::JobStatus::failed);
    }
    // publish_open_job is given just the form and finds the stopped job on disk, so a state
    // changed in memory would go unseen without the save.
    void set_state(records::JobStatus state) {
        stopped.state = state;
        EXPECT_TRUE(jobs::save_job(stopped).ok());
    }
    // Writes one of the records the step leaves in the job's work folder.
    void holds(const std::string& name, const std::string& text) {
        const fs::path work = jobs::job_work_dir(stopped.dir, stopped.id);
        fs::create_directories(work);
        EXPECT_TRUE(library::write_atomic(work / name, text).ok());
    }
    // The id is the same 100 that the existing variant is given, so one record serves both kinds
    // of stopped job.
    void series_made() { holds("series.json", R"({"series_id":100})"); }
    void episode_up() { holds("ep-1.json", R"({"number":1,"video":"site-video-1"})"); }
};

TEST(PublishJob, AnotherSeriesOrSeasonIsRefusedWhileAStoppedPublishHoldsTheVideosOnTheSite) {
    // The wording follows the stopped job, not the request: a job that began as a new series
    // speaks of the series it made, a job for series 100 of the episodes it added.
    const std::string made =
        "An unfinished publish of these videos already made the series \"Night Market\" on the site. "
        "Try it again with that series to add the episodes left to it.";
    const std::string added =
        "An unfinished publish of these videos already added episodes to series 100, season 1, on the site. "
        "Try it again with that series and season to add the episodes left to it.";
    struct Case {
        const char* what;
        bool existing;                              // the stopped job went to series 100, season 1
        std::function<void(StoppedPublish&)> held;  // what it left, and in which state
        std::function<void(PublishSettings&)> asked;
        std::string refusal;  // empty: the request opens its job
    };
    auto made_series = [](StoppedPublish& c) { c.series_made(); };
    auto series_and_episode = [](StoppedPublish& c) {
        c.series_made();
        c.episode_up();
    };
    // The changed title gives the request another job id while the videos stay the same, so the
    // stopped job can be noticed only by its videos and not by its id.
    auto retitled = [](PublishSettings& s) { s.series.title = "Night Markets"; };
    // For a new series the made series alone is enough to refuse another one. For a series that
    // was already on the site nothing was made by finding it, so an uploaded episode is needed
    // before the job stands in the way.
    const Case cases[] = {
        {"a changed title", false, made_series, retitled, made},
        {"a changed slug", false, series_and_episode,
         [](PublishSettings& s) { s.series.slug = "night-markets"; }, made},
        {"a changed season of an existing series", true, series_and_episode,
         [](PublishSettings& s) { s.season = 2; }, added},
        {"a new series asked in place of the existing one", true, series_and_episode,
         [](PublishSettings& s) { s.series_id.reset(); }, added},
        {"a changed season of the new series it made", false, made_series,
         [](PublishSettings& s) { s.season = 3; }, made},
        {"the series it made chosen as one already on the site", false, made_series,
         [](PublishSettings& s) { s.series_id = 100; }, made},
        {"one video kept of two", false, made_series,
         [&](PublishSettings& s) {
             retitled(s);
             // One shared video is enough: the request keeps episode 2 alone and is still refused.
             s.episodes.erase(s.episodes.begin());
         },
         made},
        {"a stopped job left running by an application that closed", false,
         [](StoppedPublish& c) {
             c.series_made();
             // No run is active in this test, so a file that still says running counts as stopped.
             c.set_state(records::JobStatus::running);
         },
         retitled, made},
        // Asked again with a changed form, a job carries the series an earlier run made; stopped before
        // its first part found it again, it holds that series all the same.
        {"a job following the series an earlier run made", false,
         [](StoppedPublish& c) {
             // No series.json is written in this case. The series is known from the series_id in
             // the job's settings alone, while the job keeps the id made from its title.
             auto settings = records::publish_settings_from_value(c.stopped.settings);
             ASSERT_TRUE(settings.ok());
             settings->series_id = 100;
             c.stopped.settings = records::publish_settings_to_value(*settings).value();
             c.set_state(records::JobStatus::paused);
         },
         retitled, made},
        // The same series and season go on with the stopped job; what holds nothing of these videos
        // on this site lets another series be.
        {"the same form again", false, series_and_episode, [](PublishSettings&) {}, ""},
        {"the same series with an episode retitled", false, series_and_episode,
         [](PublishSettings& s) { s.episodes[1].title = "Finale"; }, ""},
        {"nothing on the site yet", false, [](StoppedPublish&) {}, retitled, ""},
        {"an existing series found, no episode up", true, made_series,
         [](PublishSettings& s) { s.season = 2; }, ""},
        {"none of its videos", false, made_series,
         [&](PublishSettings& s) {
             retitled(s);
             // The title is changed here as well, so what lets the request through is that it
             // shares no video with the stopped job.
             s.episodes = {{s.dir / "Other ep-01.mp4", "Episode 1"}};
         },
         ""},
        {"another site", false, made_series,
         [&](PublishSettings& s) {
             retitled(s);
             // What the stopped job put on one site says nothing about another, even for the same
             // videos.
             s.url = "https://other.site";
         },
         ""},
        {"the stopped job done", false,
         [](StoppedPublish& c) {
             c.series_made();
             // A finished publish leaves nothing to go on with, so its records no longer tie the
             // videos to its series.
             c.set_state(records::JobStatus::done);
         },
         retitled, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoppedPublish run(c.existing);
        c.held(run);
        // An ASSERT inside a case's function leaves just that function. Without this check the
        // case would go on with a half-made setup.
        if (::testing::Test::HasFatalFailure()) return;
        // The request starts from the form as first sent, not from the settings in the job file,
        // which a case may have changed.
        PublishSettings asked = run.first;
        c.asked(asked);
        auto opened = publish_open_job(asked);
        if (c.refusal.empty()) {
            // The message after << is evaluated only when the check fails, so error() is not
            // called on a result that is ok.
            EXPECT_TRUE(opened.ok()) << opened.error().message();
            continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), c.refusal);
        // Nothing is written, and the stopped job stays as it was.
        if (publish_job_id(asked) != run.stopped.id) {
            EXPECT_FALSE(fs::exists(jobs::job_path(asked.dir, publish_job_id(asked))));
        }
        auto kept = jobs::read_job(jobs::job_path(run.stopped.dir, run.stopped.id));
        ASSERT_TRUE(kept.ok());
        EXPECT_EQ(*kept, run.stopped);

        // Started over, the stopped job holds nothing: the request is a new publish.
        jobs::Running running{{}};
        // The request itself is not changed. That it opens once the stopped job is discarded shows
        // that the job alone was the reason for the refusal.
        ASSERT_TRUE(jobs::discard_job(running, run.stopped.dir, run.stopped.id).ok());
        auto fresh = publish_open_job(asked);
        ASSERT_TRUE(fresh.ok()) << fresh.error().message();
        EXPECT_EQ(fresh->id, publish_job_id(asked));
        EXPECT_EQ(fresh->parts_done, 0u);
        // Equal settings show that nothing of the discarded run, such as the series it made, is
        // carried into the new job.
        EXPECT_EQ(records::publish_settings_from_value(fresh->settings).value(), asked);
    }
}

// A publish of one episode that stopped in `films`, its folder noted in the data folder, and the
// same series asked again with a video of another folder, as a mend after a restart sends it.
struct StoppedElsewhere {
    TempDir tmp;
    // This folder is not created here, so noting a job's folder has to work before the data folder
    // exists.
    fs::path data = tmp.path() / "data";
    fs::path films = tmp.path() / "films";
    fs::path elsewhere = tmp.path() / "elsewhere";
    PublishSettings first = form();
    PublishSettings asked;
    records::Job stopped;

    StoppedElsewhere() {
        fs::create_directories(films);
        fs::create_directories(elsewhere);
        first.dir = films;
        first.episodes = {{films / "Show ep-01.mp4", "Episode 1"}};
        // The folder is noted before the job is opened, so the note has to be accepted while there
        // is no job file yet.
        EXPECT_TRUE(record_publish_job_folder(data, publish_job_id(first), films).ok());
        auto job = publish_open_job(first);
        EXPECT_TRUE(job.ok()) << job.error().message();
        stopped = job ? *job : records::Job{};
        stopped.state = records::JobStatus::failed;
        stopped.error = "The site answered 413.";
        EXPECT_TRUE(jobs::save_job(stopped).ok());
        // Folder and episodes are not part of the job's key, so this request has the stopped job's
        // id although both differ. That shared id is what leads from one folder to the other.
        asked = first;
        asked.dir = elsewhere;
        asked.episodes = {{elsewhere / "Show ep-01 recut.mp4", "Episode 1"}};
    }
};

TEST(PublishJobFolder, AStoppedJobOfTheSameSeriesIsFoundWhereItIsKept) {
    enum class Found { stopped_job, own_folder };
    struct Case {
        const char* what;
        std::function<void(StoppedElsewhere&)> change;
        Found found;
    };
    auto set_state = [](records::JobStatus state) {
        // The state is captured by value because the returned function runs long after this call
        // has ended.
        return [state](StoppedElsewhere& c) {
            c.stopped.state = state;
            ASSERT_TRUE(jobs::save_job(c.stopped).ok());
        };
    };
    const Case cases[] = {
        {"failed", [](StoppedElsewhere&) {}, Found::stopped_job},
        {"paused", set_state(records::JobStatus::paused), Found::stopped_job},
        {"left running by an application that closed", set_state(records::JobStatus::running),
         Found::stopped_job},
        {"asked with another address form of the same site",
         [](StoppedElsewhere& c) { c.asked.url = " https://site/ "; }, Found::stopped_job},
        {"done", set_state(records::JobStatus::done), Found::own_folder},
        {"started over", [](StoppedElsewhere& c) { fs::remove(jobs::job_path(c.films, c.stopped.id)); },
         Found::own_folder},
        {"another series asked", [](StoppedElsewhere& c) { c.asked.series.title = "Other Show"; },
         Found::own_folder},
        {"the same series on the site asked under a season",
         [](StoppedElsewhere& c) {
             c.first.series_id = 12;
             c.first.season = 2;
             // Season 2 is noted and opened in films, then season 3 is asked. The season is in the
             // key of a series on the site, so the two ids differ and the job in films is not this
             // request's.
             c.asked = c.first;
             c.asked.dir = c.elsewhere;
             c.asked.season = 3;
             const std::string id = publish_job_id(c.first);
             ASSERT_TRUE(record_publish_job_folder(c.data, id, c.films).ok());
             auto job = publish_open_job(c.first);
             ASSERT_TRUE(job.ok());
         },
         Found::own_folder},
        {"another site", [](StoppedElsewhere& c) { c.asked.url = "https://other.site"; }, Found::own_folder},
        {"no record of the folder",
         [](StoppedElsewhere& c) { fs::remove(c.data / publish_job_folders_file); }, Found::own_folder},
        {"a record that does not read",
         [](StoppedElsewhere& c) {
             // The lone brace is JSON cut short. publish_job_folder returns a plain path and no
             // error, so a record it cannot read counts as no record.
             ASSERT_TRUE(library::write_atomic(c.data / publish_job_folders_file, "{").ok());
         },
         Found::own_folder},
        // A job file copied in from elsewhere names another folder: its work is not this folder's.
        {"a job file that names another folder",
         [](StoppedElsewhere& c) {
             records::Job copied = c.stopped;
             copied.dir = c.tmp.path() / "copied";
             auto text = json::to_pretty_json(copied);
             ASSERT_TRUE(text.ok());
             // The file goes to the path where the id is looked for in films, while the job inside
             // says another folder. The path alone is therefore not enough; the job's own dir must
             // agree with it.
             ASSERT_TRUE(library::write_atomic(jobs::job_path(c.films, c.stopped.id), *text).ok());
         },
         Found::own_folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoppedElsewhere run;
        c.change(run);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(publish_job_folder(run.data, run.asked),
                  c.found == Found::stopped_job ? run.films : run.elsewhere);
    }

    // The form's own folder comes first when it holds an unfinished job of that id too.
    StoppedElsewhere both;
    PublishSettings beside = both.asked;
    // Now films and the form's folder each hold an unfinished job with the same id, and the note
    // still points to films.
    auto own = publish_open_job(beside);
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_EQ(publish_job_folder(both.data, both.asked), both.elsewhere);
}

TEST(PublishJobFolder, TheRecordKeepsEveryJobsFolderAndForgetsJobsStartedOver) {
    StoppedElsewhere c;
    const std::string first_id = publish_job_id(c.first);
    PublishSettings other = c.asked;
    other.series.title = "Other Show";
    const std::string other_id = publish_job_id(other);
    // The note for this second job is made while its file does not exist yet. It is kept all the
    // same, and so is the first job's note, whose file is in films.
    ASSERT_TRUE(record_publish_job_folder(c.data, other_id, c.elsewhere).ok());
    ASSERT_TRUE(publish_open_job(other).ok());

    // Falls back to empty values when a read fails, since a function that returns a map cannot use
    // ASSERT; the comparison that follows then fails as well.
    auto read = [&] {
        auto bytes = library::read_whole_file(c.data / publish_job_folders_file, library::record_file_limit);
        EXPECT_TRUE(bytes.ok());
        auto folders = json::from_json_bytes<records::PublishJobFolders>(bytes ? *bytes : std::string());
        EXPECT_TRUE(folders.ok());
        return folders ? folders->jobs : std::map<std::string, fs::path>{};
    };
    EXPECT_EQ(read(), (std::map<std::string, fs::path>{{first_id, c.films}, {other_id, c.elsewhere}}));
    // Written pretty, as every file of the data folder.
    EXPECT_EQ(*library::read_whole_file(c.data / publish_job_folders_file, library::record_file_limit),
              "{\n  \"jobs\": {\n    \"" + first_id + "\": " + json::to_compact_json(c.films).value() +
                  ",\n    \"" + other_id + "\": " + json::to_compact_json(c.elsewhere).value() + "\n  }\n}");

    std::vector<std::string> listed;
    for (const records::Job& job : recorded_publish_jobs(c.data))
        listed.push_back(job.id + " " + job.dir.string());
    // Jobs are listed in the order of their ids, as the map in the record keeps them, and not in
    // the order they were noted.
    EXPECT_EQ(listed, (std::vector<std::string>{first_id + " " + c.films.string(),
                                                other_id + " " + c.elsewhere.string()}));

    // A job started over is listed no more, and the next note of a folder forgets it.
    fs::remove(jobs::job_path(c.films, first_id));
    // Listing passes over the job whose file is gone. Its entry leaves the record only with the
    // next write.
    ASSERT_EQ(recorded_publish_jobs(c.data).size(), 1u);
    // Noting the same job and folder again replaces the entry, so the record ends with one job and
    // not two.
    ASSERT_TRUE(record_publish_job_folder(c.data, other_id, c.elsewhere).ok());
    EXPECT_EQ(read(), (std::map<std::string, fs::path>{{other_id, c.elsewhere}}));
}

// Each note reads the shared record, adds to it and writes it back. If two of them overlapped, the
// later write would drop the other's job and the list would come out shorter than eight.
TEST(PublishJobFolder, PublishesStartedAtOnceAreAllNoted) {
    TempDir tmp;
    const fs::path data = tmp.path() / "data";
    std::vector<std::string> ids;
    std::vector<std::thread> starts;
    for (int n = 0; n < 8; ++n) {
        PublishSettings s = form("Show " + std::to_string(n));
        s.dir = tmp.path() / ("folder " + std::to_string(n));
        fs::create_directories(s.dir);
        // The job is opened before its thread starts, because a note made by another thread
        // forgets jobs that have no file.
        ASSERT_TRUE(publish_open_job(s).ok());
        ids.push_back(publish_job_id(s));
        // The form is captured by copy, since s ends with this turn of the loop while the thread
        // may still be running.
        starts.emplace_back(
            [data, s] { EXPECT_TRUE(record_publish_job_folder(data, publish_job_id(s), s.dir).ok()); });
    }
    for (std::thread& start : starts) start.join();
    std::vector<std::string> listed;
    for (const records::Job& job : recorded_publish_jobs(data)) listed.push_back(job.id);
    // The ids were gathered by title number, but the record lists them sorted, so they are sorted
    // before comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(listed, ids);
}

}  // namespace
