// Download requests turned into jobs and film folders on a real library folder, and the clearing
// of finished download jobs.

#include "core/download/requests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/download/lists.hpp"
#include "core/download/probe.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/recovery.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/library/library.hpp"
#include "tests/support/ntfs_drive.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::download;
using records::DownloadQuality;
using records::JobStatus;
using records::JobTool;
using records::Section;
using records::StartDownload;
namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_file;

// Compared whole with the refusal, so a change of wording in prepare_downloads has to be made here
// too.
const std::string rights_message =
    "Tick \u201cI own this video or have permission to reuse it\u201d first. Nothing was downloaded.";

StartDownload single(const std::string& url, const std::string& title) {
    StartDownload request;
    request.info.url = url;
    request.info.title = title;
    request.info.duration_s = 42;
    request.choices.quality = DownloadQuality::p720;
    request.choices.rights = true;
    return request;
}

// Keeps the choices of single() and adds one entry per link. Titles are numbered by position, so
// the third entry is "Video 3" even when its link repeats the first one. Entry lengths stay
// unknown.
StartDownload playlist(const std::vector<std::string>& urls) {
    StartDownload request = single("https://example.com/list", "List");
    for (std::size_t i = 0; i < urls.size(); ++i)
        request.info.entries.push_back({urls[i], "Video " + std::to_string(i + 1), std::nullopt});
    return request;
}

// A library that does not exist counts as 0, as directory_iterator would throw on it. Files lying
// directly in the library count as well as folders, so a stray file shows up too.
std::size_t film_count(const fs::path& library) {
    std::error_code ec;
    if (!fs::exists(library, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(library), fs::directory_iterator()));
}

class DownloadRequests : public ::testing::Test {
protected:
    // Calls within one test share the library and the registry, so a later request meets the films
    // and jobs of the earlier ones.
    Result<std::vector<jobs::Job>> prepare(const StartDownload& request) {
        return prepare_downloads(library, request, running);
    }
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded with
    // EXPECT and an empty Job comes back. The last line never calls front() on an error or an
    // empty list.
    jobs::Job prepared_one(const StartDownload& request) {
        auto jobs = prepare(request);
        EXPECT_TRUE(jobs.ok()) << (jobs.ok() ? "" : jobs.error().message());
        EXPECT_EQ(jobs.ok() ? jobs->size() : 0u, 1u);
        return jobs.ok() && !jobs->empty() ? jobs->front() : jobs::Job{};
    }

    // Members are initialised in this order and destroyed in reverse: library reads tmp.path(),
    // and the work given to running reads go, so both tmp and go must stay declared above their
    // users.
    testing_support::TempDir tmp;
    fs::path library = tmp.path() / "library";
    // Nothing runs unless a test says so; a job that does waits for `go` or its pause.
    std::atomic<bool> go{false};
    // The null first argument leaves out the event callback. The second hands each started job a
    // part that downloads nothing and only waits, which lets a test hold a job in its running
    // state for as long as it needs.
    jobs::Running running{nullptr, [this](const jobs::Job&) -> Result<jobs::PartWork> {
                              return jobs::PartWork([this](jobs::Job&, const jobs::ControlReceiver& control,
                                                           const jobs::Progress&, std::uint32_t) -> Result<void> {
                                  // Each turn waits up to 5 ms for a pause and then looks at go
                                  // again, so either one ends the part soon after it is set.
                                  while (!go)
                                      if (control.wait_for_pause(std::chrono::milliseconds(5))) return fail(CoreError::paused());
                                  return {};
                              });
                          }};
};

