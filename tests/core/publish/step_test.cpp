// Publish jobs run by the job runner against a publishing site on 127.0.0.1, with episodes made
// by ffmpeg: a new series and an existing one, what goes to the site and what is kept in the
// work folder, pauses during the sign-in's upload and during a request that is not raced, and
// resuming.

#include "core/publish/step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/keys/keys.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/publish/job.hpp"
#include "core/publish/upload.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/publish_site.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::publish;
using namespace std::chrono_literals;
using records::Job;
using records::JobStatus;
using testing_support::LoopbackServer;
using testing_support::MemoryCredentialStore;
using testing_support::PublishSite;
namespace fs = std::filesystem;

// Gives the file's text, or the fixed text <missing> when the read fails for whatever reason, so
// an absent record shows up as an ordinary mismatch in EXPECT_EQ instead of ending the test.
std::string text_or_missing(const fs::path& path) {
    auto bytes = library::read_whole_file(path, library::record_file_limit);
    return bytes ? *bytes : std::string("<missing>");
}

using testing_support::answer;

// A 200 answer that the server keeps back. The tests call wait_until_held() to know the request
// has arrived, then pause the job with the request still open, or release the answer by hand.
LoopbackServer::Answer held(std::string body) {
    LoopbackServer::Answer a = answer(200, std::move(body));
    a.hold = true;
    return a;
}

// One publishing form, one loopback site and one in-memory password store per test. A test changes
// the settings, calls open() to get a job from them and run() to carry it out, then compares the
// site's request log with the records in the job's work folder.
class PublishStep : public ::testing::Test {
protected:
    PublishStep() {
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        // The store must be in place before the password is saved, because both calls go through
        // process-wide state: the other way round the password would land in whichever store was
        // set before.
        keys::set_credential_store(store);
        EXPECT_TRUE(keys::save_site_password(keys::KeyId::orvanta_max, "pw").ok());
        // Waits between upload attempts shrink to a millisecond, so tests that make the upload try
        // again stay quick.
        timings.site_upload_retry = 1ms;
        film = tmp.path() / "Show";
        fs::create_directories(film);
        // Both episodes hold the same bytes. Their upload ids differ all the same, since the id is
        // made from path, size and modification time, not from content.
        for (const char* name : {"Show ep-01.mp4", "Show ep-02.mp4"})
            fs::copy_file(testing_support::media_file("h264_aac.mp4"), film / name);
        // These contents are 12 bytes long, and so are the banner's. The first test passes that 12
        // to upload_id when it works out the expected picture names.
        EXPECT_TRUE(library::write_atomic(film / "poster.png", "poster bytes").ok());
        EXPECT_TRUE(library::write_atomic(film / "banner.jpg", "banner bytes").ok());

        settings.url = site.url() + "/";
        settings.email = " ed@site.kh ";
        settings.dir = film;
        settings.series.title = "Show";
        settings.series.slug = "show";
        settings.episodes = {{film / "Show ep-01.mp4", "Episode 1"}, {film / "Show ep-02.mp4", "Episode 2"}};
    }
    // The credential store is global, so a fresh empty one replaces this test's store. Without
    // that the saved password would still be there for the next test in the process.
    ~PublishStep() override { keys::set_credential_store(std::make_shared<MemoryCredentialStore>()); }

