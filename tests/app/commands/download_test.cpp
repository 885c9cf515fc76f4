// The download commands through the headless host with the real yt-dlp, ffmpeg and ffprobe,
// against a small video site on 127.0.0.1: what a link holds, whole downloads with captions and
// sound, a paused download that continues where it stopped, and clearing finished jobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
using core::json::JsonValue;
using core::records::JobStatus;
using core::records::JobTool;
using testing_support::error_of;
using testing_support::media_file;
using testing_support::quoted;
using testing_support::read_text;
using testing_support::text_of;
namespace fs = std::filesystem;

// Makes a caption track of one cue over the first second. Only the text varies, so a test can tell
// from a saved .srt which of the served tracks it came from.
std::string vtt(const std::string& text) { return "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n" + text + "\n"; }

// Puts the inside text in unescaped, so callers pass finished markup. The src names used below are
// relative and resolve against the page's own address on the site.
std::string video_page(const std::string& title, const std::string& inside) {
    return "<html><head><title>" + title + "</title></head><body>" + inside + "</body></html>";
}

using testing_support::wait_until;

// Commands run in this process through app, while the site answers on loopback. Members are built
// in the order declared and destroyed in reverse: app and host go before the site they fetch from,
// and the temporary folder goes last.
class DownloadCommands : public ::testing::Test {
protected:
    DownloadCommands() {
        // The system's own yt-dlp, ffmpeg and ffprobe; yt-dlp's cache goes to the test's folder.
        env.unset("MORV_BIN_DIR").set("PATH", "/usr/bin:/bin").set("HOME", (tmp.path() / "home").string());
        // The library is pointed into the temporary folder before any test body runs. EXPECT is
        // used because googletest's ASSERT macros return from the function and cannot stand in a
        // constructor.
        EXPECT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + quoted(library) + "}}")), "null");
        site.add("/clip.mp4", read_text(media_file("h264_aac.mp4")), "video/mp4");
        site.add("/clip.webm", read_text(media_file("vp9_opus.webm")), "video/webm");
        site.add("/poster.jpg", read_text(media_file("poster.jpg")), "image/jpeg");
        site.add("/en.vtt", vtt("Hello"), "text/vtt");
        site.add("/en-gb.vtt", vtt("Hello from Britain"), "text/vtt");
        site.add("/zh.vtt", vtt("Ni hao"), "text/vtt");
        // Offers three caption tracks, two of them English with different texts. That overlap is
        // what the start test relies on to see which English track ends up in the .en.srt file.
        site.add("/rain.html",
                 video_page("Rain", "<video poster=\"poster.jpg\"><source src=\"clip.mp4\" type=\"video/mp4\">"
                                    "<track kind=\"subtitles\" src=\"en.vtt\" srclang=\"en\">"
                                    "<track kind=\"subtitles\" src=\"en-gb.vtt\" srclang=\"en-GB\">"
                                    "<track kind=\"subtitles\" src=\"zh.vtt\" srclang=\"zh\"></video>"),
                 "text/html");
        site.add("/webm.html", video_page("Sun", "<video poster=\"poster.jpg\" src=\"clip.webm\"></video>"), "text/html");
        // Two video elements on one page are what download_info answers as two entries when asked
        // for a playlist.
        site.add("/two.html", video_page("Two", "<video src=\"clip.mp4\"></video><video src=\"clip.webm\"></video>"),
                 "text/html");
        site.add("/plain.html", video_page("Words", "<p>Nothing to watch here.</p>"), "text/html");
    }

    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }
    // Parses a command's answer. A text that is not JSON marks the test failed and gives a default
    // value, since a function that returns a value cannot use ASSERT; the caller carries on with
    // that default.
    JsonValue answer(std::string_view name, const std::string& json) {
        const std::string text = text_of(call(name, json));
        auto value = core::json::json_value_from_str(text);
        EXPECT_TRUE(value.ok()) << text;
        return value.ok() ? std::move(value).value() : JsonValue();
    }
    // Answers the raw text, not a parsed value, because start() pastes it back unchanged as the
    // request's info. The link is written by the JSON writer, so its quotes and backslashes are
    // escaped.
    std::string info(const std::string& url, bool playlist = false) {
        return text_of(call("download_info", R"({"url":)" + core::json::to_compact_json(url).value() +
                                                 R"(,"playlist":)" + (playlist ? "true" : "false") + "}"));
    }
    // Starts the download of what download_info answered; answers the jobs.
    std::vector<core::jobs::Job> start(const std::string& info_json, const std::string& choices) {
        // The choices are the remaining members of the req object, without braces or a leading
        // comma: "quality":"720","rights":true becomes
        // {"req":{"info":...,"quality":"720","rights":true}}.
        const std::string text = text_of(call("download_start", R"({"req":{"info":)" + info_json + "," + choices + "}}"));
        auto jobs = core::json::from_json_bytes<std::vector<core::jobs::Job>>(text);
        EXPECT_TRUE(jobs.ok()) << text;
        return jobs.ok() ? *jobs : std::vector<core::jobs::Job>{};
    }
    // Reads the job back from its file instead of from the app's memory, so the tests check what a
    // later run would find. A file that cannot be read gives a default Job.
    core::jobs::Job saved(const core::jobs::Job& job) {
        auto read = core::jobs::read_job(core::jobs::job_path(job.dir, job.id));
        return read.ok() ? *read : core::jobs::Job{};
    }
    // Waits for the job's runner to end and answers the job as it saved it.
    core::jobs::Job ended(const core::jobs::Job& job) {
        // The id leaves app.running when the runner is through, so the file is read only after
        // that; reading sooner could catch a job still in progress. A timeout marks the test
        // failed and still reads the file.
        EXPECT_TRUE(wait_until([&] { return !app.running.contains(job.id); }));
        return saved(job);
    }

    // Must stay the first member: library and host below are initialized from tmp.path(), and
    // members are initialized in the order they are declared.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path library = tmp.path() / "library";
    testing_support::MediaSite site;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(DownloadCommands, InfoTellsWhatALinkHoldsOrWhyNot) {
    // The link is sent with two spaces before it and a JSON newline escape after it, as a careless
    // paste would give. The answered url must be the bare address, so both ends have to be
    // trimmed.
    const JsonValue single = answer("download_info", R"({"url":"  )" + site.url("/rain.html") + R"(\n","playlist":false})");
    EXPECT_EQ(single.find("url")->as_string(), site.url("/rain.html"));
    // The whole array is compared as text, which fixes its order and keeps en and en-GB apart at
    // this stage. The tracks carry no label, and each name repeats its code.
    EXPECT_EQ(*core::json::to_compact_json(*single.find("captions")),
              R"([{"code":"en","name":"en"},{"code":"en-GB","name":"en-GB"},{"code":"zh","name":"zh"}])");
    EXPECT_EQ(*core::json::to_compact_json(*single.find("choices")),
              R"([{"ext":".mp4","label":"Video","quality":"1080","size_bytes":null},)"
              R"({"ext":".m4a","label":"Audio only","quality":"audio","size_bytes":null}])");
    EXPECT_TRUE(single.find("entries")->as_array().empty());
    EXPECT_TRUE(single.find("thumbnail")->is_null());  // only an https:// picture is offered

    const JsonValue two = answer("download_info", R"({"url":")" + site.url("/two.html") + R"(","playlist":true})");
    // Fatal, because the next line indexes the second entry and a shorter array would be read past
    // its end.
    ASSERT_EQ(two.find("entries")->as_array().size(), 2u);
    EXPECT_EQ(two.find("entries")->as_array()[1].find("url")->as_string(), site.url("/clip.webm"));
    // The same command offers three choices for the playlist against two for the single video, and
    // words the first as an upper bound, since one choice has to serve several videos.
    EXPECT_EQ(two.find("choices")->as_array().size(), 3u);
    EXPECT_EQ(two.find("choices")->as_array()[0].find("label")->as_string(), "Up to 1080p video");

    // Each row pairs a link with the exact sentence shown for it: an address the site does not
    // serve, a port where nothing listens, a page without a video, and a text without a scheme.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {site.url("/missing.html"), "Nothing was found at this link. Check that it opens in a browser."},
        {testing_support::closed_loopback_url() + "/rain.html",
         "The connection dropped. Check the internet connection, then retry; the download continues where it stopped."},
        {site.url("/plain.html"), "This link is not a video page. Paste the link of the video itself."},
        {"www.example.com/rain", "That is not a link. Paste the full address, starting with https://."},
    };
    // Uses call() directly because info() expects an answer and not an error. The links are pasted
    // into the JSON as they are, which works because none of them holds a quote or a backslash.
    for (const auto& [url, message] : refusals)
        EXPECT_EQ(error_of(call("download_info", R"({"url":")" + url + R"(","playlist":false})")), message) << url;
}