// Ids are pinned as literals because a job's file is found by its id: if the hashed text changed,
// even consistently, jobs already saved would no longer be found under the id worked out for the
// same request.
TEST(DownloadJobId, HashesTheUrlTheChoicesAndThePartOnly) {
    records::DownloadSettings s;
    s.url = "https://example.com/watch?v=1";
    s.title = "Rain";
    s.choices.quality = DownloadQuality::p720;
    EXPECT_EQ(download_job_id(s), "download-20ccee4c1a1b");
    // Everything optional is switched on here, so that each change below has something to turn off
    // or alter, and section-> has a value to reach.
    s.choices = {DownloadQuality::p1080, true, true, Section{90, 125.5}, true};
    EXPECT_EQ(download_job_id(s), "download-b397e2733cf3");

    const std::string id = download_job_id(s);
    // Title, length and the rights tick may all differ without changing the id, which is why a
    // retitled video still finds its job.
    records::DownloadSettings other_title = s;
    other_title.title = "Sun";
    other_title.duration_s = 12;
    other_title.choices.rights = false;
    EXPECT_EQ(download_job_id(other_title), id);
    // The unary plus turns each lambda into a plain function pointer. Without it the six lambdas
    // would have six different types and the braced list could not be deduced.
    for (auto change : {+[](records::DownloadSettings& d) { d.choices.quality = DownloadQuality::audio; },
                        +[](records::DownloadSettings& d) { d.choices.audio_too = false; },
                        +[](records::DownloadSettings& d) { d.choices.captions = false; },
                        +[](records::DownloadSettings& d) { d.choices.section->to_s = 125.25; },
                        +[](records::DownloadSettings& d) { d.choices.section.reset(); },
                        +[](records::DownloadSettings& d) { d.url += "2"; }}) {
        // A fresh copy each round keeps the changes from piling up, so every one of them must
        // alter the id by itself.
        records::DownloadSettings changed = s;
        change(changed);
        EXPECT_NE(download_job_id(changed), id);
    }
}