    // Asks for a job from the current settings. After a failed run this can hand back the earlier
    // job, resumed or reset, while after a finished one it starts anew. On failure it records a
    // test failure and returns an empty Job, so the caller goes on.
    Job open() {
        auto job = publish_open_job(settings);
        EXPECT_TRUE(job.ok()) << job.error().message();
        return job ? *job : Job{};
    }
    // Runs the job as the registry would, from its saved record, noting each note it shows.
    Job run(const Job& job, const jobs::ControlReceiver& control = {}) {
        const jobs::Progress progress = [this](const Job& j) {
            std::lock_guard lock(mutex);
            // Progress arrives many times under one note, so a note equal to the last one is
            // dropped. One that comes back after a different note is recorded again, which keeps
            // the list in order of events.
            if (!j.note.empty() && (notes.empty() || notes.back() != j.note)) notes.push_back(j.note);
            fractions.push_back(j.part_fraction);
        };
        // The record on disk decides what runs; the argument mainly supplies the folder and id. A
        // test that edits a Job must therefore call save_job first, and a test may pass the Job it
        // first opened to resume a later state.
        auto saved = jobs::read_job(jobs::job_path(job.dir, job.id));
        EXPECT_TRUE(saved.ok());
        return jobs::run_job_with(saved ? *saved : job, control, progress,
                                  [this](const Job& j) { return prepare_publish_step(j, timings); });
    }
    // Runs the job until the site holds its first video upload, then pauses it there.
    Job pause_in_the_first_video_upload(const Job& job) {
        // The flag sits behind a shared pointer so that copies of the callback share it and the
        // lambda can change it. The override stays installed after this method returns, but with
        // the flag spent a resumed run gets the site's own answers.
        site.override_answer = [once = std::make_shared<bool>(true)](
                                   const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
            if (seen.method == "POST" && seen.target.find("kind=video") != std::string::npos && *once) {
                *once = false;
                // The pause ends the upload while this answer is still held, so the name in it
                // must not turn up in a record.
                return held(R"({"name":"never-read"})");
            }
            return std::nullopt;
        };
        jobs::JobControl control;
        Job paused;
        // The run blocks until it ends, so it needs its own thread while this one waits for the
        // site to hold the request and then pauses.
        std::thread running([&] { paused = run(job, control.subscribe()); });
        // Waiting here puts the pause inside the upload. Set earlier, it could stop the job before
        // the video's first bytes were sent, and the test would cover another case.
        site.server().wait_until_held();
        control.set(1);
        // The thread writes to paused, so the value may be read only after the join.
        running.join();
        return paused;
    }
    // Worked out from the job's folder and id alone, so it can be used before the folder exists;
    // some tests create it themselves to plant records.
    fs::path work(const Job& job) const { return jobs::job_work_dir(job.dir, job.id); }
    // Counts requests whose target begins with the given text, query included, so
    // "/api/upload?kind=image" matches whatever follows. Without a method, requests of every
    // method count. The log covers the whole test, so counts add up over several runs.
    std::size_t count(const std::string& start, const std::string& method = "") const {
        std::size_t n = 0;
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        // The whole condition is a bool that adds 0 or 1.
        for (const auto& s : site.requests())
            n += s.target.rfind(start, 0) == 0 && (method.empty() || s.method == method);
        return n;
    }
    std::vector<std::string> logs(const Job& job) const {
        std::vector<std::string> out;
        for (const auto& line : job.log) out.push_back(line.text);
        return out;
    }
    // The name the test site gives a finished video: a fixed prefix and the first eight characters
    // of the upload id. Size and time are read from disk at the call, so the file must still exist
    // and be unchanged since its upload.
    std::string video_name(const fs::path& path) const {
        return "site-video-" + upload_id(path, fs::file_size(path), modified_seconds(path)).substr(0, 8);
    }

    // Declared first and so destroyed last: the members below, the site among them, are gone
    // before the folder is removed.
    testing_support::TempDir tmp;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    PublishSite site;
    PublishTimings timings;
    fs::path film;
    records::PublishSettings settings;
    // Guards notes and fractions while the progress callback writes them. The tests read both
    // without the lock, after the run has returned.
    std::mutex mutex;
    std::vector<std::string> notes;
    std::vector<float> fractions;
};