TEST_F(DownloadCommands, StartSavesTheVideoItsCaptionsAndItsSoundThenClearForgetsTheJob) {
    // Kept in a variable because the second start further down must send exactly the same info to
    // be recognized as the same download.
    const std::string rain = info(site.url("/rain.html"));
    const auto jobs = start(rain, R"("quality":"720","audio_too":true,"captions":true,"section":null,"rights":true)");
    ASSERT_EQ(jobs.size(), 1u);
    const core::jobs::Job done = ended(jobs[0]);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");

    auto film = core::library::load_film(done.dir);
    ASSERT_TRUE(film.ok());
    // The expected names are built from the stem in the film's own record, so this test does not
    // depend on how a title is turned into a file name.
    const std::string stem = film->manifest.stem;
    // Three tracks were offered but two caption files are expected: en and en-GB both come down to
    // .en.srt, and zh to .zh.srt. The order matters too, since the log line built below lists the
    // names in it.
    const std::vector<std::string> names = {stem + ".mp4", stem + ".info.json", stem + ".source-thumbnail.jpg",
                                            stem + ".m4a", stem + ".en.srt", stem + ".zh.srt"};
    std::string saved_line = "Saved ";
    for (const std::string& name : names) {
        EXPECT_TRUE(fs::exists(done.dir / name)) << name;
        ASSERT_EQ(film->manifest.files.count(name), 1u) << name;
        EXPECT_EQ(film->manifest.files.at(name).tool, JobTool::download);
        // Comparing addresses finds the first name, which takes no comma: a, b, c gives "Saved a,
        // b, c". It works only while name is a reference into the vector; a copy would never
        // match.
        saved_line += (&name == &names.front() ? "" : ", ") + name;
    }
    // The line is looked for third from the end, so exactly two log lines follow it. A runner that
    // logs more or fewer closing lines moves it and fails here.
    EXPECT_EQ(done.log[done.log.size() - 3].text, saved_line);
    // The text is that of the en-GB track, so of the two English tracks the regional one fills the
    // shared .en.srt name.
    EXPECT_NE(read_text(done.dir / (stem + ".en.srt")).find("Hello from Britain"), std::string::npos);
    EXPECT_NE(read_text(done.dir / (stem + ".zh.srt")).find("Ni hao"), std::string::npos);
    EXPECT_EQ(film->manifest.source, stem + ".mp4");
    ASSERT_TRUE(film->manifest.facts);
    EXPECT_EQ(film->manifest.facts->video_codec, "h264");
    // The sound file is probed itself, because the facts in the manifest describe the video and
    // would not show a wrong codec here.
    auto sound = core::media::probe_media(done.dir / (stem + ".m4a"));
    ASSERT_TRUE(sound.ok());
    EXPECT_EQ(sound->audio_codec, "aac");
    EXPECT_EQ(done.output, done.dir / (stem + ".mp4"));

    // Asked again, the finished download is answered and announced as it is.
    const std::size_t events = host.events().size();
    // Leaves out "section", which the first request gave as null. Both must mean the whole video,
    // or this would not find the finished job.
    const auto again = start(rain, R"("quality":"720","audio_too":true,"captions":true,"rights":true)");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], done);
    ASSERT_EQ(host.events().size(), events + 1);
    EXPECT_EQ(host.events().back().payload, *core::json::to_compact_json(done));

    const std::string pair = "[" + quoted(done.dir) + ",\"" + done.id + "\"]";
    // The first pair names a folder that does not exist. It must neither turn the answer into an
    // error nor keep the second pair from being cleared.
    EXPECT_EQ(text_of(call("download_clear", R"({"jobs":[["/nowhere","download-1"],)" + pair + "]}")), "null");
    EXPECT_FALSE(fs::exists(core::jobs::job_path(done.dir, done.id)));
    EXPECT_FALSE(fs::exists(core::jobs::job_work_dir(done.dir, done.id)));
    // Clearing takes away the job's file and its work folder only; the film it made stays in the
    // library.
    EXPECT_TRUE(fs::exists(done.dir / (stem + ".mp4")));
}