// Fixes the spelling to the character: a whole number keeps its ".0", so 90 becomes "90.0", and a
// missing part is "None".
TEST(DownloadJobId, WritesThePartAsItsDebugText) {
    EXPECT_EQ(section_id_text(std::nullopt), "None");
    EXPECT_EQ(section_id_text(Section{90, 125.5}), "Some(Section { from_s: 90.0, to_s: 125.5 })");
    // The values sit on both sides of the switch to exponents: 1e-4 is still written out while
    // 9.9e-5 is not, and 9999999999999998, the last double below 1e16, is written out while 1e16
    // is not. Negative zero keeps its sign.
    const std::vector<std::pair<double, std::string>> floats = {
        {0, "0.0"},          {-0.0, "-0.0"},    {1, "1.0"},           {0.1, "0.1"},       {1e-4, "0.0001"},
        {9.9e-5, "9.9e-5"},  {5e-5, "5e-5"},    {1.5e-5, "1.5e-5"},   {1e16, "1e16"},     {1.25e17, "1.25e17"},
        {9999999999999998, "9999999999999998.0"}, {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"}, {std::nan(""), "NaN"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(id_float_text(value), text) << value;
}

// Requests with several faults pin the order of the checks: the missing tick is reported before a
// part asked of a playlist, that before a part that ends too early, and a part past the video's
// end before a bad link.
TEST_F(DownloadRequests, RefusalsComeInOrderAndCreateNothing) {
    struct Case {
        StartDownload request;
        std::string message;
    };
    std::vector<Case> cases;
    StartDownload unticked = playlist({"https://example.com/1"});
    unticked.choices.rights = false;
    unticked.choices.section = Section{5, 1};
    cases.push_back({unticked, rights_message});
    StartDownload listed_part = playlist({"https://example.com/1"});
    listed_part.choices.section = Section{5, 1};
    cases.push_back({listed_part, "Only part of the video works for one video, not a whole playlist."});
    // An empty part and a negative start get the same message as a backward one. NaN is tried at
    // either end because every ordering comparison with it is false, so a test such as "to <=
    // from" alone would let it pass.
    for (Section bad : {Section{0, 0}, Section{-1, 5}, Section{5, 4}, Section{std::nan(""), 5}, Section{0, std::nan("")}}) {
        StartDownload part = single("https://example.com/1", "Rain");
        part.choices.section = bad;
        cases.push_back({part, "The part to download must end after it starts."});
    }
    // The video lasts 42 s: a part from its end on holds nothing. A link that is no link is only
    // looked at once the part has passed.
    for (Section past : {Section{42, 50}, Section{3600, 3720}}) {
        StartDownload part = single("example.com/1", "Rain");
        part.choices.section = past;
        cases.push_back({part, "The part to download starts after the video ends (0:00:42). Choose a part inside it."});
    }
    cases.push_back({single("example.com/1", "Rain"), std::string(not_a_link)});
    for (const auto& [request, message] : cases) {
        auto jobs = prepare(request);
        ASSERT_FALSE(jobs.ok());
        EXPECT_EQ(jobs.error().message(), message);
        EXPECT_EQ(film_count(library), 0u) << message;
    }
    // The counterpart to the refusals: 12.5 to 40 lies inside the 42 s and must be accepted.
    StartDownload part = single("https://example.com/1", "Rain");
    part.choices.section = Section{12.5, 40};
    EXPECT_TRUE(prepare(part).ok());
    // Where the length is unknown the part is taken as asked; the download itself tells.
    StartDownload unknown = single("https://example.com/2", "Snow");
    unknown.info.duration_s = std::nullopt;
    unknown.choices.section = Section{60, 120};
    EXPECT_TRUE(prepare(unknown).ok());
}

// Follows one title through its forms: the colon, quotes and slash go and the blanks left behind
// collapse, giving the folder "Rain Live 2024" and the stem "rain-live-2024".
TEST_F(DownloadRequests, ANewVideoGetsAFilmFolderAndAQueuedJob) {
    const jobs::Job job = prepared_one(single("https://example.com/1", "Rain: \"Live\" / 2024"));
    const fs::path dir = library / "Rain Live 2024";
    EXPECT_EQ(job.dir, dir);
    EXPECT_EQ(job.tool, JobTool::download);
    EXPECT_EQ(job.state, JobStatus::queued);
    EXPECT_EQ(job.parts_total, 1u);
    EXPECT_TRUE(job.inputs.empty());
    // The settings keep the title exactly as asked, unlike the folder and the manifest. Keys come
    // out in alphabetical order and a missing part is written as null.
    EXPECT_EQ(*json::to_compact_json(job.settings),
              R"({"audio_too":false,"captions":false,"duration_s":42.0,"quality":"720","rights":true,)"
              R"("section":null,"title":"Rain: \"Live\" / 2024","url":"https://example.com/1"})");
    auto film = library::load_film(dir);
    ASSERT_TRUE(film.ok());
    EXPECT_EQ(film->manifest.title, "Rain Live 2024");
    EXPECT_EQ(film->manifest.stem, "rain-live-2024");
    EXPECT_EQ(film->manifest.version, 1u);
    // Preparing only makes the folder and the job, so there is no source, no facts and no files
    // yet.
    EXPECT_FALSE(film->manifest.source);
    EXPECT_FALSE(film->manifest.facts);
    EXPECT_TRUE(film->manifest.files.empty());
    EXPECT_GT(film->manifest.created_at, 0u);
    EXPECT_TRUE(fs::exists(jobs::job_path(dir, job.id)));
}

// Titles with nothing usable left fall back to "Video" for the folder and "film" for the stem.
// When the folder name is taken only the folder gets a number; title and stem stay the same.
TEST_F(DownloadRequests, FolderNamesAndStemsOfOddTitles) {
    auto a = create_video_film(library, "*?<>|");
    auto b = create_video_film(library, "|||");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->dir, library / "Video");
    EXPECT_EQ(b->dir, library / "Video 2");
    EXPECT_EQ(b->manifest.title, "Video");
    EXPECT_EQ(b->manifest.stem, "film");

    // The stem is cut to 60 characters and loses the hyphen the cut left at its end; the folder
    // takes the first 80 characters, its blanks collapsed.
    const std::string long_title = std::string(59, 'a') + " b" + std::string(30, 'c') + "\t\t" + std::string(20, 'd');
    // 59 a's, a space, one b and 19 c's make 80 characters, so the tabs and the d's lie beyond the
    // folder's cut. In the stem the space becomes a hyphen as character 60, the last one kept, and
    // is then dropped, leaving 59 a's.
    auto c = create_video_film(library, long_title);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->manifest.stem, std::string(59, 'a'));
    EXPECT_EQ(c->manifest.title, std::string(59, 'a') + " b" + std::string(19, 'c'));
    // Letters outside ASCII are kept and lowered where they have a lower case. The en dash is kept
    // too rather than turned into a hyphen, so it stands between the two hyphens made from its
    // spaces.
    auto d = create_video_film(library, "\u00c9t\u00e9 \u00e0 Phnom Penh \u2013 \u1780\u1798\u17d2\u1796\u17bb\u1787\u17b6");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->manifest.stem, "\u00e9t\u00e9-\u00e0-phnom-penh-\u2013-\u1780\u1798\u17d2\u1796\u17bb\u1787\u17b6");

    // A folder name ends in neither a full stop nor a space, as Windows drops them and drives
    // that keep its rules refuse them; one of only full stops is "Video".
    struct Case {
        std::string title, name, folder, stem;
    };
    // All rows share one library, so their order matters: "..." becomes "Video 3" after the two
    // films made above, and the second "CON" becomes "CON_ 2". "Console" only begins like a device
    // name and is left alone, and the stem "lpt1-mp4" needs no underscore.
    const std::vector<Case> cases = {
        {"Wait for it...", "Wait for it", "Wait for it", "wait-for-it"},
        {"dots...", "dots", "dots", "dots"},
        {"Episode 3 .", "Episode 3", "Episode 3", "episode-3"},
        {"Who? . . .", "Who", "Who", "who"},
        {"...", "Video", "Video 3", "film"},
        {"...Pilot", "...Pilot", "...Pilot", "pilot"},
        // A Windows device name takes "_" in the folder and the stem, whose files would be
        // device names too ("con.mp4"), never in the title.
        {"CON", "CON", "CON_", "con_"},
        {"Aux", "Aux", "Aux_", "aux_"},
        {"nul", "nul", "nul_", "nul_"},
        {"COM1", "COM1", "COM1_", "com1_"},
        {"lpt1.mp4", "lpt1.mp4", "lpt1_.mp4", "lpt1-mp4"},
        {"Con.", "Con", "Con_", "con_"},
        {"CON", "CON", "CON_ 2", "con_"},
        {"Console", "Console", "Console", "console"},
    };
    for (const Case& c : cases) {
        auto film = create_video_film(library, c.title);
        ASSERT_TRUE(film.ok()) << c.title << ": " << film.error().message();
        EXPECT_EQ(film->dir, library / c.folder) << c.title;
        EXPECT_EQ(film->manifest.title, c.name) << c.title;
        EXPECT_EQ(film->manifest.stem, c.stem) << c.title;
    }
}