TEST_F(PublishStep, ANewSeriesWithPicturesAndTwoEpisodesIsPublished) {
    // Fills in nearly the whole form, so that the check on the creation request covers each kind
    // of field: text beyond ASCII, numbers, prices, repeated genres and uploaded pictures.
    settings.series.title_km = "ស្រមោល";
    settings.series.genres = {3, -2, 7};
    settings.series.episode_price = 5;
    // Prices are sent with two decimals, so 1234.567 must arrive as 1234.57, and the negative
    // earlier price below must arrive as 0.00. The genre -2, by contrast, goes through unchanged.
    settings.series.full_price = 1234.567;
    settings.series.full_price_was = -5;
    settings.series.views_base = 100;
    settings.series.color = "#ff0000";
    settings.series.published = true;
    settings.poster = film / "poster.png";
    settings.banner = film / "banner.jpg";
    settings.season = 2;
    const Job done = run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    // Three parts: part 0 makes the series with its pictures, and then comes one part for each of
    // the two episodes. The other tests count parts_done the same way.
    EXPECT_EQ(done.parts_done, 3u);
    EXPECT_EQ(done.output, fs::path(site.url() + "/admin/series/42"));

    EXPECT_EQ(count("/api/admin/login"), 1u);
    const auto logins = site.requests_to("/api/admin/login");
    EXPECT_EQ(logins[0].body, R"({"email":"ed@site.kh","password":"pw"})");
    // An upload opens with one GET that asks the site where to start, so two GETs mean that two
    // pictures were uploaded.
    EXPECT_EQ(count("/api/upload?kind=image", "GET"), 2u);

    const auto creates = site.requests_to("/api/admin/series");
    ASSERT_EQ(creates.size(), 1u);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& part : creates[0].parts) {
        // The values must be plain form fields. A file name or content type on a part would mark
        // it as an attached file, while pictures are named here by what their upload returned.
        EXPECT_TRUE(part.filename.empty() && part.content_type.empty()) << part.name;
        fields.emplace_back(part.name, part.content);
    }
    const std::string poster = "site-image-" + upload_id(*settings.poster, 12, modified_seconds(*settings.poster)).substr(0, 8);
    const std::string banner = "site-image-" + upload_id(*settings.banner, 12, modified_seconds(*settings.banner)).substr(0, 8);
    // Compared as an ordered list of pairs rather than a map, because genres appears three times
    // and a map would keep one of them. Empty texts are expected as empty fields, not left out.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"title", "Show"},           {"slug", "show"},           {"title_km", "ស្រមោល"},
                          {"synopsis", ""},             {"synopsis_km", ""},        {"free_episodes", "0"},
                          {"episode_price", "5"},       {"full_price", "1234.57"},  {"full_price_was", "0.00"},
                          {"views_base", "100"},        {"credit", ""},             {"color", "#ff0000"},
                          {"published", "1"},           {"genres", "3"},            {"genres", "-2"},
                          {"genres", "7"},              {"poster", poster},         {"banner", banner},
                      }));
    // The token from the login reply comes back as a cookie on later requests.
    EXPECT_EQ(creates[0].header("Cookie"), "qz_session=tok-1");

    const auto adds = site.requests_to("/api/admin/episodes");
    ASSERT_EQ(adds.size(), 2u);
    const std::string first = video_name(settings.episodes[0].path);
    const std::string second = video_name(settings.episodes[1].path);
    // The clip lasts half a second and its length is rounded up, hence 1.0. The comparison is on
    // raw text, so key order and number format count too: a bare 1 would fail.
    EXPECT_EQ(adds[0].body, R"({"duration":1.0,"season":2,"series_id":42,"title":"Episode 1","video":")" + first + R"("})");
    EXPECT_EQ(adds[1].body, R"({"duration":1.0,"season":2,"series_id":42,"title":"Episode 2","video":")" + second + R"("})");
    EXPECT_EQ(adds[0].header("Content-Type"), "application/json");

    // These records are what a resumed run relies on: series.json ties the job to its series, and
    // an ep-N.json marks that episode as added, so neither is sent to the site twice.
    EXPECT_EQ(text_or_missing(work(done) / "series.json"), R"({"series_id":42})");
    EXPECT_EQ(text_or_missing(work(done) / "ep-1.json"), R"({"number":1,"video":")" + first + R"("})");
    EXPECT_EQ(text_or_missing(work(done) / "ep-2.json"), R"({"number":2,"video":")" + second + R"("})");

    // The exact sequence shows the order of the work: sign in, pictures, series, then upload and
    // add for one episode before the next one starts.
    EXPECT_EQ(notes, (std::vector<std::string>{"Signing in", "Uploading the poster", "Uploading the banner",
                                               "Creating the series", "Uploading episode 1 of 2", "Adding episode 1",
                                               "Uploading episode 2 of 2", "Adding episode 2", "Finished"}));
    const auto lines = logs(done);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Created series 42"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Episode 2 is number 2 on the site"), lines.end());
    // std::find compares floats exactly, so the run must report this very fraction at some point.
    EXPECT_NE(std::find(fractions.begin(), fractions.end(), 0.98f), fractions.end());
}

