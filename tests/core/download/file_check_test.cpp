// A download counts as done only when its file is whole and holds what was asked: the real
// yt-dlp, ffmpeg and ffprobe fetch from a server on 127.0.0.1 that serves whole files, a body cut
// half way with no length announced (which yt-dlp cannot tell from a whole one, and which it
// remuxes into a whole but shorter file when it is a WebM), stills alone and sound alone.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/download/requests.hpp"
#include "core/download/step.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/film.hpp"
#include "tests/support/job_log.hpp"
#include "tests/support/listen.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using records::Choices;
using records::DownloadQuality;
using records::JobTool;
using records::Section;
namespace fs = std::filesystem;
using testing_support::read_text;

// The files the site serves, by the name it serves them under: a video of four seconds whose index
// comes first, a short one, a WebM of twenty seconds, one still picture, and sound alone.
std::string checked_media(const std::string& served) {
    static const std::map<std::string, std::string> kinds = {
        {"long.mp4", "h264_aac_faststart.mp4"},
        {"short.mp4", "h264_aac_long.mp4"},
        {"long.webm", "vp9_opus_long.webm"},
        {"still.mp4", "mjpeg_still.mp4"},
        {"sound.mp4", "aac_long.mp4"},
    };
    return read_text(testing_support::media_file(kinds.at(served)));
}

// The site: each path serves a file whole with its length, or its first half with no length
// and then closes the connection, as a server that streams what it has does.
class CutShortSite {
public:
    CutShortSite() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(request.path);
            if (it == routes_.end()) {
                response.status = 404;
                return;
            }
            const char* type = request.path.ends_with(".webm") ? "video/webm" : "video/mp4";
            if (!it->second.cut) {
                response.set_content(it->second.bytes, type);
                return;
            }
            auto half = std::make_shared<std::string>(it->second.bytes.substr(0, it->second.bytes.size() / 2));
            response.set_content_provider(type, [half](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= half->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(half->data() + offset, std::min<std::size_t>(half->size() - offset, 16384));
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0) throw std::runtime_error("no port on 127.0.0.1 for the site");
        thread_ = testing_support::listen_on_thread(server_);
    }
    ~CutShortSite() {
        server_.stop();
        thread_.join();
    }
    CutShortSite(const CutShortSite&) = delete;
    CutShortSite& operator=(const CutShortSite&) = delete;

    void serve(const std::string& path, std::string bytes, bool cut) {
        std::lock_guard lock(mutex_);
        routes_[path] = {std::move(bytes), cut};
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    struct Route {
        std::string bytes;
        bool cut = false;
    };
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
};

class DownloadedFileCheck : public ::testing::Test {
protected:
    DownloadedFileCheck() {
        // The system's own yt-dlp, ffmpeg and ffprobe; yt-dlp's cache goes to the test's folder.
        env.unset("MORV_BIN_DIR").set("PATH", "/usr/bin:/bin").set("HOME", (tmp.path() / "home").string());
    }