TEST_F(DownloadCommands, AWebmVideoArrivesAsMp4WithItsSoundEncodedAsAac) {
    // The page serves only a VP9 and Opus clip, so both the container and the sound have to change
    // on the way to the files expected below.
    const auto jobs = start(info(site.url("/webm.html")),
                            R"("quality":"1080","audio_too":true,"captions":false,"rights":true)");
    ASSERT_EQ(jobs.size(), 1u);
    const core::jobs::Job done = ended(jobs[0]);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    ASSERT_TRUE(done.output);
    EXPECT_EQ(done.output->extension(), ".mp4");
    auto film = core::library::load_film(done.dir);
    ASSERT_TRUE(film.ok() && film->manifest.facts);
    // The video is still VP9 inside the .mp4: the container changes but the codec does not. Only
    // the separate sound file is expected in another codec, AAC in place of Opus.
    EXPECT_EQ(film->manifest.facts->video_codec, "vp9");
    auto sound = core::media::probe_media(done.dir / (film->manifest.stem + ".m4a"));
    ASSERT_TRUE(sound.ok());
    EXPECT_EQ(sound->audio_codec, "aac");
}

TEST_F(DownloadCommands, ThePartsOfAPlaylistAreOneJobEach) {
    const std::string two = info(site.url("/two.html"), true);
    const auto jobs = start(two, R"("quality":"720","audio_too":false,"captions":false,"rights":true)");
    ASSERT_EQ(jobs.size(), 2u);
    // Waiting for the jobs one after another works in whatever order they finish, because ended()
    // returns at once for a job that has already left app.running.
    for (const auto& job : jobs) {
        const core::jobs::Job done = ended(job);
        EXPECT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    }
    // Each part gets a folder of its own, so files of the two videos cannot meet under one name.
    EXPECT_NE(jobs[0].dir, jobs[1].dir);
    // The section itself is well formed, from second 1 to second 2; it is refused because the info
    // holds several entries.
    EXPECT_EQ(error_of(call("download_start", R"({"req":{"info":)" + two +
                                                  R"(,"quality":"720","audio_too":false,"captions":false,)"
                                                  R"("section":{"from_s":1,"to_s":2},"rights":true}})")),
              "Only part of the video works for one video, not a whole playlist.");
}