TEST_F(PublishStep, AnExistingSeriesIsFoundAndNothingElseIsSent) {
    // With a series id and no details of its own, the form points at a series already on the site.
    // The poster set below is then left alone: no picture upload and no creation request may
    // appear.
    settings.series = {};
    settings.series_id = 7;
    settings.poster = film / "poster.png";
    settings.episodes.resize(1);
    const Job done = run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(done.output, fs::path(site.url() + "/admin/series/7"));
    EXPECT_EQ(text_or_missing(work(done) / "series.json"), R"({"series_id":7})");
    EXPECT_EQ(count("/api/upload?kind=image"), 0u);
    EXPECT_EQ(count("/api/admin/series", "POST"), 0u);
    EXPECT_EQ(count("/api/admin/login"), 1u);
    // The first note is about finding the series, not signing in, although the run as a whole
    // still signs in once.
    EXPECT_EQ(notes.front(), "Finding the series");
    EXPECT_EQ(notes[1], "Uploading episode 1 of 1");
    for (const auto& line : logs(done)) EXPECT_EQ(line.find("Created series"), std::string::npos);
    const auto adds = site.requests_to("/api/admin/episodes");
    ASSERT_EQ(adds.size(), 1u);
    // No season was chosen, so the key must be absent from the body altogether, not sent as null
    // or zero.
    EXPECT_EQ(adds[0].body.find("season"), std::string::npos) << adds[0].body;

    // The job above is done, so this opens another one, for an id the test site does not list. It
    // must fail in part 0 and leave no series.json, which a resume would otherwise take as proof
    // that the series was found.
    settings.series_id = 9;
    const Job gone = run(open());
    EXPECT_EQ(gone.state, JobStatus::failed);
    EXPECT_EQ(gone.error, "Series 9 is no longer on the site. Choose another one.");
    EXPECT_FALSE(fs::exists(work(gone) / "series.json"));
}

TEST_F(PublishStep, TheSeriesIdMustBeAWholeNumber) {
    // Pairs a creation reply with the record it must lead to; nullopt means the job must fail. The
    // id has to be a JSON integer: 42.0 and "42" are refused although they look like one, while -3
    // passes since its sign is not checked.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"id":42.0})", std::nullopt}, {R"({"id":"42"})", std::nullopt}, {R"({"ok":true})", std::nullopt},
        {"<html>made</html>", std::nullopt}, {R"({"id":-3})", R"({"series_id":-3})"},
    };
    int n = 0;
    for (const auto& [reply, record] : cases) {
        SCOPED_TRACE(reply);
        site.create_reply = reply;
        settings.series.slug = "show-" + std::to_string(n++);  // a job of its own
        const Job ended = run(open());
        if (record) {
            EXPECT_EQ(ended.state, JobStatus::done) << ended.error.value_or("");
            EXPECT_EQ(text_or_missing(work(ended) / "series.json"), *record);
        } else {
            EXPECT_EQ(ended.state, JobStatus::failed);
            EXPECT_EQ(ended.error, "The site made the series but sent no id.");
            // A record written here would let a resume carry on with a series whose id is unknown.
            EXPECT_FALSE(fs::exists(work(ended) / "series.json"));
        }
    }
}

TEST_F(PublishStep, PausedDuringAVideoUploadItSignsInAgainAndAddsTheEpisodeOnce) {
    settings.episodes.resize(1);
    const Job job = open();
    const Job paused = pause_in_the_first_video_upload(job);
    EXPECT_EQ(paused.state, JobStatus::paused);
    // Part 0, the series, is finished and saved. The interrupted episode does not count, not even
    // in part, so the resume starts its part again.
    EXPECT_EQ(paused.parts_done, 1u);
    EXPECT_FALSE(fs::exists(work(paused) / "ep-1.json"));
    EXPECT_EQ(count("/api/admin/episodes"), 0u);

    // The Job from before the pause is enough here, because run() reads the saved record with its
    // one finished part.
    const Job done = run(job);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    // One sign-in per run: the session is not carried over a pause. The series and the episode
    // still reach the site once.
    EXPECT_EQ(count("/api/admin/login"), 2u);
    EXPECT_EQ(count("/api/admin/series", "POST"), 1u);
    EXPECT_EQ(count("/api/admin/episodes"), 1u);
    EXPECT_TRUE(fs::exists(work(done) / "ep-1.json"));
}

