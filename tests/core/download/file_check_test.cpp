// A download counts as done exactly when its file is whole and holds what was asked: the real
// yt-dlp, ffmpeg and ffprobe fetch from a server on 127.0.0.1 that serves whole files with their
// length and answers ranges, serves them as a stream with no length, serves them with their length
// but always from the start (as Python's http.server does), or sends half a body with no length
// announced (which yt-dlp cannot tell from a whole one, and which it remuxes into a whole but
// shorter file when it is a WebM). A part of a WebM from a server that cannot seek starts at a
// later keyframe. A stream in segments (an HLS playlist), whole or a part of it, whose site loses
// some of them, answering 404 or a page in their place. Stills alone and sound alone, and a film
// folder renamed as yt-dlp starts.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/download/requests.hpp"
#include "core/download/step.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/runner.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/text/white_space.hpp"
#include "tests/support/job_log.hpp"
#include "tests/support/listen.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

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

// How the site serves a file.
enum class Serves {
    whole,      // with its length, answering a range as a server that can seek does
    no_length,  // as a stream with no length, from the start whatever range is asked
    no_ranges,  // with its length, but always whole from the start
    cut_half,   // its first half with no length, and then the connection closes
    // A playlist, served whole, whose segments the site serves whole but for some:
    middle_lost,       // the two in the middle answer 404
    end_lost,          // the last two answer 404
    end_as_page,       // the last two answer a page saying they are not there, with 200 OK
    start_lost,        // the first two answer 404
    ten_seconds_lost,  // those from 20 to 30 seconds answer 404
};

const char* content_type(const std::string& path) {
    if (path.ends_with(".webm")) return "video/webm";
    if (path.ends_with(".m3u8")) return "application/vnd.apple.mpegurl";
    if (path.ends_with(".ts")) return "video/mp2t";
    return "video/mp4";
}