TEST_F(DownloadCommands, APausedDownloadContinuesWhereItStopped) {
    // The bytes are kept in memory for the comparison at the end, where a part joined at the wrong
    // place would show as a difference.
    const std::string source = read_text(media_file("h264_aac_long.mp4"));
    const std::size_t hold = source.size() / 2;
    site.add_slow("/slow.mp4", source, "video/mp4", hold);
    site.add("/slow.html", video_page("Slow", "<video src=\"slow.mp4\"></video>"), "text/html");
    const auto jobs = start(info(site.url("/slow.html")), R"("quality":"720","audio_too":false,"captions":false,"rights":true)");
    ASSERT_EQ(jobs.size(), 1u);
    const core::jobs::Job& job = jobs[0];

    // The site stands still halfway; yt-dlp has written most of what it got into the work folder.
    fs::path part;
    ASSERT_TRUE(wait_until([&] {
        // The overloads taking an error code do not throw. Until the work folder exists the
        // iterator equals the end, the loop runs no rounds and wait_until tries again.
        std::error_code ec;
        // Half of what was sent is enough, since some bytes may still sit in buffers. For a source
        // of 1,000,000 bytes the site stops at 500,000 and the poll passes from 250,000.
        for (const auto& entry : fs::directory_iterator(core::jobs::job_work_dir(job.dir, job.id), ec))
            if (entry.path().extension() == ".part" && fs::file_size(entry.path(), ec) >= hold / 2) {
                part = entry.path();
                return true;
            }
        return false;
    }));
    EXPECT_EQ(text_of(call("pause_job", R"({"id":")" + job.id + "\"}")), "null");
    EXPECT_EQ(ended(job).state, JobStatus::paused);
    // Measured only after ended() has seen the runner gone, so the part no longer grows. This
    // number is the offset the resumed request must start from.
    const std::uintmax_t kept = fs::file_size(part);
    ASSERT_GT(kept, 0u);

    // Comes before the resume, so that the continued request is not held halfway as the first one
    // was.
    site.release();
    EXPECT_NE(text_of(call("resume_job", R"({"dir":)" + quoted(job.dir) + R"(,"id":")" + job.id + "\"}")).find(job.id),
              std::string::npos);
    // Relies on the job being in app.running again by the time resume_job answers; otherwise the
    // wait would end at once and read the job as still paused.
    const core::jobs::Job done = ended(job);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    ASSERT_TRUE(done.output);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both videos' bytes on a mismatch.
    EXPECT_TRUE(read_text(*done.output) == source) << "the continued download differs from the source";
    // The video was last asked for from where the kept part ends; the check of what arrived may
    // read the link's page after that.
    const auto requests = site.requests();
    // Searching from the back finds the newest request for the video: in page, video, video with a
    // range, page, it is the third.
    const auto last = std::find_if(requests.rbegin(), requests.rend(),
                                   [](const testing_support::MediaSite::Seen& seen) { return seen.path == "/slow.mp4"; });
    ASSERT_NE(last, requests.rend());
    // Byte positions in a Range header count from 0, so a part of 250,000 bytes holds 0 to 249,999
    // and the request must read "bytes=250000-".
    EXPECT_EQ(last->range, "bytes=" + std::to_string(kept) + "-");
}