// Killed after the series was created and its record written, before the job saved the part:
// the resume finds the record and the site has one series in all.
TEST_F(PublishStep, AKillAfterTheSeriesWasRecordedCreatesNoSecondSeries) {
    settings.episodes.resize(1);
    // The first run stops once part 0 is behind it.
    const Job paused = pause_in_the_first_video_upload(open());
    ASSERT_EQ(paused.parts_done, 1u);
    ASSERT_TRUE(fs::exists(work(paused) / "series.json"));
    // The job as a kill before part 0 was saved leaves it: the series' record on disk, part 0 to run.
    Job killed = paused;
    // Turns the paused job back into one whose first part was not yet saved. The output is cleared
    // because part 0 sets it, so the check at the end shows that part 0 ran again and took the
    // address from the record.
    killed.parts_done = 0;
    killed.output.reset();
    // Must be saved, since run() starts from the file and would otherwise still see one finished
    // part.
    ASSERT_TRUE(jobs::save_job(killed).ok());

    const Job done = run(killed);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(count("/api/admin/series", "POST"), 1u);
    EXPECT_EQ(count("/api/admin/episodes"), 1u);
    EXPECT_EQ(done.output, fs::path(site.url() + "/admin/series/42"));
}

TEST_F(PublishStep, APauseDuringTheAddEpisodeRequestLetsItFinish) {
    bool once = true;
    site.override_answer = [&once](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        // Holds back the first add-episode request. Cutting that request off would leave it
        // unknown whether the site had added the episode, so the run has to wait for the reply and
        // record it before it pauses.
        if (seen.target == "/api/admin/episodes" && once) {
            once = false;
            return held(R"({"number":12})");
        }
        return std::nullopt;
    };
    const Job job = open();
    jobs::JobControl control;
    Job paused;
    std::thread running([&] { paused = run(job, control.subscribe()); });
    site.server().wait_until_held();
    // The pause comes before the release. The other way round, the run could get the answer and
    // move on to episode 2 before it saw the pause, and parts_done would not be certain.
    control.set(1);
    site.server().release();
    running.join();
    EXPECT_EQ(paused.state, JobStatus::paused);
    // The series and episode 1: the part under way when the pause came was completed, and the next
    // one was not begun.
    EXPECT_EQ(paused.parts_done, 2u);
    // The 12 comes from the held answer, which proves that the reply was read after the pause was
    // set.
    EXPECT_EQ(text_or_missing(work(paused) / "ep-1.json"),
              R"({"number":12,"video":")" + video_name(settings.episodes[0].path) + R"("})");
    const auto lines = logs(paused);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Episode 1 is number 12 on the site"), lines.end());
    EXPECT_EQ(count("/api/admin/episodes"), 1u);
}