// The site: each path serves a file as it is told. Held, it keeps every answer back until the
// test lets it go, having counted the requests.
class TestSite {
public:
    TestSite() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Route route;
            {
                std::unique_lock lock(mutex_);
                ++asked_;
                auto it = routes_.find(request.path);
                if (it == routes_.end()) {
                    response.status = 404;
                    return;
                }
                route = it->second;
                released_.wait(lock, [this] { return !held_; });
            }
            const char* type = content_type(request.path);
            switch (route.serves) {
                case Serves::whole:
                case Serves::middle_lost:
                case Serves::end_lost:
                case Serves::end_as_page:
                case Serves::start_lost:
                case Serves::ten_seconds_lost: response.set_content(route.bytes, type); return;
                case Serves::no_ranges:
                    // The library answers a range by itself; a server that cannot seek never hears it.
                    const_cast<httplib::Request&>(request).ranges.clear();
                    response.set_content(route.bytes, type);
                    return;
                case Serves::no_length:
                case Serves::cut_half: break;
            }
            auto body = std::make_shared<std::string>(route.serves == Serves::cut_half
                                                          ? route.bytes.substr(0, route.bytes.size() / 2)
                                                          : route.bytes);
            // A plain answer: a range asked of a stream gets the stream from its start.
            response.status = 200;
            response.set_content_provider(type, [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 16384));
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0) throw std::runtime_error("no port on 127.0.0.1 for the site");
        thread_ = testing_support::listen_on_thread(server_);
    }
    ~TestSite() {
        release();
        server_.stop();
        thread_.join();
    }
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    void serve(const std::string& path, std::string bytes, Serves serves) {
        std::lock_guard lock(mutex_);
        routes_[path] = {std::move(bytes), serves};
    }
    void serve(const std::string& path, std::string bytes, bool cut) {
        serve(path, std::move(bytes), cut ? Serves::cut_half : Serves::whole);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    std::size_t asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    struct Route {
        std::string bytes;
        Serves serves = Serves::whole;
    };
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::size_t asked_ = 0;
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
    TestSite site;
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

// One download of the table: how the site serves which file, what is asked of it and what the
// link told of its length, and how it ends: finished or failed with the sentence. A finished
// whole file lasts `lasts_s`; so does a part cut where the server could seek, which lies at `span`
// of the video. Where the server cannot seek, ffmpeg finds the keyframe a part starts at by reading
// on, and which one it lands on depends on how the bytes happened to arrive: such a part is
// checked by the rule (it starts at a keyframe, `keyframes_s` apart, at or after its start, and
// runs to its end), and may come without its picture when the first keyframe found lies past its
// end.
struct Asked {
    const char* shows;  // the rule the row shows
    Serves serves;
    const char* file;  // a kind of testing_support::media_file
    DownloadQuality quality;
    std::optional<Section> part;
    std::optional<double> told_s;
    std::string ends;  // "<done>", or the failure
    double lasts_s = 0;
    std::string span;
    double keyframes_s = 0;
    std::string logged;  // a line the job's log holds, when not empty
};

const std::string done = "<done>";

// The failure of a download a piece of which the site lost, near `at` of the video, answering 404.
std::string lost_near(const std::string& at) {
    return "Part of the video could not be fetched: a piece near " + at +
           " was missing on the site (HTTP 404). Retry to download it again.";
}

// The streams in segments there are, in H.264 and AAC with a keyframe every two seconds, made once
// per test program: testing_support's sixteen seconds ("h264_aac_hls.m3u8"); a minute of 160x90 at
// 25 frames a second in segments of two seconds ("h264_aac_hls60.m3u8"), as the site that lost ten
// seconds of one served it; and, nothing of them missing, a frame held from 5 to 12 seconds of
// twenty ("h264_aac_held_hls.m3u8"), a sound that starts three seconds after its picture, of twenty
// ("h264_aac_late_sound_hls.m3u8"), and a minute of one picture every two seconds, the sound all
// along ("h264_aac_slides_hls.m3u8"; ffmpeg's reader of such a stream finds no picture size where
// they come rarer). The segments lie beside the playlist, which names them.
fs::path stream_file(const std::string& kind) {
    if (kind == "h264_aac_hls.m3u8") return testing_support::media_file(kind);
    static std::mutex mutex;
    static testing_support::TempDir folder;
    static std::map<std::string, fs::path> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(kind); it != made.end()) return it->second;
    auto picture = [](const std::string& rate, const std::string& seconds) {
        return std::vector<std::string>{"-f", "lavfi", "-i",
                                        "testsrc=size=160x90:rate=" + rate + ":duration=" + seconds};
    };
    auto tone = [](const std::string& seconds) {
        return std::vector<std::string>{"-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=" + seconds};
    };
    std::vector<std::string> args;
    auto add = [&](const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); };
    if (kind == "h264_aac_hls60.m3u8") {
        add(picture("25", "60")), add(tone("60"));
    } else if (kind == "h264_aac_held_hls.m3u8") {
        add(picture("25", "20")), add(tone("20"));
        add({"-vf", "select='not(between(t,5.01,11.99))'", "-fps_mode", "vfr"});
    } else if (kind == "h264_aac_late_sound_hls.m3u8") {
        add(picture("25", "20")), add({"-itsoffset", "3"}), add(tone("17"));
    } else if (kind == "h264_aac_slides_hls.m3u8") {
        add(picture("0.5", "60")), add(tone("60"));
    } else {
        ADD_FAILURE() << "no stream " << kind;
    }
    const std::string name = kind.substr(0, kind.size() - std::string(".m3u8").size());
    add({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-force_key_frames",
         "expr:gte(t,n_forced*2)", "-sc_threshold", "0", "-c:a", "aac", "-f", "hls", "-hls_time", "2",
         "-hls_list_size", "0", "-hls_playlist_type", "vod", "-hls_segment_filename",
         (folder.path() / (name + "%d.ts")).string()});
    testing_support::make_media(args, folder.path() / kind);
    return made[kind] = folder.path() / kind;
}

// Seconds of a time the log writes as "h:mm:ss".
double clock_seconds_of(const std::string& text) {
    double seconds = 0;
    std::size_t at = 0;
    for (std::size_t colon; (colon = text.find(':', at)) != std::string::npos; at = colon + 1)
        seconds = seconds * 60 + std::stod(text.substr(at, colon - at));
    return seconds * 60 + std::stod(text.substr(at));
}