// Makes a library folder inside `first` whose path is `length` bytes long, of folders short enough
// for any file system.
fs::path library_of_length(const fs::path& first, std::size_t length) {
    // `length` must exceed the length of `first` by at least 2, as the subtractions are unsigned
    // and would wrap. Each pass of the loop adds 201 bytes, a separator and 200 letters. With 3770
    // bytes to fill, 18 passes leave 152.
    fs::path deep = first;
    while (length - deep.string().size() > 250) deep /= std::string(200, 'd');
    // The 1 taken off is the separator that /= puts in. After a pass of the loop 50 to 250 bytes
    // remain, so this last name stays within 249.
    deep /= std::string(length - deep.string().size() - 1, 'l');
    fs::create_directories(deep);
    return deep;
}

// With 4086 bytes, "/Rain" makes 4091, which fits, but "/film.json" then makes 4101. With 4070
// film.json ends at 4085 and fits, while a job file's name alone, a slash, 21 characters of id and
// ".json", takes the 4075 of the film folder to 4102.
TEST_F(DownloadRequests, AFilmWhoseFilesCannotBeWrittenGoesAgainAndTheNextTryTakesItsName) {
    // The system refuses a path of 4096 bytes or more, root included. A library just short of that
    // lets the film's folder be made while its film.json cannot be (4086), or while film.json can
    // be and the job's files cannot (4070).
    for (std::size_t length : {4086u, 4070u}) {
        testing_support::TempDir base;
        // A folder of its own near the top, so that renaming it to "d" takes 199 bytes off every
        // path beneath it.
        const fs::path first = base.path() / std::string(200, 'd');
        const fs::path deep = library_of_length(first, length);
        ASSERT_EQ(deep.string().size(), length);
        auto failed = prepare_downloads(deep, single("https://example.com/1", "Rain"), running);
        ASSERT_FALSE(failed.ok()) << length;
        // The film folder made before the failure must be gone again; if it stayed, the next try
        // would be named "Rain 2".
        EXPECT_TRUE(fs::is_empty(deep)) << length << ": " << failed.error().message();

        // The same library, reached by a shorter path, takes the name the failed try would have had.
        fs::rename(first, base.path() / "d");
        // lexically_relative works on the text of the paths alone, so it does not matter that
        // `first` no longer exists under that name.
        const fs::path shorter = base.path() / "d" / deep.lexically_relative(first);
        auto again = prepare_downloads(shorter, single("https://example.com/1", "Rain"), running);
        ASSERT_TRUE(again.ok()) << length << ": " << again.error().message();
        // Compared by name: the paths are too long to read in a failure's message.
        EXPECT_EQ(again->front().dir.filename().string(), "Rain") << length;
        EXPECT_TRUE(again->front().dir.parent_path() == shorter) << length;
    }
}