    // A film and its download job as download_start leaves them for a link whose length yt-dlp
    // told as `duration_s`, or did not tell.
    jobs::Job open(const std::string& path, const std::string& title, Choices choices,
                   std::optional<double> duration_s = std::nullopt) {
        choices.rights = true;
        auto film = download::create_video_film(library, title);
        EXPECT_TRUE(film.ok());
        const records::DownloadSettings settings{site.url(path), title, duration_s, choices};
        auto job = jobs::open_job(film->dir, download::download_job_id(settings), JobTool::download, {},
                                  records::download_settings_to_value(settings), 1);
        EXPECT_TRUE(job.ok());
        return job.ok() ? *job : jobs::Job{};
    }
    Result<void> run(jobs::Job& job) {
        auto part = download::prepare_download_step(job);
        if (!part) return fail(part.error());
        return (*part)(job, jobs::ControlReceiver(), nullptr, 0);
    }
    std::string run_error(jobs::Job& job) {
        auto ran = run(job);
        return ran.ok() ? std::string("<done>") : ran.error().message();
    }
    static records::Film film_of(const jobs::Job& job) {
        auto film = library::load_film(job.dir);
        EXPECT_TRUE(film.ok());
        return film.ok() ? *film : records::Film{};
    }
    // A failed download is no film's source, and none of its files is recorded.
    static void expect_nothing_kept(const jobs::Job& job) {
        const records::Film film = film_of(job);
        EXPECT_FALSE(film.manifest.source);
        EXPECT_FALSE(film.manifest.facts);
        EXPECT_TRUE(film.manifest.files.empty());
        EXPECT_FALSE(job.output);
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path library = tmp.path() / "library";
    CutShortSite site;
};

const std::string cut_short = "The download stopped before the end of the file. Retry to download it again.";

TEST_F(DownloadedFileCheck, AWholeFileLandsWholeAndAFileCutHalfWayIsNoFilmUntilARetryGetsItAll) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const std::string video = checked_media("long.mp4");
    site.serve("/whole.mp4", video, false);
    jobs::Job whole = open("/whole.mp4", "Whole", {DownloadQuality::p720, false, false, std::nullopt, true});
    ASSERT_EQ(run_error(whole), "<done>");
    EXPECT_TRUE(read_text(whole.dir / "whole.mp4") == video) << "not the bytes the site sent";
    EXPECT_EQ(film_of(whole).manifest.source, "whole.mp4");
    EXPECT_EQ(whole.output, whole.dir / "whole.mp4");

    site.serve("/cut.mp4", video, true);
    jobs::Job cut = open("/cut.mp4", "Cut", {DownloadQuality::p720, true, false, std::nullopt, true});
    EXPECT_EQ(run_error(cut), cut_short);
    // The log keeps what ffmpeg met where it stopped.
    const auto log = testing_support::log_texts(cut);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("ffmpeg could not read the file to its end: ") && line.size() > 45;
    })) << log.back();
    expect_nothing_kept(cut);
    EXPECT_FALSE(fs::exists(cut.dir / "cut.m4a"));
    // yt-dlp would take a file under the media's name for a finished one: the half is gone.
    EXPECT_FALSE(fs::exists(cut.dir / "cut.mp4"));

    // Once the server sends it all, a retry of the same job fetches it whole.
    site.serve("/cut.mp4", video, false);
    ASSERT_EQ(run_error(cut), "<done>");
    EXPECT_TRUE(read_text(cut.dir / "cut.mp4") == video) << "not the bytes the site sent";
    EXPECT_EQ(film_of(cut).manifest.source, "cut.mp4");
    EXPECT_TRUE(fs::exists(cut.dir / "cut.m4a"));
}

TEST_F(DownloadedFileCheck, AWebmCutHalfWayFallsShortOfTheLengthTheLinkToldUntilARetryGetsItAll) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const std::string video = checked_media("long.webm");
    // yt-dlp remuxes the video into an MP4 and takes the sound out into an M4A: either way a cut
    // body leaves a file that reads whole.
    struct Case {
        DownloadQuality quality;
        const char* media;
    };
    for (const Case& c : {Case{DownloadQuality::p720, ".mp4"}, Case{DownloadQuality::audio, ".m4a"}}) {
        const std::string name = c.quality == DownloadQuality::audio ? "sound" : "picture";
        SCOPED_TRACE(name);
        const std::string path = "/" + name + ".webm";
        site.serve(path, video, false);
        jobs::Job whole = open(path, "Whole " + name, {c.quality, false, false, std::nullopt, true}, 20.0);
        ASSERT_EQ(run_error(whole), "<done>");
        ASSERT_TRUE(film_of(whole).manifest.facts);
        EXPECT_NEAR(film_of(whole).manifest.facts->duration_s, 20, 0.5);

        site.serve(path, video, true);
        jobs::Job cut = open(path, "Cut " + name, {c.quality, false, false, std::nullopt, true}, 20.0);
        EXPECT_EQ(run_error(cut), cut_short);
        const auto log = testing_support::log_texts(cut);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.starts_with("The file lasts ") && line.ends_with(" seconds of the 20.0 asked.");
        })) << log.back();
        expect_nothing_kept(cut);
        const std::string media = film_of(cut).manifest.stem + c.media;
        // yt-dlp would take a file under the media's name for a finished one: the short one is gone.
        EXPECT_FALSE(fs::exists(cut.dir / media));

        // Once the server sends it all, a retry of the same job fetches it whole.
        site.serve(path, video, false);
        ASSERT_EQ(run_error(cut), "<done>");
        ASSERT_TRUE(film_of(cut).manifest.facts);
        EXPECT_NEAR(film_of(cut).manifest.facts->duration_s, 20, 0.5);
        EXPECT_EQ(film_of(cut).manifest.source, media);
    }
}