TEST_F(PublishStep, AnEpisodeWithItsRecordIsDoneWithoutTheSite) {
    // Nothing listens at this address, so a request would fail the job. Ending as done is the
    // proof that the records were enough.
    settings.url = testing_support::closed_loopback_url();
    Job job = open();
    fs::create_directories(work(job));
    ASSERT_TRUE(library::write_atomic(work(job) / "series.json", R"({"series_id":42})").ok());
    ASSERT_TRUE(library::write_atomic(work(job) / "ep-1.json", R"({"number":1,"video":"v"})").ok());
    // For an episode the presence of the record is what counts; its content is not parsed. The
    // video removed below shows likewise that a recorded episode's file is not needed.
    ASSERT_TRUE(library::write_atomic(work(job) / "ep-2.json", "not even JSON").ok());
    fs::remove(settings.episodes[0].path);
    job.parts_done = 1;
    job.state = JobStatus::paused;
    ASSERT_TRUE(jobs::save_job(job).ok());
    const Job done = run(job);
    EXPECT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_TRUE(site.requests().empty());

    // Without series.json an episode part fails before it sends anything.
    settings.url = site.url();
    settings.series.slug = "other";
    Job lost = open();
    lost.parts_done = 1;
    lost.state = JobStatus::paused;
    ASSERT_TRUE(jobs::save_job(lost).ok());
    const Job failed = run(lost);
    EXPECT_EQ(failed.state, JobStatus::failed);
    // The failure is the plain missing-file error from reading series.json, with the system's own
    // wording for ENOENT.
    EXPECT_EQ(failed.error, CoreError::io(std::error_code(ENOENT, std::system_category())).message());
    EXPECT_TRUE(site.requests().empty());

    // One that does not read as the series record is the reader's error.
    fs::create_directories(work(lost));
    ASSERT_TRUE(library::write_atomic(work(lost) / "series.json", R"({"series_id":"42"})").ok());
    const Job unreadable = run(lost);
    EXPECT_EQ(unreadable.state, JobStatus::failed);
    // The beginning alone is compared, as the rest of the sentence is the reader's detail on what
    // was wrong.
    EXPECT_EQ(unreadable.error->rfind("could not read JSON: ", 0), 0u) << *unreadable.error;
}

// Each episode is sent with the length its picture plays, its sound's when it has none, rounded
// up: never its file's declared length, which a subtitle track running on past the picture makes
// longer.
TEST_F(PublishStep, EachEpisodeIsSentWithItsPictureLength) {
    // One subtitle shown from 8 to 9 seconds. Muxed in, it stretches the file's length to about 9
    // seconds while picture and sound stop near 2, so a wrong source for the duration would show.
    testing_support::write_file(film / "late.srt", "1\n00:00:08,000 --> 00:00:09,000\nLate\n");
    struct Case {
        std::string what;
        // ffmpeg's inputs, before the subtitles, and its streams; no inputs for the half-second film.
        std::vector<std::string> sources, streams;
        // Kept as text because it is pasted into the expected JSON: 2.2 and 2.5 seconds both round
        // up to 3.0, and half a second to 1.0.
        std::string duration;
    };
    const std::vector<Case> cases = {
        {"a picture of 2.2 s whose subtitles run to 9 s",
         {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2.2", "-f", "lavfi", "-i",
          "sine=sample_rate=48000:duration=2.2"},
         {"-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
         "3.0"},
        {"sound of 2.5 s alone whose subtitles run to 9 s",
         {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2.5"},
         {"-map", "0:a", "-map", "1:s", "-c:a", "aac"},
         "3.0"},
        {"a film of half a second", {}, {}, "1.0"},
    };
    settings.episodes.clear();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const fs::path path = film / ("Length ep-0" + std::to_string(i + 1) + ".mp4");
        if (c.sources.empty()) {
            fs::copy_file(testing_support::media_file("h264_aac.mp4"), path);
        } else {
            std::vector<std::string> args = c.sources;
            // The subtitles are added after the other inputs, so their index equals the number of
            // sources: 2 with picture and sound, 1 with sound alone. The -map values in the table
            // depend on that order.
            args.insert(args.end(), {"-i", (film / "late.srt").string()});
            args.insert(args.end(), c.streams.begin(), c.streams.end());
            args.insert(args.end(), {"-c:s", "mov_text", path.string()});
            ASSERT_EQ(testing_support::run_real_ffmpeg(args), "") << c.what;
        }
        settings.episodes.push_back({path, "Episode " + std::to_string(i + 1)});
    }
    const Job done = run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    const auto adds = site.requests_to("/api/admin/episodes");
    ASSERT_EQ(adds.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(adds[i].body, R"({"duration":)" + cases[i].duration + R"(,"series_id":42,"title":"Episode )" +
                                    std::to_string(i + 1) + R"(","video":")" +
                                    video_name(settings.episodes[i].path) + R"("})")
            << cases[i].what;
}