// Tries the naming rules on a file system that enforces them, as far as a job file saved inside
// the folder, where an ordinary drive would accept the bad names as well.
TEST_F(DownloadRequests, OnADriveWithWindowsNameRulesTitlesEndingInFullStopsOrDeviceNamesDownload) {
    MORV_NTFS_DRIVE(drive, tmp.path() / "ntfs");
    const fs::path films = drive.path() / "Films";
    struct Case {
        std::string title, name, folder;
    };
    const std::vector<Case> cases = {
        {"Wait for it...", "Wait for it", "Wait for it"},
        {"dots...", "dots", "dots"},
        {"Episode 3 .", "Episode 3", "Episode 3"},
        // Device names, which such a drive refuses in any case and before any extension; the
        // title stays as given.
        {"CON", "CON", "CON_"},
        {"lpt1.mp4", "lpt1.mp4", "lpt1_.mp4"},
        {"Con.", "Con", "Con_"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Every row needs its own link, since a repeated one would be answered with the job
        // already there instead of a new folder.
        auto jobs =
            prepare_downloads(films, single("https://example.com/" + std::to_string(i), c.title), running);
        ASSERT_TRUE(jobs.ok()) << c.title << ": " << jobs.error().message();
        EXPECT_EQ(jobs->front().dir, films / c.folder) << c.title;
        EXPECT_TRUE(fs::exists(jobs::job_path(films / c.folder, jobs->front().id))) << c.title;
        auto film = library::load_film(films / c.folder);
        ASSERT_TRUE(film.ok()) << c.title;
        EXPECT_EQ(film->manifest.title, c.name) << c.title;
    }
    EXPECT_EQ(film_count(films), cases.size());
}

// The first request's title wins: a new title with the same link and choices returns the old job.
// Other choices give another id, hence a film of its own, numbered because "Rain" is taken.
TEST_F(DownloadRequests, AskingAgainFindsTheSameJobUnlessTheChoicesDiffer) {
    const jobs::Job first = prepared_one(single("https://example.com/1", "Rain"));
    const jobs::Job again = prepared_one(single("https://example.com/1", "Rain, retitled"));
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.dir, first.dir);
    StartDownload other = single("https://example.com/1", "Rain");
    other.choices.captions = true;
    const jobs::Job second = prepared_one(other);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.dir, library / "Rain 2");
}

TEST_F(DownloadRequests, AFinishedJobIsAnsweredUntilItsMediaIsGone) {
    jobs::Job job = prepared_one(single("https://example.com/1", "Rain"));
    // The job is finished by hand, as nothing is run in this test: a done record naming its
    // output, and a file at that path.
    job.state = JobStatus::done;
    job.parts_done = 1;
    job.output = job.dir / "rain.mp4";
    ASSERT_TRUE(jobs::save_job(job).ok());
    write_file(*job.output, "media");
    // Comparing the file's text shows that the request left the record alone, which an equal Job
    // in memory would not prove.
    const std::string saved = read_text(jobs::job_path(job.dir, job.id));

    EXPECT_EQ(prepared_one(single("https://example.com/1", "Rain")), job);
    EXPECT_EQ(read_text(jobs::job_path(job.dir, job.id)), saved);

    // The record still says done, but without its media it no longer answers the request: the job
    // is queued again in the same folder, and no second film appears.
    fs::remove(*job.output);
    const jobs::Job reopened = prepared_one(single("https://example.com/1", "Rain"));
    EXPECT_EQ(reopened.dir, job.dir);
    EXPECT_EQ(reopened.state, JobStatus::queued);
    EXPECT_EQ(film_count(library), 1u);
}