class DownloadTable : public DownloadedFileCheck {
protected:
    void run_rows(const std::vector<Asked>& rows) {
        for (const Asked& row : rows) {
            SCOPED_TRACE(row.shows);
            const std::string name = "take-" + std::to_string(++taken_);
            std::string path;
            if (std::string(row.file).ends_with(".m3u8")) {
                path = serve_playlist(name, row.file, row.serves);
            } else {
                path = "/" + name + (std::string(row.file).ends_with(".mp4") ? ".mp4" : ".webm");
                site.serve(path, read_text(testing_support::media_file(row.file)), row.serves);
            }
            jobs::Job job = open(path, "Take " + std::to_string(taken_), {row.quality, false, false, row.part, true},
                                 row.told_s);
            const std::string media = name + (row.quality == DownloadQuality::audio ? ".m4a" : ".mp4");
            const std::string ended = run_error(job);
            const bool lost_picture =
                row.keyframes_s > 0 && ended == download::part_without_picture_message(*row.part);
            if (!lost_picture) EXPECT_EQ(ended, row.ends);
            if (!row.logged.empty()) {
                const auto log = testing_support::log_texts(job);
                EXPECT_NE(std::find(log.begin(), log.end(), row.logged), log.end()) << log.back();
            }
            if (ended != done) {
                // A failed download leaves no source, and nothing a retry would take as fetched: only
                // what yt-dlp goes on from, where it stopped while fetching.
                expect_nothing_kept(job);
                EXPECT_FALSE(fs::exists(job.dir / media));
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(jobs::job_work_dir(job.dir, job.id), ec)) {
                    const std::string left = entry.path().filename().string();
                    EXPECT_TRUE(left.ends_with(".json") || left.ends_with(".jpg") || left == media + ".part" ||
                                left == media + ".ytdl")
                        << left;
                }
                continue;
            }
            // What yt-dlp kept of the media as it came served the checks and is gone.
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(jobs::job_work_dir(job.dir, job.id), ec)) {
                const std::string left = entry.path().extension().string();
                EXPECT_TRUE(left != ".webm" && left != ".mp4" && left != ".m4a") << entry.path();
            }
            const records::Film film = film_of(job);
            EXPECT_EQ(film.manifest.source, media);
            if (!film.manifest.facts) {
                ADD_FAILURE() << "no facts";
                continue;
            }
            const double lasts = film.manifest.facts->duration_s;
            if (!row.part) {
                EXPECT_NEAR(lasts, row.lasts_s, 0.3);
                continue;
            }
            // The log and the finished line say where the part lies in the video.
            const auto log = testing_support::log_texts(job);
            const std::string saved = "Saved " + media + " (";
            const auto line = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(saved); });
            if (line == log.end()) {
                ADD_FAILURE() << "no span in " << log.back();
                continue;
            }
            const std::string span = line->substr(saved.size(), line->find(" of the video)") - saved.size());
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
                return l.starts_with("The part runs from " + span + " of the video (");
            })) << span;
            if (row.keyframes_s == 0) {
                EXPECT_EQ(span, row.span);
                EXPECT_NEAR(lasts, row.lasts_s, 0.3);
                continue;
            }
            const double from = clock_seconds_of(span.substr(0, span.find(" to ")));
            const double to = clock_seconds_of(span.substr(span.find(" to ") + 4));
            EXPECT_EQ(to, std::min(row.part->to_s, row.told_s.value_or(row.part->to_s))) << span;
            EXPECT_GE(from, row.part->from_s) << span;
            EXPECT_EQ(std::fmod(from, row.keyframes_s), 0) << span << " starts at no keyframe";
            // The span is its picture's, or its sound's for the sound alone; the sound of a video may
            // start before the keyframe its picture starts at.
            auto tracks = media::probe_media_tracks(job.dir / media);
            const std::optional<double> own =
                !tracks ? std::nullopt
                        : row.quality == DownloadQuality::audio ? tracks->sound.duration_s : tracks->picture.duration_s;
            EXPECT_NEAR(own.value_or(-1), to - from, 0.3) << span;
        }
    }

    // Serves a playlist and its segments under "/{name}/" as `serves` tells; a segment lost to a
    // 404 is not served at all. Answers the playlist's path.
    std::string serve_playlist(const std::string& name, const std::string& file, Serves serves) {
        const fs::path playlist = stream_file(file);
        const std::string text = read_text(playlist);
        std::vector<std::string> segments;
        std::vector<double> starts_s;  // where each segment starts in the stream
        double next_s = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("#EXTINF:")) {
                starts_s.push_back(next_s);
                next_s += std::stod(line.substr(8));
            } else if (!line.empty() && !line.starts_with('#')) {
                segments.push_back(line);
            }
        }
        const std::size_t n = segments.size();
        EXPECT_EQ(starts_s.size(), n) << file;
        auto lost = [&](std::size_t i) {
            switch (serves) {
                case Serves::middle_lost: return i + 1 == n / 2 || i == n / 2;
                case Serves::end_lost:
                case Serves::end_as_page: return i + 2 >= n;
                case Serves::start_lost: return i < 2;
                case Serves::ten_seconds_lost: return i < starts_s.size() && starts_s[i] >= 20 && starts_s[i] < 30;
                default: return false;
            }
        };
        for (std::size_t i = 0; i < n; ++i) {
            const std::string at = "/" + name + "/" + segments[i];
            if (!lost(i))
                site.serve(at, read_text(playlist.parent_path() / segments[i]), Serves::whole);
            else if (serves == Serves::end_as_page)
                site.serve(at, "<html><body>Not here</body></html>", Serves::whole);
        }
        const std::string path = "/" + name + "/" + playlist.filename().string();
        site.serve(path, text, serves);
        return path;
    }