// Killed after the video was in place, before the film's records were written: the resume records
// every file and ends done without fetching the video again (yt-dlp finds it whole).
TEST_F(DownloadCommands, AKillAfterTheVideoIsInPlaceIsFinishedByTheResumeWithoutFetchingItAgain) {
    const auto jobs = start(info(site.url("/rain.html")),
                            R"("quality":"720","audio_too":false,"captions":false,"section":null,"rights":true)");
    ASSERT_EQ(jobs.size(), 1u);
    const core::jobs::Job done = ended(jobs[0]);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    const auto made = testing_support::records_made_by(done.dir, JobTool::download);
    // Without this, two empty sets of records would compare equal at the end and the test would
    // prove nothing.
    ASSERT_FALSE(made.empty());
    // Counts requests for the clip by adding a comparison's 0 or 1. The count already includes
    // whatever the first download needed, so only its growth after the resume matters.
    auto fetched = [&] {
        std::size_t n = 0;
        for (const auto& seen : site.requests()) n += seen.path == "/clip.mp4";
        return n;
    };
    const std::size_t before = fetched();

    // Works on the same folder and job that just finished, so the resume meets a whole video on
    // disk while the job's state says it was cut off.
    const core::jobs::Job killed =
        testing_support::as_killed_in_last_part(done, done.dir, testing_support::KilledAt::before_the_record);
    EXPECT_NE(text_of(call("resume_job", R"({"dir":)" + quoted(killed.dir) + R"(,"id":")" + killed.id + "\"}"))
                  .find(killed.id),
              std::string::npos);
    const core::jobs::Job resumed = ended(killed);
    ASSERT_EQ(resumed.state, JobStatus::done) << resumed.error.value_or("");
    EXPECT_EQ(fetched(), before);
    // Compares the inputs recorded by the first run with those recorded after the resume, so a
    // resumed job must leave the same provenance as an undisturbed one.
    EXPECT_EQ(testing_support::recorded_inputs(testing_support::records_made_by(done.dir, JobTool::download)),
              testing_support::recorded_inputs(made));
}

}  // namespace