TEST_F(DownloadRequests, ARunningJobKeepsItsRecordAndWorkFolder) {
    const jobs::Job job = prepared_one(single("https://example.com/1", "Rain"));
    ASSERT_TRUE(running.start_job(job).ok());
    // The runner has saved the job as running and now waits in its part.
    for (;;) {
        // A read that fails simply goes round again, so the loop ends only on a record that was
        // read and says running.
        auto now = jobs::read_job(jobs::job_path(job.dir, job.id));
        if (now.ok() && now->state == JobStatus::running) break;
        std::this_thread::yield();
    }
    const fs::path kept = jobs::job_work_dir(job.dir, job.id) / "rain.mp4.part";
    write_file(kept, "half");
    const std::string saved = read_text(jobs::job_path(job.dir, job.id));

    const jobs::Job answered = prepared_one(single("https://example.com/1", "Rain, another title"));
    // The settings still hold the title "Rain", so the new title was not written into a job under
    // way.
    EXPECT_EQ(answered.settings, job.settings);
    EXPECT_EQ(read_text(jobs::job_path(job.dir, job.id)), saved);
    EXPECT_EQ(read_text(kept), "half");
    // Must come before wait_idle, as the part goes on waiting until go is set or it is paused.
    go = true;
    running.wait_idle();
}

// A record that cannot be parsed is not taken for a missing job; the request ends with the Json
// error.
TEST_F(DownloadRequests, AnUnreadableJobFileEndsTheRequest) {
    const jobs::Job job = prepared_one(single("https://example.com/1", "Rain"));
    write_file(jobs::job_path(job.dir, job.id), "{ not a job");
    auto jobs = prepare(single("https://example.com/1", "Rain"));
    ASSERT_FALSE(jobs.ok());
    EXPECT_EQ(jobs.error().kind, CoreError::Kind::Json);
}

TEST_F(DownloadRequests, APlaylistMakesAFilmPerVideoAndStopsAtTheFirstRefusal) {
    auto jobs = prepare(playlist({"https://example.com/1", "https://example.com/2", "https://example.com/3"}));
    ASSERT_TRUE(jobs.ok());
    ASSERT_EQ(jobs->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*jobs)[i].dir, library / ("Video " + std::to_string(i + 1)));

    // Empties the library so that the count below comes from the second request alone.
    fs::remove_all(library);
    auto refused = prepare(playlist({"https://example.com/4", "not a link at all", "https://example.com/5"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), not_a_link);
    // Entries are handled one by one, not checked beforehand: "Video 1" was made before the bad
    // link was met and keeps its job, and the third entry is never reached.
    EXPECT_EQ(film_count(library), 1u);
    auto first = library::load_film(library / "Video 1");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(jobs::list_film_jobs(first->dir).size(), 1u);
}

// The third entry is titled "Video 3", but ids ignore titles, so it matches the first. The answer
// lists that job once, giving two jobs for three entries.
TEST_F(DownloadRequests, AVideoTwiceInOnePlaylistIsOneJob) {
    auto jobs = prepare(playlist({"https://example.com/1", "https://example.com/2", "https://example.com/1"}));
    ASSERT_TRUE(jobs.ok());
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_NE((*jobs)[0].id, (*jobs)[1].id);
    EXPECT_EQ(film_count(library), 2u);
}