private:
    int taken_ = 0;
};

const char* const stream = "h264_aac_hls.m3u8";

const std::string no_later_part = "The part to download starts after the video ends (0:00:20). Choose a part inside it.";

TEST_F(DownloadTable, AWholeDownloadIsFinishedExactlyWhenItHoldsAllItWasMeantTo) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720, audio = DownloadQuality::audio;
    const std::nullopt_t none = std::nullopt;
    run_rows({
        {"a whole stream of a link that told no length", Serves::no_length, "vp9_opus_k10.webm", p720, none, none, done,
         60},
        {"a body cut half way, with no length told: the header's length tells", Serves::cut_half,
         "vp9_opus_k2.webm", p720, none, none, cut_short},
        {"the sound alone of a body cut half way", Serves::cut_half, "vp9_opus_k2.webm", audio, none, none, cut_short},
        {"the sound alone, shorter than the picture the link told", Serves::no_ranges, "vp9_opus_short_sound.webm",
         audio, none, 20.0, done, 18.5},
        {"the sound alone, shorter than the picture, no length told", Serves::whole, "vp9_opus_short_sound.webm",
         audio, none, none, done, 18.5},
        {"a video whose sound ends early lasts as its picture", Serves::no_length, "vp9_opus_short_sound.webm", p720,
         none, 20.0, done, 20},
        {"an H.264 MP4 from a server without ranges", Serves::no_ranges, "h264_aac_faststart.mp4", p720, none, 4.0,
         done, 4},
    });
}

// Nothing of these is missing, though one of their tracks has a gap or ends apart from the other.
TEST_F(DownloadTable, AVideoWhosePictureOrSoundPausesWhileTheOtherGoesOnIsAFilm) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720;
    const std::nullopt_t none = std::nullopt;
    run_rows({
        {"an MP4 with a frame held seven seconds", Serves::whole, "h264_aac_held.mp4", p720, none, 20.0, done,
         20},
        {"a WebM with a frame held seven seconds", Serves::whole, "vp9_opus_held.webm", p720, none, 20.0, done,
         20},
        {"a part over the frame held", Serves::whole, "vp9_opus_held.webm", p720, Section{4, 14}, 20.0, done,
         14, "0:00:00 to 0:00:14"},
        {"a WebM whose sound starts three seconds after its picture", Serves::whole,
         "vp9_opus_late_sound.webm", p720, none, 20.0, done, 20},
        {"a part of it from its start, where its sound is late as made", Serves::whole,
         "vp9_opus_late_sound.webm", p720, Section{0, 10}, 20.0, done, 10, "0:00:00 to 0:00:10"},
        {"a part of a slide show from a server that seeks", Serves::whole, "h264_aac_slides.mp4", p720,
         Section{15, 45}, 60.0, done, 35, "0:00:10 to 0:00:45"},
        {"a part of a slide show in a WebM from a server that seeks", Serves::whole, "vp9_opus_slides.webm",
         p720, Section{15, 45}, 60.0, done, 50, "0:00:00 to 0:00:45"},
    });
}

