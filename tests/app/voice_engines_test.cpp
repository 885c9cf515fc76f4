// The voice engines' state the application holds: every voice job it runs shares it, so a voice
// whose sample one film uploaded to the VoxCPM2 demo is not uploaded again for the next film.

#include "app/app.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/film.hpp"
#include "core/records/srt.hpp"
#include "core/records/voice_draft.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/step.hpp"
#include "tests/core/engines/voxcpm_stub.hpp"
#include "tests/core/voice/audio.hpp"
#include "tests/support/listen.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
namespace fs = std::filesystem;
namespace jobs = core::jobs;
namespace records = core::records;
using testing_support::write_file;

// A Gradio-style demo that answers every generate call with the same short WAV.
class Demo {
public:
    Demo() {
        server_.Post("/gradio_api/upload", [this](const httplib::Request&, httplib::Response& response) {
            note("upload");
            response.set_content(R"(["/tmp/gradio/voice.mp3"])", "application/json");
        });
        server_.Post("/gradio_api/call/generate", [this](const httplib::Request&, httplib::Response& response) {
            note("generate");
            response.set_content(R"({"event_id":"e1"})", "application/json");
        });
        server_.Get("/gradio_api/call/generate/e1", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content("event: complete\ndata: [{\"url\": \"" + url() + "/file/a.wav\"}]\n\n",
                                 "text/event-stream");
        });
        server_.Get("/file/a.wav", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(voice_testing::wav_bytes(voice_testing::level(4800)), "audio/wav");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = testing_support::listen_on_thread(server_);
    }
    ~Demo() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void note(const std::string& what) {
        std::lock_guard lock(mutex_);
        seen_.push_back(what);
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

jobs::Job open_voice_job(const fs::path& dir, const std::string& line,
                         records::VoiceChoice engine = records::VoxcpmVoice{},
                         const std::string& voice = "design:A calm man", const std::string& id = "voice-0123456789ab") {
    fs::create_directories(dir);
    records::Film film;
    film.dir = dir;
    film.manifest.title = "Film";
    film.manifest.stem = "Film";
    EXPECT_TRUE(core::library::save_film(film).ok());
    const fs::path srt = dir / "Film.km.srt";
    write_file(srt, "1\n00:00:00,000 --> 00:00:01,000\n[S1] " + line + "\n\n");
    records::Draft draft;
    draft.cast["S1"] = {voice, 0, 1.0f};
    records::VoiceSettings settings{draft, std::move(engine), dir / "Film.km.wav", 2000, "hash"};
    auto value = records::serialize_voice_settings(settings);
    EXPECT_TRUE(value.ok());
    auto job = jobs::open_job(dir, id, records::JobTool::voice, {srt}, *value, 2);
    EXPECT_TRUE(job.ok());
    return job.ok() ? *job : jobs::Job{};
}

TEST(AppVoiceEngines, TwoVoiceJobsShareTheUploadedSamples) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    Demo demo;
    env.set("HOME", (tmp.path() / "home").string())
        .unset("USERPROFILE")
        .set("MORV_VOXCPM_URL", demo.url())
        .set("MORV_VOXCPM_VOICES", (tmp.path() / "voices").string());
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    for (const std::string film : {"One", "Two"}) {
        const fs::path dir = tmp.path() / film;
        ASSERT_TRUE(app.running.start_job(open_voice_job(dir, "line of " + film)).ok());
        app.running.wait_idle();
        auto saved = jobs::read_job(jobs::job_path(dir, "voice-0123456789ab"));
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(saved->state, records::JobStatus::done) << saved->error.value_or("");
    }
    // The first film designs the voice and uploads its sample; the second only speaks its line.
    EXPECT_EQ(demo.seen(), (std::vector<std::string>{"generate", "upload", "generate", "generate"}));
    EXPECT_EQ(app.voice_engines->uploads.paths.size(), 1u);
}

// Each film's line is written to a file of its own and read back after the worker's slot is free
// again, and the second film waits for the voice the first is designing instead of designing it
// a second time.
TEST(AppVoiceEngines, TwoFilmsVoicedLocallyAtOnceKeepTheirOwnLinesAndDesignTheVoiceOnce) {
    MORV_NEED_PROGRAMS("/usr/bin/python3");
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.set("HOME", (tmp.path() / "home").string())
        .unset("USERPROFILE")
        .set("MORV_VOXCPM_VOICES", (tmp.path() / "voices").string())
        .set("MORV_TEST_LOG", (tmp.path() / "log").string())
        .unset("MORV_TEST_FAIL_LOAD");
    voxcpm_testing::install_stub_engine(tmp.path());
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    // The stand-in speaks 10 ms per byte, so each clip's length tells whose line it is.
    // Job ids are the application's own keys: each film's job has its own.
    const std::vector<std::pair<std::string, std::string>> films{{"One", std::string(10, 'a')},
                                                                 {"Two", std::string(40, 'b')}};
    for (const auto& [film, line] : films)
        ASSERT_TRUE(app.running
                        .start_job(open_voice_job(tmp.path() / film, line, records::VoxcpmLocalVoice{},
                                                  "design:A shared voice", "voice-" + film))
                        .ok());
    app.running.wait_idle();
    for (const auto& [film, line] : films) {
        SCOPED_TRACE(film);
        const fs::path dir = tmp.path() / film;
        auto saved = jobs::read_job(jobs::job_path(dir, "voice-" + film));
        ASSERT_TRUE(saved.ok());
        ASSERT_EQ(saved->state, records::JobStatus::done) << saved->error.value_or("");
        auto setup = core::voice::voice_step_setup(*saved);
        ASSERT_TRUE(setup.ok());
        auto clip = core::voice::voice_cache_read_clip_info(dir / ".work" / "voice-cache", setup->plans[0].key);
        ASSERT_TRUE(clip);
        EXPECT_NEAR(static_cast<double>(clip->ms), line.size() * 10.0, 25.0);
    }
    int designs = 0;
    for (std::size_t at = 0; (at = testing_support::read_text(tmp.path() / "log").find("(A shared voice)", at)) !=
                             std::string::npos;
         ++at)
        ++designs;
    EXPECT_EQ(designs, 1);
}

}  // namespace