TEST_F(DownloadRequests, TwoRequestsAtOnceMakeOneFilm) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes only its own element and no lock is needed. A
    // request that fails leaves its element empty, which the last comparison catches.
    std::vector<std::string> dirs(8);
    for (std::size_t i = 0; i < dirs.size(); ++i)
        threads.emplace_back([&, i] {
            auto jobs = prepare(single("https://example.com/1", "Rain"));
            if (jobs.ok() && jobs->size() == 1) dirs[i] = jobs->front().dir.string();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(film_count(library), 1u);
    for (const std::string& dir : dirs) EXPECT_EQ(dir, (library / "Rain").string());
}

class ClearDownloads : public DownloadRequests {
protected:
    // Goes through a real request for the folder and then overwrites state and tool, so a split
    // job still has an id beginning with "download-". The link must differ on each call, or the
    // earlier job would come back.
    jobs::Job saved_job(const std::string& url, JobStatus state, JobTool tool = JobTool::download) {
        jobs::Job job = prepared_one(single(url, "Film"));
        job.state = state;
        job.tool = tool;
        EXPECT_TRUE(jobs::save_job(job).ok());
        write_file(jobs::job_work_dir(job.dir, job.id) / "left.part", "x");
        return job;
    }
    // Both the record and the work folder must remain, so losing either one counts as cleared.
    static bool has_files(const jobs::Job& job) {
        return fs::exists(jobs::job_path(job.dir, job.id)) && fs::exists(jobs::job_work_dir(job.dir, job.id));
    }
};

TEST_F(ClearDownloads, RemovesOnlyFinishedDownloadJobsThatAreWhatThePairSays) {
    const jobs::Job done = saved_job("https://example.com/done", JobStatus::done);
    write_file(done.dir / "film.mp4", "media");
    std::vector<jobs::Job> kept;
    for (JobStatus state : {JobStatus::queued, JobStatus::running, JobStatus::paused, JobStatus::failed})
        kept.push_back(saved_job("https://example.com/" + std::to_string(static_cast<int>(state)), state));
    kept.push_back(saved_job("https://example.com/split", JobStatus::done, JobTool::split));
    // A record copied from another film names that film: the pair of this folder is not trusted.
    const jobs::Job elsewhere = saved_job("https://example.com/copied", JobStatus::done);
    write_file(jobs::job_path(done.dir, elsewhere.id), *json::to_pretty_json(elsewhere));
    write_file(jobs::job_work_dir(done.dir, elsewhere.id) / "x", "x");
    // A finished download's record lying outside the film, named by a pair whose id climbs out.
    const std::string climbing = "../../../../escape";
    jobs::Job outside = done;
    outside.id = climbing;
    // The path of a job file lies two folders below its film, so four steps up pass those two, the
    // film and the library, and end in tmp. The copy differs from `done` in its id alone, so its
    // state and tool give no reason to keep it.
    write_file(jobs::job_path(done.dir, climbing), *json::to_pretty_json(outside));
    ASSERT_TRUE(fs::exists(tmp.path() / "escape.json"));

    std::vector<records::DownloadJobRef> pairs = {{done.dir, climbing}, {done.dir, "download-000000000000"},
                                                  {done.dir, elsewhere.id}};
    for (const jobs::Job& job : kept) pairs.push_back({job.dir, job.id});
    // The one pair to be cleared comes last, which shows that the pairs passed over before it,
    // among them an id with no job, do not stop the work.
    pairs.push_back({done.dir, done.id});

    ASSERT_TRUE(clear_download_jobs(pairs).ok());
    EXPECT_FALSE(fs::exists(jobs::job_path(done.dir, done.id)));
    EXPECT_FALSE(fs::exists(jobs::job_work_dir(done.dir, done.id)));
    // Clearing takes away the record and the work folder, while the downloaded media and the
    // film's own manifest stay.
    EXPECT_TRUE(fs::exists(done.dir / "film.mp4"));
    EXPECT_TRUE(fs::exists(done.dir / "film.json"));
    for (const jobs::Job& job : kept) EXPECT_TRUE(has_files(job)) << job.dir;
    EXPECT_TRUE(fs::exists(jobs::job_path(done.dir, elsewhere.id)));
    EXPECT_TRUE(fs::exists(jobs::job_work_dir(done.dir, elsewhere.id)));
    EXPECT_TRUE(has_files(elsewhere));
    EXPECT_TRUE(fs::exists(tmp.path() / "escape.json"));
}

}  // namespace