TEST_F(DownloadTable, APartIsFinishedWhenWholeFromTheKeyframeWhereItStartsToItsEnd) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720, audio = DownloadQuality::audio;
    const std::nullopt_t none = std::nullopt;
    run_rows({
        {"a server without ranges starts a part at a later keyframe", Serves::no_ranges, "vp9_opus_k10.webm", p720,
         Section{15, 25}, 60.0, done, 0, "", 10},
        {"in the middle of a video with keyframes every ten seconds", Serves::no_ranges, "vp9_opus_k10.webm", p720,
         Section{33, 47}, 60.0, done, 0, "", 10},
        {"a part whose end lies past the video's", Serves::no_ranges, "vp9_opus_k10.webm", p720, Section{25, 90}, 60.0,
         done, 0, "", 10},
        {"a stream with no length, keyframes every two seconds", Serves::no_length, "vp9_opus_k2.webm", p720,
         Section{5, 15}, none, done, 0, "", 2},
        {"the sound alone of a part starts at the picture's keyframe", Serves::no_ranges,
         "vp9_opus_short_sound.webm", audio, Section{5, 15}, none, done, 0, "", 2},
        {"a server that seeks starts it at the keyframe before", Serves::whole, "vp9_opus_k10.webm", p720,
         Section{15, 25}, none, done, 15, "0:00:10 to 0:00:25"},
        {"a part from the start", Serves::no_length, "vp9_opus_k10.webm", p720, Section{0, 8}, none, done, 8,
         "0:00:00 to 0:00:08"},
        {"an H.264 MP4 is cut where asked", Serves::no_ranges, "h264_aac_faststart.mp4", p720, Section{1, 3}, 4.0,
         done, 2, "0:00:01 to 0:00:03"},
    });
}

TEST_F(DownloadTable, APartPastTheEndOrCutShortFails) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720;
    const std::nullopt_t none = std::nullopt;
    run_rows({
        {"past the end of a video whose length the link told", Serves::whole, "vp9_opus_k2.webm", p720,
         Section{33, 47}, 20.0, no_later_part},
        {"past the end, the length read from the link", Serves::whole, "vp9_opus_k2.webm", p720, Section{33, 47}, none,
         no_later_part},
        {"a part of a body cut half way", Serves::cut_half, "vp9_opus_k2.webm", p720, Section{5, 15}, 20.0, cut_short},
        {"a part of a body cut half way, the length read from the link", Serves::cut_half, "vp9_opus_k2.webm", p720,
         Section{5, 15}, none, cut_short},
    });
}

TEST_F(DownloadTable, AStreamInSegmentsIsFinishedOnlyWithEverySegment) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720, audio = DownloadQuality::audio;
    const std::nullopt_t none = std::nullopt;
    run_rows({
        {"every segment, the link told no length", Serves::whole, stream, p720, none, none, done, 16},
        {"the sound alone of every segment", Serves::whole, stream, audio, none, none, done, 16},
        {"a hole: two segments in the middle are not there", Serves::middle_lost, stream, p720, none, none,
         lost_near("0:00:06"), 0, "", 0, "yt-dlp could not fetch fragment 4 of 8 (HTTP 404)."},
        {"the last two segments are not there", Serves::end_lost, stream, p720, none, none, lost_near("0:00:12"), 0,
         "", 0, "yt-dlp could not fetch fragment 7 of 8 (HTTP 404)."},
        {"the last two segments are a page: the playlist's total tells", Serves::end_as_page, stream, p720, none,
         none, cut_short},
        {"the sound alone, its last two segments a page", Serves::end_as_page, stream, audio, none, none, cut_short},
    });
}

// ffmpeg cuts a part out of a stream in segments by itself, and passes over a segment it cannot
// open: the part keeps its length, its times jumping over the segments lost.
TEST_F(DownloadTable, APartOfAStreamInSegmentsIsFinishedOnlyWithoutAHole) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720, audio = DownloadQuality::audio;
    const std::nullopt_t none = std::nullopt;
    run_rows({
        {"every segment of the part", Serves::whole, stream, p720, Section{2, 14}, none, done, 12,
         "0:00:02 to 0:00:14"},
        {"two segments in the middle of the part are not there", Serves::middle_lost, stream, p720, Section{2, 14},
         none, lost_near("0:00:06"), 0, "", 0, "The picture has a hole from 0:00:06 to 0:00:10."},
        {"the sound alone of it", Serves::middle_lost, stream, audio, Section{2, 14}, none, lost_near("0:00:06"), 0,
         "", 0, "The sound has a hole from 0:00:06 to 0:00:10."},
        {"the part ends in the segments that are not there", Serves::end_lost, stream, p720, Section{4, 16}, none,
         lost_near("0:00:12"), 0, "", 0, "ffmpeg could not open segments 6 and 7 of the stream (HTTP 404)."},
    });
}