// The site refuses the first add-episode request for each of these titles, with a sentence.
PublishSite::Override refusing_titles(std::vector<std::string> titles) {
    // Shared and not copied, so a title struck off stays struck off in whatever copy of the
    // callback answers next.
    auto left = std::make_shared<std::vector<std::string>>(std::move(titles));
    return [left](const PublishSite::Seen& seen, std::size_t) -> std::optional<LoopbackServer::Answer> {
        if (seen.target != "/api/admin/episodes") return std::nullopt;
        for (auto it = left->begin(); it != left->end(); ++it) {
            if (seen.body.find("\"title\":\"" + *it + "\"") == std::string::npos) continue;
            // Erasing makes the iterator invalid, which is why the function returns straight
            // after. The same title is accepted the next time.
            left->erase(it);
            return answer(500, R"({"error":"The video server is busy."})");
        }
        return std::nullopt;
    };
}

TEST_F(PublishStep, AnEpisodeRetitledAfterItFailedGoesToTheSameSeriesWithItsNewTitle) {
    // Both titles are refused once, so the new title needs a second attempt as well: one job is
    // taken through a changed form and through an unchanged one.
    site.override_answer = refusing_titles({"Episode 2", "Finale ភាគចុង"});
    const Job first = open();
    const Job failed = run(first);
    ASSERT_EQ(failed.state, JobStatus::failed);
    EXPECT_EQ(failed.error, "The site said: The video server is busy.");
    ASSERT_EQ(failed.parts_done, 2u);

    settings.episodes[1].title = "Finale ភាគចុង";
    const Job retitled = open();
    // A changed title keeps the job's id but sends it back to part 0. The series made earlier is
    // carried in its settings as series_id 42, so part 0 finds that series instead of creating a
    // second one.
    EXPECT_EQ(retitled.id, first.id);
    EXPECT_EQ(retitled.parts_done, 0u);
    auto kept = records::publish_settings_from_value(retitled.settings);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->series_id, 42);
    // Refused once more: asked again with the same form, the job is resumed where it stopped.
    const Job refused = run(retitled);
    ASSERT_EQ(refused.state, JobStatus::failed);
    ASSERT_EQ(refused.parts_done, 2u);
    const Job resumed = open();
    // Nothing in the form changed this time, so the job keeps its two finished parts, and the same
    // created_at shows that it is the retitled job and not a replacement.
    EXPECT_EQ(resumed.parts_done, 2u);
    EXPECT_EQ(resumed.created_at, retitled.created_at);
    const Job done = run(resumed);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(done.output, fs::path(site.url() + "/admin/series/42"));

    EXPECT_EQ(count("/api/admin/series", "POST"), 1u);
    std::vector<std::string> added;
    for (const auto& seen : site.requests_to("/api/admin/episodes")) added.push_back(seen.body);
    const std::string one = R"({"duration":1.0,"series_id":42,"title":"Episode 1","video":")" +
                            video_name(settings.episodes[0].path) + R"("})";
    const std::string two = R"({"duration":1.0,"series_id":42,"title":"Finale ភាគចុង","video":")" +
                            video_name(settings.episodes[1].path) + R"("})";
    // Episode 1 once; the old title once, refused; the new one refused, then taken.
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[0], one);
    EXPECT_NE(added[1].find("\"title\":\"Episode 2\""), std::string::npos) << added[1];
    EXPECT_EQ(added[2], two);
    EXPECT_EQ(added[3], two);
}

TEST_F(PublishStep, AnExistingSeriesGetsNoEpisodeTwiceWhenTheFormChangesAfterAFailure) {
    settings.series = {};
    settings.series_id = 7;
    site.override_answer = refusing_titles({"Episode 2"});
    ASSERT_EQ(run(open()).state, JobStatus::failed);
    settings.episodes[1].title = "Finale";
    const Job done = run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    std::vector<std::string> titles;
    // Cuts the body from its title key on, so the checks below do not depend on the fields in
    // front of it. A body without a title would make substr throw and fail the test.
    for (const auto& seen : site.requests_to("/api/admin/episodes"))
        titles.push_back(seen.body.substr(seen.body.find("\"title\"")));
    // Episode 1 accepted, Episode 2 refused, Finale accepted. A second Episode 1 would mean that
    // the changed form had lost the first run's records.
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[0].rfind("\"title\":\"Episode 1\"", 0), 0u) << titles[0];
    EXPECT_EQ(titles[1].rfind("\"title\":\"Episode 2\"", 0), 0u) << titles[1];
    EXPECT_EQ(titles[2].rfind("\"title\":\"Finale\"", 0), 0u) << titles[2];
}