TEST_F(DownloadedFileCheck, APartOfAVideoOfKnownLengthLastsThePartClippedToTheVideo) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    site.serve("/long.webm", checked_media("long.webm"), false);
    site.serve("/long.mp4", checked_media("long.mp4"), false);
    struct Case {
        const char* path;
        double video_s;
        Section part;
        double lasts_s;
    };
    const std::vector<Case> cases = {
        {"/long.webm", 20, {0, 8}, 8},
        {"/long.mp4", 4, {1, 60}, 3},  // the part's end is past the video's
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        jobs::Job job = open(c.path, "Part " + std::to_string(++n),
                             {DownloadQuality::p720, false, false, c.part, true}, c.video_s);
        ASSERT_EQ(run_error(job), "<done>");
        const records::Film film = film_of(job);
        ASSERT_TRUE(film.manifest.facts);
        EXPECT_NEAR(film.manifest.facts->duration_s, c.lasts_s, 0.5);
    }
}

TEST_F(DownloadedFileCheck, APartPastTheEndOfAVideoOfUnknownLengthFails) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    site.serve("/short.mp4", checked_media("short.mp4"), false);
    jobs::Job job = open("/short.mp4", "Beyond", {DownloadQuality::p1080, false, false, Section{60, 120}, true});
    EXPECT_EQ(run_error(job), "The part to download starts after the video ends. Choose a part inside it.");
    EXPECT_FALSE(film_of(job).manifest.source);
    EXPECT_TRUE(film_of(job).manifest.files.empty());

    // A part inside it is what it was.
    jobs::Job inside = open("/short.mp4", "Inside", {DownloadQuality::p1080, false, false, Section{0, 1}, true});
    ASSERT_EQ(run_error(inside), "<done>");
    EXPECT_EQ(film_of(inside).manifest.source, "inside.mp4");
}

TEST_F(DownloadedFileCheck, AVideoAskedForMustHoldAPicture) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const std::string no_picture =
        "The download holds no picture. Retry to download it again, or choose audio to keep the sound alone.";
    int n = 0;
    for (const std::string kind : {"still.mp4", "sound.mp4"}) {
        site.serve("/" + kind, checked_media(kind), false);
        jobs::Job job = open("/" + kind, "Take " + std::to_string(++n),
                             {DownloadQuality::p720, false, false, std::nullopt, true});
        EXPECT_EQ(run_error(job), no_picture) << kind;
        EXPECT_FALSE(film_of(job).manifest.source) << kind;
    }
    // The sound alone is whole where the sound was asked for.
    jobs::Job sound = open("/sound.mp4", "Sound", {DownloadQuality::audio, false, false, std::nullopt, true});
    ASSERT_EQ(run_error(sound), "<done>");
    EXPECT_EQ(film_of(sound).manifest.source, "sound.m4a");
}

}  // namespace