// A site that lost ten seconds of a minute's stream (from 20 to 30). ffmpeg, cutting a part, closes
// up a stretch that long, shifting what comes after it: the sound then runs on over the picture's
// gap with the sound of a later time, or both run on, and only ffmpeg's word tells what is lost.
// yt-dlp, fetching the whole, gives up at the first fragment it cannot have.
TEST_F(DownloadTable, ASegmentTheSiteLostFailsTheDownloadNamingWhereItLies) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720, audio = DownloadQuality::audio;
    const std::nullopt_t none = std::nullopt;
    const char* const minute = "h264_aac_hls60.m3u8";
    const Serves lost = Serves::ten_seconds_lost;
    run_rows({
        {"nothing lost", Serves::whole, minute, p720, Section{10, 40}, none, done, 30, "0:00:10 to 0:00:40"},
        {"ten seconds lost in the middle of the part", lost, minute, p720, Section{10, 40}, none,
         lost_near("0:00:20"), 0, "", 0, "ffmpeg could not open segments 10 to 14 of the stream (HTTP 404)."},
        {"the same, the link told the video's length", lost, minute, p720, Section{10, 40}, 60.0,
         lost_near("0:00:20"), 0, "", 0, "The picture has a hole from 0:00:20 to 0:00:30."},
        {"the whole video", lost, minute, p720, none, none, lost_near("0:00:20"), 0, "", 0,
         "yt-dlp could not fetch fragment 11 of 30 (HTTP 404)."},
        {"the sound alone of the part", lost, minute, audio, Section{10, 40}, none, lost_near("0:00:20")},
        {"twenty seconds lost: both tracks closed up", lost, minute, p720, Section{10, 50}, none,
         lost_near("0:00:20")},
        {"a part that ends in the stretch lost", lost, minute, p720, Section{10, 30}, none, lost_near("0:00:20")},
        {"a part that ends where it begins: ffmpeg looks one segment past a part's end", lost, minute, p720,
         Section{10, 20}, none, done, 10, "0:00:10 to 0:00:20", 0,
         "They lie past the part's end, so the part is whole without them."},
        {"the stream's first segments lost: ffmpeg finds the part from where it could begin", Serves::start_lost,
         minute, p720, Section{10, 20}, none, lost_near("0:00:00")},
    });
}

// A frame held, a late sound and a slide show lose nothing, whole or as a part of a stream in
// segments. A part of a slide show is not among them: cutting one out of a stream in segments,
// ffmpeg drops the first four seconds of its sound, which is rightly refused (parts of slide shows
// from files are above).
TEST_F(DownloadTable, AStreamInSegmentsWhosePictureOrSoundPausesIsAFilm) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const auto p720 = DownloadQuality::p720;
    const std::nullopt_t none = std::nullopt;
    const char* const held = "h264_aac_held_hls.m3u8";
    const char* const late = "h264_aac_late_sound_hls.m3u8";
    const char* const slides = "h264_aac_slides_hls.m3u8";
    run_rows({
        {"a frame held seven seconds", Serves::whole, held, p720, none, 20.0, done, 20},
        {"a part over the frame held", Serves::whole, held, p720, Section{4, 14}, 20.0, done, 10,
         "0:00:04 to 0:00:14"},
        {"a sound that starts three seconds after its picture", Serves::whole, late, p720, none, 20.0, done, 20},
        {"a part of it from its start", Serves::whole, late, p720, Section{0, 10}, 20.0, done, 10,
         "0:00:00 to 0:00:10"},
        {"a slide show", Serves::whole, slides, p720, none, 60.0, done, 60},
    });
}