TEST_F(PublishStep, ANewSeriesWhoseFirstEpisodeFailedGetsTheReplacedVideoAndNoSecondSeries) {
    // The contents are plain text, so the episode part fails after the series exists but before an
    // add request goes out. That is why one add request is expected at the end.
    ASSERT_TRUE(library::write_atomic(film / "Show ep-01 wrong.mp4", "not a video").ok());
    settings.episodes = {{film / "Show ep-01 wrong.mp4", "Episode 1"}};
    const Job failed = run(open());
    ASSERT_EQ(failed.state, JobStatus::failed);
    ASSERT_EQ(failed.parts_done, 1u);
    ASSERT_EQ(count("/api/admin/series", "POST"), 1u);

    settings.episodes = {{film / "Show ep-01.mp4", "Episode 1"}};
    const Job done = run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(count("/api/admin/series", "POST"), 1u);
    const auto adds = site.requests_to("/api/admin/episodes");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].body, R"({"duration":1.0,"series_id":42,"title":"Episode 1","video":")" +
                                video_name(settings.episodes[0].path) + R"("})");
    EXPECT_EQ(done.output, fs::path(site.url() + "/admin/series/42"));

    // Once that job is done, the same form asked again is a new series, as before.
    const Job again = run(open());
    ASSERT_EQ(again.state, JobStatus::done) << again.error.value_or("");
    EXPECT_EQ(count("/api/admin/series", "POST"), 2u);
}

TEST_F(PublishStep, AFailedEpisodeTriedAgainUnchangedSendsOnlyWhatIsMissing) {
    site.override_answer = refusing_titles({"Episode 2"});
    const Job failed = run(open());
    ASSERT_EQ(failed.state, JobStatus::failed);
    // The log keeps growing, so this count marks where the second run's upload requests begin.
    const std::size_t uploads_before = site.requests_to("/api/upload").size();
    const Job again = open();
    EXPECT_EQ(again.parts_done, 2u);
    const Job done = run(again);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(count("/api/admin/series", "POST"), 1u);
    const auto adds = site.requests_to("/api/admin/episodes");
    // Episode 1, Episode 2 refused, then Episode 2 again. The accepted episode is not repeated.
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_NE(adds[2].body.find("\"title\":\"Episode 2\""), std::string::npos) << adds[2].body;
    // The second video was whole on the site already: none of its bytes go again.
    const auto uploads = site.requests_to("/api/upload");
    // Without at least one new request the loop below would check nothing and still pass.
    ASSERT_GT(uploads.size(), uploads_before);
    for (std::size_t i = uploads_before; i < uploads.size(); ++i)
        EXPECT_EQ(uploads[i].body.size(), 0u) << uploads[i].target;
}

TEST_F(PublishStep, AFailedSignInLeavesTheRunWithoutASession) {
    keys::set_credential_store(store);
    ASSERT_TRUE(keys::delete_key_entry(keys::KeyId::orvanta_max).ok());
    const Job job = open();
    // A missing password is noticed before the site is contacted, so the request log stays empty.
    const Job failed = run(job);
    EXPECT_EQ(failed.state, JobStatus::failed);
    EXPECT_EQ(failed.error, "No Orvanta Max password is saved. Sign in in Settings first.");
    EXPECT_TRUE(site.requests().empty());

    // With the password back, the same failed job can run again and gets as far as the login. The
    // error below then comes from the site's reply and not from the password store.
    ASSERT_TRUE(keys::save_site_password(keys::KeyId::orvanta_max, "pw").ok());
    site.token = "";
    const Job refused = run(job);
    EXPECT_EQ(refused.error, "The site signed in but sent no session.");
}

}  // namespace