TEST_F(DownloadTable, AStreamWithAHoleIsNoFilmUntilARetryGetsEverySegment) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const std::string path = serve_playlist("holed", stream, Serves::middle_lost);
    jobs::Job job = open(path, "Holed", {DownloadQuality::p720, false, false, std::nullopt, true});
    EXPECT_EQ(run_error(job), lost_near("0:00:06"));
    expect_nothing_kept(job);

    // Once the site has every segment, a retry of the same job gets it whole.
    serve_playlist("holed", stream, Serves::whole);
    ASSERT_EQ(run_error(job), done);
    const records::Film film = film_of(job);
    EXPECT_EQ(film.manifest.source, "holed.mp4");
    ASSERT_TRUE(film.manifest.facts);
    EXPECT_NEAR(film.manifest.facts->duration_s, 16, 0.3);
    // A hole keeps the film's length, as its times jump over it: every picture must be there.
    process::ChildRun count;
    count.program = "/usr/bin/ffprobe";
    count.args = {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                  "stream=nb_read_packets", "-of", "csv=p=0", (job.dir / "holed.mp4").string()};
    auto counted = process::run_child(count);
    ASSERT_TRUE(counted.ok() && counted->success());
    EXPECT_EQ(std::string(text::trim_white_space(counted->stdout_bytes)), "160");
}

TEST_F(DownloadTable, APartWithAHoleFailsAndIsNoFilmUntilARetryGetsEverySegment) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const std::string path = serve_playlist("holed-part", stream, Serves::middle_lost);
    const jobs::Job opened = open(path, "Holed part", {DownloadQuality::p720, false, false, Section{2, 14}, true});
    jobs::Job failed = jobs::run_job_with(opened, jobs::ControlReceiver(), nullptr, download::prepare_download_step);
    EXPECT_EQ(failed.state, records::JobStatus::failed);
    EXPECT_EQ(failed.error, lost_near("0:00:06"));
    const auto log = testing_support::log_texts(failed);
    EXPECT_NE(std::find(log.begin(), log.end(), "The picture has a hole from 0:00:06 to 0:00:10."), log.end());
    expect_nothing_kept(failed);
    EXPECT_FALSE(fs::exists(failed.dir / "holed-part.mp4"));

    // Once the site has every segment, the same job run again gets the part whole.
    serve_playlist("holed-part", stream, Serves::whole);
    const jobs::Job retried = jobs::run_job_with(failed, jobs::ControlReceiver(), nullptr, download::prepare_download_step);
    ASSERT_EQ(retried.state, records::JobStatus::done) << retried.error.value_or("");
    const records::Film film = film_of(retried);
    EXPECT_EQ(film.manifest.source, "holed-part.mp4");
    // Every picture of the twelve seconds is there, ten a second (those stored before the cut to
    // be decoded, never shown, do not count).
    process::ChildRun list;
    list.program = "/usr/bin/ffprobe";
    list.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0",
                 (retried.dir / "holed-part.mp4").string()};
    auto listed = process::run_child(list);
    ASSERT_TRUE(listed.ok() && listed->success());
    std::istringstream lines(listed->stdout_bytes);
    int shown = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find('D') == std::string::npos) ++shown;
    EXPECT_EQ(shown, 120);
}

TEST_F(DownloadedFileCheck, AFilmFolderRenamedAsYtdlpStartsIsNeverMadeAgain) {
    MORV_NEED_PROGRAMS("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    site.serve("/held.webm", read_text(testing_support::media_file("vp9_opus_k2.webm")), Serves::whole);
    jobs::Job job = open("/held.webm", "Held", {DownloadQuality::p720, false, true, std::nullopt, true});
    const fs::path old_dir = job.dir;
    const fs::path new_dir = old_dir.parent_path() / "Renamed";
    site.hold();
    jobs::Job ended;
    std::thread runner([&] {
        ended = jobs::run_job_with(job, jobs::ControlReceiver(), nullptr, download::prepare_download_step);
    });
    // yt-dlp has asked the site for the link; the answer waits until the folder has its new name.
    const bool asked = testing_support::wait_until([&] { return site.asked() > 0; });
    std::error_code renamed;
    if (asked) fs::rename(old_dir, new_dir, renamed);
    site.release();
    runner.join();
    ASSERT_TRUE(asked);
    ASSERT_FALSE(renamed) << renamed.message();

    EXPECT_EQ(ended.state, records::JobStatus::failed);
    EXPECT_EQ(ended.error, library::film_folder_gone(old_dir).message());
    EXPECT_FALSE(fs::exists(old_dir));
    // The film in its new folder has no source, and nothing of the download reached it.
    auto film = library::load_film(new_dir);
    ASSERT_TRUE(film.ok());
    EXPECT_FALSE(film->manifest.source);
    EXPECT_TRUE(film->manifest.files.empty());
    EXPECT_FALSE(fs::exists(new_dir / "held.mp4"));
}

}  // namespace
