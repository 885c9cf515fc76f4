// The full dub through the headless host: a film made with ffmpeg taken from its media to a
// Khmer video by the test engines, stopping for the speaker check; answers, stops and a second
// start for the same folder; the cost stop of a priced transcription; and a dubbed film's folder
// copied from outside, which dubs on its own and never runs or writes through the records it took.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "app/headless_host.hpp"
#include "app/startup.hpp"
#include "core/jobs/hold.hpp"
#include "core/jobs/hold_record.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/recovery.hpp"
#include "core/jobs/runner.hpp"
#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "core/chain/task.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/media/probe.hpp"
#include "core/media/track_ends.hpp"
#include "core/records/chain.hpp"
#include "core/records/combine.hpp"
#include "core/records/split.hpp"
#include "core/records/voice_draft.hpp"
#include "core/combine/episodes.hpp"
#include "core/split/step.hpp"
#include "core/voice/view.hpp"
#include "tests/support/beside_program.hpp"
#include "tests/support/camera_films.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scribe_replies.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/utf16_bytes.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::read_text;
using testing_support::text_of;
using testing_support::write_file;
namespace fs = std::filesystem;
namespace records = core::records;
using namespace std::chrono_literals;

constexpr const char* replay = R"({"1":"សួស្តី","2":"អរគុណ","3":"ល្អណាស់","4":"ជំរាបលា"})";

class ChainCommand : public ::testing::Test {
protected:
    ChainCommand() {
        env.unset("MORV_TRANSCRIBE_FIXTURE").unset("MORV_TRANSLATE_FIXTURE").unset("MORV_VOICE_FIXTURE");
        env.unset("MORV_FIXTURE_DELAY_MS").unset("MORV_BIN_DIR").unset("USERPROFILE");
        env.set("HOME", (tmp.path() / "home").string());
        // What this copy sees of other computers' holds is kept in the test's own home.
        env.unset("XDG_RUNTIME_DIR").unset("XDG_CACHE_HOME");
        core::keys::set_credential_store(store);
        write_file(recorded, testing_support::scribe_reply);
        write_file(replay_file, replay);
        settings("");
    }
    ~ChainCommand() override {
        wait_for_task(dir);
        app.running.wait_idle();
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }

    void fixtures() {
        env.set("MORV_TRANSCRIBE_FIXTURE", recorded.string())
            .set("MORV_TRANSLATE_FIXTURE", replay_file.string())
            .set("MORV_VOICE_FIXTURE", "1");
    }
    void settings(const std::string& more) {
        ASSERT_EQ(text_of(call_command(app, "set_settings",
                                       "{\"settings\":{\"library_dir\":" + quoted(library) + more + "}}")),
                  "null");
    }
    // A film folder with a generated film; facts as probed, or as given.
    void film(std::optional<double> duration_s = std::nullopt) {
        fs::create_directories(dir);
        ASSERT_EQ(testing_support::make_film(dir / "Rain.mp4", 2), "");
        records::Film f{dir, {}};
        f.manifest.title = "Rain";
        f.manifest.stem = "Rain";
        f.manifest.source = "Rain.mp4";
        auto facts = core::media::probe_media(dir / "Rain.mp4");
        ASSERT_TRUE(facts.ok());
        if (duration_s) facts->duration_s = *duration_s;
        // Read from this very file, as the library keeps them: they are not read again.
        core::library::set_source_facts(f, *facts);
        ASSERT_TRUE(core::library::save_film(f).ok());
    }
    // Four cues transcribed and translated already, the speakers checked: voicing is next.
    void voicing_is_next() {
        std::vector<records::Cue> cues;
        for (std::uint32_t n = 1; n <= 4; ++n) cues.push_back({n, (n - 1) * 450ull, (n - 1) * 450ull + 400, 1, "line"});
        write_file(dir / "Rain.en.srt", records::srt_write(cues));
        for (auto& cue : cues) cue.text = "សួស្តី";
        write_file(dir / "Rain.km.srt", records::srt_write(cues));
        records::Chain checked;
        checked.speakers_checked = true;
        ASSERT_TRUE(records::save_chain(dir, checked).ok());
    }
    // The film made and dubbed to its end with the test engines, the speakers checked at the stop.
    void dubbed() {
        fixtures();
        film();
        run_to_stop();
        ASSERT_EQ(run_to_stop(R"(,"answer":{"answer":"speakers_checked"})").state,
                  records::ChainState(records::ChainDone{}));
    }
    // Adds a film from `file` as the user does, makes it the film of the test and dubs it to its
    // end, the speakers checked at the stop; answers its export.
    fs::path add_and_dub(const fs::path& file) {
        auto view = core::json::json_value_from_str(text_of(call_command(app, "create_film", "{\"path\":" + quoted(file) + "}")));
        const core::json::JsonValue* folder = view ? view->find("dir") : nullptr;
        const core::json::JsonValue* stem = view ? view->find("stem") : nullptr;
        if (!folder || !folder->is_string() || !stem || !stem->is_string()) {
            ADD_FAILURE() << "create_film did not answer a film";
            return {};
        }
        dir = folder->as_string();
        EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainCheckSpeakers{}))
            << read_text(records::chain_path(dir));
        EXPECT_EQ(run_to_stop(R"(,"answer":{"answer":"speakers_checked"})").state,
                  records::ChainState(records::ChainDone{}))
            << read_text(records::chain_path(dir));
        return dir / (stem->as_string() + ".km.mp4");
    }
    Outcome run(const fs::path& folder, const std::string& answer = "") {
        return call_command(app, "chain_run", "{\"dir\":" + quoted(folder) + answer + "}");
    }
    void wait_for_task(const fs::path& folder) {
        EXPECT_TRUE(testing_support::wait_until([&] { return !app.chains.contains(folder); }))
            << "the full dub of " << folder << " never ended";
    }
    // Runs the dub until its task ends; answers the chain as saved.
    records::Chain run_to_stop(const std::string& answer = "") {
        EXPECT_EQ(text_of(run(dir, answer)), "null");
        wait_for_task(dir);
        auto chain = records::load_chain(dir);
        EXPECT_TRUE(chain) << read_text(records::chain_path(dir));
        return chain.value_or(records::Chain{});
    }
    // Starts another copy of the program, with settings of its own and the same films folder, on
    // the film's full dub, with `more_env` beside its own variables; answers the id of its voice
    // job once that runs, held at its first tone, or nothing when it never got there.
    std::string start_other_copy(std::optional<core::process::LongChild>& other,
                                 const std::vector<std::pair<std::string, std::string>>& more_env = {}) {
        const fs::path other_data = tmp.path() / "other-data";
        write_file(other_data / "settings.json", "{\"library_dir\": " + quoted(library) + "}");
        core::process::ChildRun program;
        program.program = testing_support::beside_this_program(MORV_APP_COPY_PROGRAM);
        program.args = {other_data.string(), "chain_run", "{\"dir\":" + quoted(dir) + "}"};
        // Its first tone never comes while the test looks.
        program.env = {{"MORV_FIXTURE_DELAY_MS", "600000"}};
        program.env.insert(program.env.end(), more_env.begin(), more_env.end());
        auto started = core::process::LongChild::start(program, tmp.path() / "other.err");
        if (!started) {
            ADD_FAILURE() << started.error().message();
            return "";
        }
        other.emplace(std::move(started).value());
        for (;;) {
            auto line = other->read_line({});
            if (!line.ok() || !*line) {
                ADD_FAILURE() << read_text(tmp.path() / "other.err");
                return "";
            }
            const std::string prefix = "job://progress ";
            if ((*line)->rfind(prefix, 0) != 0) continue;
            auto job = core::json::from_json_bytes<records::Job>((*line)->substr(prefix.size()));
            if (!job) {
                ADD_FAILURE() << **line;
                return "";
            }
            if (job->tool == records::JobTool::voice && job->state == records::JobStatus::running) return job->id;
        }
    }
    // A copy of the program that stands for one on another computer (the test hook, with the
    // given variables), with settings of its own whose films folder is `films`: the share as that
    // computer mounts it. It calls one command, and with `until_idle` ends once its work has.
    struct OtherComputer {
        std::optional<core::process::LongChild> child;
        std::vector<std::string> lines;  // what it printed, in order
        // Reads its lines until `seen` holds for one; false when its output ended first.
        bool read_until(const std::function<bool(const std::string&)>& seen) {
            for (;;) {
                auto line = child->read_line({});
                if (!line.ok() || !*line) return false;
                lines.push_back(**line);
                if (seen(**line)) return true;
            }
        }
        // Its progress events, each as the job it sent.
        std::vector<core::json::JsonValue> jobs_sent() const {
            std::vector<core::json::JsonValue> out;
            const std::string prefix = "job://progress ";
            for (const std::string& line : lines)
                if (line.rfind(prefix, 0) == 0)
                    if (auto job = core::json::json_value_from_str(line.substr(prefix.size()))) out.push_back(*job);
            return out;
        }
    };
    OtherComputer start_on_another_computer(const fs::path& films, const std::string& command,
                                            const std::string& args,
                                            std::vector<std::pair<std::string, std::string>> computer,
                                            bool until_idle) {
        const fs::path other_data = tmp.path() / "other-data";
        write_file(other_data / "settings.json", "{\"library_dir\": " + quoted(films) + "}");
        core::process::ChildRun program;
        program.program = testing_support::beside_this_program(MORV_APP_COPY_PROGRAM);
        program.args = {other_data.string(), command, args};
        if (until_idle) program.args.push_back("--until-idle");
        // Its first tone never comes while the test looks.
        program.env = {{"MORV_FIXTURE_DELAY_MS", "600000"}};
        program.env.insert(program.env.end(), computer.begin(), computer.end());
        OtherComputer other;
        auto started = core::process::LongChild::start(program, tmp.path() / "other.err");
        EXPECT_TRUE(started.ok()) << started.error().message();
        if (started) other.child.emplace(std::move(started).value());
        return other;
    }
    // The film with voicing next, and the films folder as another computer mounts the share
    // (a link to it here), which is answered.
    fs::path voicing_next_on_a_share() {
        fixtures();
        film();
        voicing_is_next();
        const fs::path share = tmp.path() / "share-as-mounted-there";
        fs::create_directory_symlink(library, share);
        return share;
    }
    // Whether a line is the progress event of a running voice job.
    static bool voicing(const std::string& line) {
        const std::string prefix = "job://progress ";
        if (line.rfind(prefix, 0) != 0) return false;
        auto job = core::json::from_json_bytes<records::Job>(line.substr(prefix.size()));
        return job && job->tool == records::JobTool::voice && job->state == records::JobStatus::running;
    }
    // The chains the "chain://state" events carried, in order (none for a stop).
    std::vector<std::optional<records::Chain>> sent() const {
        std::vector<std::optional<records::Chain>> out;
        for (const auto& e : host.events()) {
            if (e.name != "chain://state") continue;
            auto event = core::json::from_json_bytes<records::ChainEvent>(e.payload);
            EXPECT_TRUE(event.ok()) << e.payload;
            EXPECT_EQ(e.payload.find("{\"dir\":" + quoted(event->dir) + ",\"chain\":"), 0u) << e.payload;
            out.push_back(event->chain);
        }
        return out;
    }
    // The job of a step as its file in the film's jobs folder holds it; none when there is none.
    std::optional<records::Job> job_of(records::JobTool tool) const {
        for (const auto& entry : fs::directory_iterator(dir / ".work" / "jobs")) {
            auto job = core::jobs::read_job(entry.path());
            if (job && job->tool == tool) return *job;
        }
        return std::nullopt;
    }
    std::vector<records::ChainState> sent_states() const {
        std::vector<records::ChainState> out;
        for (const auto& c : sent())
            if (c) out.push_back(c->state);
        return out;
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    fs::path library = tmp.path() / "Library";
    fs::path dir = library / "Rain";
    fs::path recorded = tmp.path() / "recorded.json";
    fs::path replay_file = tmp.path() / "replay.json";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(ChainCommand, AFilmIsDubbedEndToEndWithOneStopForTheSpeakers) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    film();
    // No record and no answer: the command writes nothing itself; the task's first state does.
    auto first = run_to_stop();
    EXPECT_EQ(first.state, records::ChainState(records::ChainCheckSpeakers{}));
    EXPECT_TRUE(fs::exists(dir / "Rain.en.srt"));
    EXPECT_FALSE(fs::exists(dir / "Rain.km.srt"));

    auto last = run_to_stop(R"(,"answer":{"answer":"speakers_checked"})");
    EXPECT_EQ(last.state, records::ChainState(records::ChainDone{})) << read_text(records::chain_path(dir));
    EXPECT_TRUE(last.speakers_checked);
    using records::ChainRunning;
    using records::ChainStep;
    EXPECT_EQ(sent_states(), (std::vector<records::ChainState>{
                                 ChainRunning{ChainStep::transcribe}, records::ChainCheckSpeakers{},
                                 ChainRunning{ChainStep::translate}, ChainRunning{ChainStep::voice},
                                 ChainRunning{ChainStep::combine}, records::ChainDone{}}));

    auto made = core::library::load_film(dir);
    ASSERT_TRUE(made.ok());
    for (const char* name : {"Rain.en.srt", "Rain.km.srt", "Rain.km.wav", "Rain.km.mp4"}) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_TRUE(made->manifest.files.count(name)) << name;
    }
    // The record's file as it stands: pretty, a line per key, no line end after the last brace.
    const std::string text = read_text(records::chain_path(dir));
    EXPECT_EQ(std::regex_replace(text, std::regex("\"updated_at\": [0-9]+"), "\"updated_at\": T"),
              "{\n  \"state\": {\n    \"state\": \"done\"\n  },\n  \"speakers_checked\": true,\n"
              "  \"confirmed_usd\": {},\n  \"updated_at\": T\n}");

    // All current: a new run is done at once and runs nothing.
    const auto jobs_before = app.running.ids().size();
    EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{}));
    EXPECT_EQ(app.running.ids().size(), jobs_before);
}

// A film added from a video of each kind cameras, discs, older sites and phones write dubs to its
// end as an MP4 does: its export holds the picture, the Khmer sound and the film's own, and lasts
// as long as the film's picture.
class ChainOfAKind : public ChainCommand, public ::testing::WithParamInterface<testing_support::VideoKind> {};

TEST_P(ChainOfAKind, AFilmOfThisKindDubsLikeAnMp4) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    const testing_support::VideoKind& kind = GetParam();
    const fs::path file = tmp.path() / "in" / ("Clip." + kind.ext);
    fs::create_directories(file.parent_path());
    ASSERT_EQ(testing_support::make_film(file, 2, kind.picture, kind.sound), "");
    const fs::path export_file = add_and_dub(file);
    ASSERT_TRUE(fs::exists(export_file)) << export_file;
    auto facts = core::media::probe_media_tracks(export_file);
    ASSERT_TRUE(facts.ok()) << facts.error().message();
    EXPECT_TRUE(facts->picture.index);
    EXPECT_EQ(facts->sound.count, 2u);
    auto film_length = core::media::probe_picture_length(file);
    auto export_length = core::media::probe_picture_length(export_file);
    ASSERT_TRUE(film_length.ok() && export_length.ok());
    EXPECT_NEAR(*export_length, *film_length, 0.1);
}

INSTANTIATE_TEST_SUITE_P(VideoKinds, ChainOfAKind, ::testing::ValuesIn(testing_support::video_kinds),
                         [](const auto& row) { return "dot_" + row.param.ext; });

// A camera's film dubbed and its export cut into episodes: the export holds a timecode track where
// the film has one (MP4, MOV) and none where its timecode is the picture's tag (Matroska), and each
// episode lasts as long as its picture, with the film's timecode where the export has it.
class ChainOfACameraFilm : public ChainCommand, public ::testing::WithParamInterface<std::string> {};

TEST_P(ChainOfACameraFilm, ItsExportKeepsItsTimecodeAsItHadItAndCutsIntoEpisodes) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    const fs::path file = tmp.path() / "in" / ("Camera." + GetParam());
    fs::create_directories(file.parent_path());
    ASSERT_EQ(testing_support::make_camera_film(file, 7), "");
    const bool track = GetParam() != "mkv";
    const fs::path export_file = add_and_dub(file);
    ASSERT_TRUE(fs::exists(export_file)) << export_file;
    EXPECT_EQ(testing_support::data_tracks(export_file), track ? std::vector<std::string>{"tmcd"}
                                                               : std::vector<std::string>{});
    auto episodes = core::combine::combine_split_episodes(export_file, 3, dir / "episodes", "Camera");
    ASSERT_TRUE(episodes.ok()) << episodes.error().message();
    ASSERT_EQ(episodes->size(), 3u);
    for (const fs::path& episode : *episodes)
        testing_support::expect_camera_piece(episode, track ? testing_support::camera_timecode : "");
}

INSTANTIATE_TEST_SUITE_P(CameraFilms, ChainOfACameraFilm, ::testing::Values("mp4", "mov", "mkv"),
                         [](const auto& row) { return row.param; });

// A film trimmed without re-encoding, whose speech stands at its two marks (a flash with a beep),
// dubbed and its export cut into episodes where its keyframes allow: in the export and in each
// episode, each mark is heard in the film's own sound and captioned with its Khmer cue within a
// tenth of a second, the first episode showing the pictures the film's edit list hid.
TEST_F(ChainCommand, ATrimmedFilmsExportAndEpisodesKeepCuesPictureAndSoundTogether) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    write_file(recorded, testing_support::scribe_reply_of({{"One", "5.0", "5.6", 0}, {"Two", "10.0", "10.6", 1}}));
    const fs::path file = tmp.path() / "in" / "Trimmed.mp4";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(testing_support::make_trimmed_film(file), "");
    const fs::path export_file = add_and_dub(file);
    ASSERT_TRUE(fs::exists(export_file)) << export_file;
    const std::vector<double> marks = testing_support::expect_marks_together(export_file, "a:1");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NEAR(marks[0], 5, 0.05);

    auto episodes = core::combine::combine_split_episodes(export_file, 6, dir / "episodes", "Trimmed");
    ASSERT_TRUE(episodes.ok()) << episodes.error().message();
    ASSERT_EQ(episodes->size(), 3u);
    std::vector<std::size_t> shown;
    for (const fs::path& episode : *episodes)
        shown.push_back(testing_support::expect_marks_together(episode, "a:1").size());
    EXPECT_EQ(shown, (std::vector<std::size_t>{1, 1, 0}));
}

// A dub some of whose lines did not come through ends done all the same, counting what it went
// without in its record; once the user has written those lines, a later dub ends whole.
TEST_F(ChainCommand, ADubWithoutSomeLinesCountsThemAndEndsWholeOnceTheyAreWritten) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    struct Case {
        std::string what;
        std::string replay;  // the translator's Khmer for the three cues
        records::ChainDone went_without;
        std::string counted;                // how chain.json writes the counts
        std::vector<std::uint32_t> mended;  // the cues the user then writes by hand
    };
    const std::vector<Case> cases = {
        {"the voice engine fails a line",
         R"({"1":"សួស្តី","2":"អរគុណ #fail","3":"ល្អណាស់"})",
         {std::nullopt, 1},
         "\"unvoiced\": 1",
         {2}},
        {"the translator answers two lines empty",
         R"({"1":"សួស្តី","2":"","3":" "})",
         {2, std::nullopt},
         "\"untranslated\": 2",
         {2, 3}},
    };
    fixtures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        film();
        write_file(replay_file, c.replay);
        run_to_stop();
        auto ended = run_to_stop(R"(,"answer":{"answer":"speakers_checked"})");
        EXPECT_EQ(ended.state, records::ChainState(c.went_without)) << read_text(records::chain_path(dir));
        EXPECT_NE(read_text(records::chain_path(dir)).find(c.counted), std::string::npos);
        EXPECT_TRUE(fs::exists(dir / "Rain.km.mp4"));
        // Nothing changed: the dub is done at once, still counting the same lines.
        EXPECT_EQ(run_to_stop().state, records::ChainState(c.went_without));

        std::string edits;
        for (std::uint32_t n : c.mended)
            edits += std::string(edits.empty() ? "" : ",") + "{\"n\":" + std::to_string(n) +
                     ",\"text\":\"ជួប\",\"edited\":true}";
        ASSERT_EQ(
            text_of(call_command(app, "translate_save",
                                 "{\"path\":" + quoted(dir / "Rain.km.srt") + ",\"edits\":[" + edits + "]}")),
            "null");
        EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{}))
            << read_text(records::chain_path(dir));
    }
}

// An English cue file saved as UTF-16 ("Unicode" to Windows' editors) dubs as its UTF-8 copy: each
// of its cues is translated and voiced, and the film exported.
TEST_F(ChainCommand, ASourceSavedAsUtf16DubsAsItsUtf8Copy) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    film();
    std::vector<records::Cue> cues;
    for (std::uint32_t n = 1; n <= 4; ++n)
        cues.push_back({n, (n - 1) * 450ull, (n - 1) * 450ull + 400, 1, "caf\xC3\xA9"});
    write_file(dir / "Rain.en.srt", testing_support::utf16_file_bytes(records::srt_write(cues), true));
    records::Chain checked;
    checked.speakers_checked = true;
    ASSERT_TRUE(records::save_chain(dir, checked).ok());

    EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{}))
        << read_text(records::chain_path(dir));
    auto khmer = records::read_srt_cues(dir / "Rain.km.srt");
    ASSERT_TRUE(khmer.ok());
    ASSERT_EQ(khmer->size(), 4u);
    EXPECT_EQ(khmer->at(3).text, "ជំរាបលា");
    EXPECT_EQ(khmer->at(3).start_ms, 1350u);
    EXPECT_TRUE(fs::exists(dir / "Rain.km.mp4"));
}

// A source of another kind dropped as Rain.en.srt holds no cue: the dub ends failed at Translate,
// naming it, and no empty Khmer file stands in for the translation.
TEST_F(ChainCommand, ASourceWithoutCuesEndsTheDubAtTranslate) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    film();
    const std::string ass =
        "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
        "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hello\n";
    write_file(dir / "Rain.en.srt", ass);
    records::Chain checked;
    checked.speakers_checked = true;
    ASSERT_TRUE(records::save_chain(dir, checked).ok());

    EXPECT_EQ(
        run_to_stop().state,
        records::ChainState(records::ChainFailed{
            records::ChainStep::translate,
            "Rain.en.srt holds no subtitle cues (no line like \"00:00:01,000 --> 00:00:02,000\"), so there "
            "is nothing to translate."}))
        << read_text(records::chain_path(dir));
    EXPECT_FALSE(fs::exists(dir / "Rain.km.srt"));
    EXPECT_EQ(read_text(dir / "Rain.en.srt"), ass);
    EXPECT_FALSE(fs::exists(dir / ".work" / "jobs"));  // no job was opened
}

TEST_F(ChainCommand, ATransportStreamWhoseSoundStartsLateIsDubbedWhereItsSpeechIs) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // A 12 s recording whose sound starts half a second or 5 s after its picture and whose one line
    // (a tone) is heard from 6.0 to 7.5 s of the film. Scribe stands in as a listener, answering one
    // word where the sound it is sent is loud; the test engines translate and voice. The export's
    // Khmer voice and its subtitle start where the film's own sound, copied beside them, speaks.
    env.set("MORV_TRANSLATE_FIXTURE", replay_file.string()).set("MORV_VOICE_FIXTURE", "1");
    store->put("com.morvell.app", "elevenlabs", "el-test-key");
    settings(R"(,"dont_ask_under_usd":10)");
    testing_support::LoopbackServer scribe;
    scribe.script([&](const testing_support::LoopbackServer::Seen& seen, std::size_t n) {
        testing_support::LoopbackServer::Answer answer;
        for (const auto& part : seen.parts) {
            if (part.name != "file") continue;
            const fs::path sent = tmp.path() / ("sent " + std::to_string(n) + ".wav");
            write_file(sent, part.content);
            const auto [from, to] = testing_support::loud_span(sent);
            answer.body =
                testing_support::scribe_reply_of({{"Hello", std::to_string(from), std::to_string(to)}});
        }
        return answer;
    });
    app.roots.elevenlabs = scribe.url() + "/v1";
    // Where a stream of the export is first loud, in the export's time.
    auto heard_at = [](const fs::path& file, const std::string& stream) {
        core::process::ChildRun probe;
        probe.program = "/usr/bin/ffprobe";
        probe.args = {"-v", "error", "-select_streams", stream, "-show_entries", "stream=start_time",
                      "-of", "csv=p=0", file.string()};
        auto start = core::process::run_child(probe);
        EXPECT_TRUE(start.ok() && start->success());
        const double from = testing_support::loud_span(file, stream).first;
        return std::stod(start.ok() ? start->stdout_bytes : "nan") + from;
    };
    for (double late_s : {0.5, 5.0}) {
        SCOPED_TRACE(late_s);
        dir = library / ("Rain " + std::to_string(late_s));
        fs::create_directories(dir);
        ASSERT_EQ(testing_support::make_late_sound_film(dir / "Rain.ts", 12, late_s, 6, 7.5), "");
        records::Film f{dir, {}};
        f.manifest.title = f.manifest.stem = "Rain";
        f.manifest.source = "Rain.ts";
        auto facts = core::media::probe_media(dir / "Rain.ts");
        ASSERT_TRUE(facts.ok());
        core::library::set_source_facts(f, *facts);
        ASSERT_TRUE(core::library::save_film(f).ok());
        EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainCheckSpeakers{}));
        ASSERT_EQ(run_to_stop(R"(,"answer":{"answer":"speakers_checked"})").state,
                  records::ChainState(records::ChainDone{}))
            << read_text(records::chain_path(dir));

        auto cues = records::read_srt_cues(dir / "Rain.en.srt");
        ASSERT_TRUE(cues.ok());
        ASSERT_EQ(cues->size(), 1u);
        EXPECT_NEAR(static_cast<double>(cues->front().start_ms), 6000, 50);
        EXPECT_NEAR(static_cast<double>(cues->front().end_ms), 7500, 50);
        const fs::path out = dir / "Rain.km.mp4";
        const double speech = heard_at(out, "a:1");
        EXPECT_NEAR(speech, 6.0, 0.05);
        EXPECT_NEAR(heard_at(out, "a:0"), speech, 0.05);
        core::process::ChildRun run;
        run.program = "/usr/bin/ffmpeg";
        run.args = {"-nostdin", "-v", "error", "-i", out.string(), "-map", "0:s:0", "-f", "srt", "-"};
        auto track = core::process::run_child(run);
        ASSERT_TRUE(track.ok() && track->success());
        const std::vector<records::Cue> shown = records::srt_parse(track->stdout_bytes);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NEAR(static_cast<double>(shown[0].start_ms) / 1000, speech, 0.05);
    }
}

TEST_F(ChainCommand, StopForgetsTheRecordAndStartsNothing) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    film(2);
    ASSERT_EQ(text_of(run(dir, R"(,"answer":{"answer":"confirm","step":"voice","usd":1.25})")), "null");
    wait_for_task(dir);
    EXPECT_EQ(records::load_chain(dir)->confirmed_usd.at(records::ChainStep::voice), 1.25);

    const auto before = host.events().size();
    EXPECT_EQ(text_of(run(dir, R"(,"answer":{"answer":"stop"})")), "null");
    EXPECT_FALSE(fs::exists(records::chain_path(dir)));
    EXPECT_FALSE(app.chains.contains(dir));
    ASSERT_EQ(host.events().size(), before + 1);
    EXPECT_EQ(host.events().back().payload, "{\"dir\":" + quoted(dir) + ",\"chain\":null}");
    // Again, with no record at all: still no error.
    EXPECT_EQ(text_of(run(dir, R"(,"answer":{"answer":"stop"})")), "null");
}

TEST_F(ChainCommand, BadAnswersAndUnwritableRecordsAreRefused) {
    fs::create_directories(dir);
    EXPECT_NE(error_of(run(dir, R"(,"answer":{"answer":"later"})")).find("invalid args `answer`"), std::string::npos);
    EXPECT_NE(error_of(run(dir, R"(,"answer":{"answer":"confirm","step":"voice"})")).find("invalid args `answer`"),
              std::string::npos);
    fs::remove(dir);
    write_file(dir, "a file where the film folder goes");
    EXPECT_FALSE(error_of(run(dir, R"(,"answer":{"answer":"speakers_checked"})")).empty());
    EXPECT_FALSE(app.chains.contains(dir));
    // An unreadable film ends the task with a line on the standard error stream and no record.
    fs::remove(dir);
    fs::create_directories(dir);
    EXPECT_EQ(text_of(run(dir)), "null");
    wait_for_task(dir);
    EXPECT_FALSE(fs::exists(records::chain_path(dir)));
    auto lines = host.error_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("full dub of " + dir.string() + ": ", 0), 0u) << lines.back();
}

TEST_F(ChainCommand, TwoStartsForOneFolderSpelledTwoWaysRunOneTask) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    env.set("MORV_FIXTURE_DELAY_MS", "3600000");  // transcription waits until paused
    film();
    ASSERT_EQ(text_of(run(dir)), "null");
    // The task registers its job before it saves its running state: the answer waits for the save.
    ASSERT_TRUE(testing_support::wait_until([&] { return !sent_states().empty(); }))
        << "the task never said it was running";
    ASSERT_EQ(text_of(run(dir.string() + "/")), "null");
    ASSERT_EQ(text_of(run(dir / ".")), "null");
    EXPECT_EQ(app.running.ids().size(), 1u);
    // The answer given meanwhile is saved, but the running task does not see it and overwrites it.
    EXPECT_EQ(text_of(run(dir.string() + "/", R"(,"answer":{"answer":"speakers_checked"})")), "null");
    EXPECT_TRUE(records::load_chain(dir)->speakers_checked);
    ASSERT_TRUE(app.running.pause_job(app.running.ids().front()).ok());
    wait_for_task(dir);
    auto chain = records::load_chain(dir);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->state, records::ChainState(records::ChainPaused{records::ChainStep::transcribe}));
    EXPECT_FALSE(chain->speakers_checked);
    EXPECT_EQ(sent_states().size(), 2u);  // running, then paused: one task
}

TEST_F(ChainCommand, APricedTranscriptionAsksThenKeepsTheConfirmationThroughAFailure) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // Scribe at the user's own price of $1 an hour; half an hour and a little more.
    settings(R"(,"rates":{"scribe_v2":1.0})");
    film(1800.0000018);  // $0.5000000005
    auto asked = run_to_stop();
    ASSERT_TRUE(std::holds_alternative<records::ChainConfirmCost>(asked.state));
    const auto& cost = std::get<records::ChainConfirmCost>(asked.state).cost;
    EXPECT_EQ(cost.sends, "58 MB of sound from Rain.mp4 to the transcription engine");
    EXPECT_EQ(cost.basis, "0.50 hours of sound at your $1.00 per hour. Your own plan may differ.");
    EXPECT_FALSE(fs::exists(dir / ".work" / "jobs"));

    // Confirmed at 0.50: it runs, and fails for want of a key, keeping the confirmation.
    auto failed = run_to_stop(R"(,"answer":{"answer":"confirm","step":"transcribe","usd":0.50})");
    ASSERT_TRUE(std::holds_alternative<records::ChainFailed>(failed.state)) << read_text(records::chain_path(dir));
    EXPECT_FALSE(std::get<records::ChainFailed>(failed.state).error.empty());
    EXPECT_EQ(failed.confirmed_usd.at(records::ChainStep::transcribe), 0.50);

    // A little longer is beyond the tolerance: asked again.
    film(1800.000036);  // $0.50000001
    auto again = run_to_stop();
    EXPECT_TRUE(std::holds_alternative<records::ChainConfirmCost>(again.state));
}

TEST_F(ChainCommand, AfterTheApplicationIsKilledMidVoiceTheDubResumesTheVoiceJob) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    film();
    voicing_is_next();

    // The first life of the application: killed once the voice job has finished a part.
    core::process::ChildRun program;
    program.program = testing_support::beside_this_program(MORV_APP_COPY_PROGRAM);
    program.args = {(tmp.path() / "data").string(), "chain_run", "{\"dir\":" + quoted(dir) + "}"};
    program.env = {{"MORV_FIXTURE_DELAY_MS", "150"}};
    auto child = core::process::LongChild::start(program, tmp.path() / "program.err");
    ASSERT_TRUE(child.ok()) << child.error().message();
    std::string voice_id;
    for (;;) {
        auto line = child->read_line({});
        ASSERT_TRUE(line.ok() && *line) << read_text(tmp.path() / "program.err");
        const std::string prefix = "job://progress ";
        const std::string& text = **line;
        if (text.rfind(prefix, 0) != 0) continue;
        auto job = core::json::from_json_bytes<records::Job>(text.substr(prefix.size()));
        ASSERT_TRUE(job.ok());
        if (job->tool == records::JobTool::voice && job->parts_done >= 1) {
            voice_id = job->id;
            break;
        }
    }
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    child = core::fail(core::CoreError::message("killed"));  // reaped
    EXPECT_EQ(records::load_chain(dir)->state, records::ChainState(records::ChainRunning{records::ChainStep::voice}));

    // The second life: start-up shows the dub paused at voice, and going on resumes the job.
    start_up(app, true);
    EXPECT_EQ(records::load_chain(dir)->state, records::ChainState(records::ChainPaused{records::ChainStep::voice}));
    const auto paused = core::jobs::read_trusted_job(dir, voice_id);
    ASSERT_TRUE(paused.ok());
    EXPECT_EQ(paused->state, records::JobStatus::paused);
    ASSERT_GE(paused->parts_done, 1u);

    auto last = run_to_stop();
    EXPECT_EQ(last.state, records::ChainState(records::ChainDone{})) << read_text(records::chain_path(dir));
    const auto resumed = core::jobs::read_trusted_job(dir, voice_id);
    ASSERT_TRUE(resumed.ok());
    EXPECT_EQ(resumed->state, records::JobStatus::done);
    bool resumed_where_it_stopped = false;
    for (const auto& line : resumed->log)
        if (line.text == "Resumed at part " + std::to_string(paused->parts_done + 1) + " of " +
                             std::to_string(paused->parts_total))
            resumed_where_it_stopped = true;
    EXPECT_TRUE(resumed_where_it_stopped);
    EXPECT_TRUE(fs::exists(dir / "Rain.km.mp4"));
}

// Another copy of the program, with settings of its own and the same films folder, voices the
// film in its full dub, held at its first tone. This copy's start-up, job list, film list, resume
// and full dub leave the dub and its job to it and say so; killed, its work is taken up here.
TEST_F(ChainCommand, ADubAnotherCopyRunsIsLeftToItAndTakenUpOnceItIsKilled) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    film();
    voicing_is_next();

    std::optional<core::process::LongChild> other;
    const std::string voice_id = start_other_copy(other);
    ASSERT_FALSE(voice_id.empty());
    const std::string chain_before = read_text(records::chain_path(dir));
    ASSERT_NE(chain_before.find("\"running\""), std::string::npos) << chain_before;

    // This copy starts: nothing of the other's is taken for interrupted.
    start_up(app, true);
    EXPECT_EQ(read_text(records::chain_path(dir)), chain_before);
    auto job = core::jobs::read_trusted_job(dir, voice_id);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->state, records::JobStatus::running);
    EXPECT_EQ(job->log.back().text, "Started");

    auto listed = core::json::json_value_from_str(text_of(call_command(app, "list_jobs", "{}")));
    ASSERT_TRUE(listed.ok() && listed->is_array());
    ASSERT_EQ(listed->as_array().size(), 1u);
    const auto& shown = listed->as_array()[0];
    EXPECT_EQ(shown.find("id")->as_string(), voice_id);
    EXPECT_EQ(shown.find("state")->as_string(), "running");
    EXPECT_TRUE(shown.find("in_another_window")->as_bool());
    const std::string films = text_of(call_command(app, "list_films", "{}"));
    EXPECT_NE(films.find(R"("chain":{"state":{"state":"running","step":"voice"})"), std::string::npos) << films;
    EXPECT_NE(films.find(R"("dub_in_another_window":true)"), std::string::npos) << films;

    EXPECT_EQ(error_of(call_command(app, "resume_job", "{\"dir\":" + quoted(dir) + ",\"id\":\"" + voice_id + "\"}")),
              core::jobs::job_elsewhere_message);
    EXPECT_EQ(error_of(run(dir)), core::jobs::dub_elsewhere_message);
    EXPECT_EQ(error_of(run(dir, R"(,"answer":{"answer":"stop"})")), core::jobs::dub_elsewhere_message);
    EXPECT_EQ(read_text(records::chain_path(dir)), chain_before);
    EXPECT_TRUE(app.running.ids().empty());

    // Killed outright: the next start takes its work for interrupted, and the dub goes on here.
    other.reset();
    start_up(app, true);
    EXPECT_EQ(records::load_chain(dir)->state, records::ChainState(records::ChainPaused{records::ChainStep::voice}));
    EXPECT_EQ(core::jobs::read_trusted_job(dir, voice_id)->note, "Paused when the app closed");
    EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{})) << read_text(records::chain_path(dir));
    auto done = core::jobs::read_trusted_job(dir, voice_id);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->state, records::JobStatus::done);
    std::vector<std::string> log;
    for (const auto& line : done->log) log.push_back(line.text);
    // Taken for interrupted once, after the kill, and not before.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Paused: the app closed while this was running"), 1)
        << testing::PrintToString(log);
    EXPECT_TRUE(fs::exists(dir / "Rain.km.mp4"));
}

// A copy of the program on another computer dubs the film, reaching the films through a share
// whose file locks never reach this computer's, as sshfs does (the test hook stands for that).
// This copy's start-up, job list, film list, resume, start-over and full dub leave the dub and
// its job to it and name the computer; killed, its records go stale, and its work is taken up here.
TEST_F(ChainCommand, ADubACopyOnAnotherComputerRunsIsShownRunningThereAndNeverRunHere) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    fixtures();
    film();
    voicing_is_next();

    std::optional<core::process::LongChild> other;
    const std::string voice_id = start_other_copy(other, {{"MORV_TEST_OTHER_COMPUTER", "studio-b"}});
    ASSERT_FALSE(voice_id.empty());
    const std::string chain_before = read_text(records::chain_path(dir));
    ASSERT_NE(chain_before.find("\"running\""), std::string::npos) << chain_before;
    const std::string job_before = read_text(core::jobs::job_path(dir, voice_id));
    // Its locks are not seen here: only its records tell.
    EXPECT_EQ(core::jobs::holder_of(dir, voice_id), core::jobs::Holder::another_computer);

    start_up(app, true);
    EXPECT_EQ(read_text(records::chain_path(dir)), chain_before);
    EXPECT_EQ(read_text(core::jobs::job_path(dir, voice_id)), job_before);

    auto listed = core::json::json_value_from_str(text_of(call_command(app, "list_jobs", "{}")));
    ASSERT_TRUE(listed.ok() && listed->is_array());
    ASSERT_EQ(listed->as_array().size(), 1u);
    const auto& shown = listed->as_array()[0];
    EXPECT_EQ(shown.find("id")->as_string(), voice_id);
    EXPECT_EQ(shown.find("state")->as_string(), "running");
    EXPECT_FALSE(shown.find("in_another_window")->as_bool());
    EXPECT_EQ(shown.find("on_another_computer")->as_string(), "studio-b");
    const std::string films = text_of(call_command(app, "list_films", "{}"));
    EXPECT_NE(films.find(R"("chain":{"state":{"state":"running","step":"voice"})"), std::string::npos) << films;
    EXPECT_NE(films.find(R"("dub_in_another_window":false,"dub_on_another_computer":"studio-b")"), std::string::npos)
        << films;

    const std::string there = core::jobs::another_computer_message("studio-b");
    EXPECT_EQ(there, "Running on another computer (studio-b).");
    const std::string job_args = "{\"dir\":" + quoted(dir) + ",\"id\":\"" + voice_id + "\"}";
    EXPECT_EQ(error_of(call_command(app, "resume_job", job_args)), there);
    EXPECT_EQ(error_of(call_command(app, "discard_job", job_args)), there);
    EXPECT_EQ(error_of(run(dir)), there);
    EXPECT_EQ(error_of(run(dir, R"(,"answer":{"answer":"stop"})")), there);
    EXPECT_EQ(read_text(records::chain_path(dir)), chain_before);
    EXPECT_EQ(read_text(core::jobs::job_path(dir, voice_id)), job_before);
    EXPECT_TRUE(app.running.ids().empty());

    // Killed outright, its records stand until they have stood unchanged for the limit, as this
    // computer's clock counts: the dub is still left to it.
    other.reset();
    EXPECT_EQ(error_of(run(dir)), there);
    for (const std::string& name : {std::string(core::jobs::chain_hold_name), voice_id}) {
        auto left = core::jobs::read_hold_record(core::jobs::hold_record_path(core::jobs::hold_path(dir, name)));
        ASSERT_TRUE(left) << name;
        EXPECT_EQ(left->host, "studio-b");
        EXPECT_EQ(core::jobs::holder_of(dir, name), core::jobs::Holder::another_computer) << name;
    }
    // Once they are stale (this computer's clock moved on a minute), the next start takes its
    // work for interrupted, and the dub goes on here.
    core::jobs::move_hold_clock(core::jobs::hold_record_limit + std::chrono::seconds(1));
    start_up(app, true);
    EXPECT_EQ(records::load_chain(dir)->state, records::ChainState(records::ChainPaused{records::ChainStep::voice}));
    EXPECT_EQ(core::jobs::read_trusted_job(dir, voice_id)->note, "Paused when the app closed");
    EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{})) << read_text(records::chain_path(dir));
    EXPECT_EQ(core::jobs::read_trusted_job(dir, voice_id)->state, records::JobStatus::done);
    EXPECT_TRUE(fs::exists(dir / "Rain.km.mp4"));
    // Let go of as the dub ended: no record of this copy is left to keep another out.
    EXPECT_FALSE(fs::exists(core::jobs::hold_record_path(core::jobs::hold_path(dir, core::jobs::chain_hold_name))));
}

// Two computers of the same host name share the films, each mounting the share at a path of its
// own (here the other reaches it through a link): Voice started on the other, then here, is one
// job under one hold, run there once; here it is refused with the other computer's name, and the
// full dub of the film stops at it, until that copy ends and its record has stood a minute.
TEST_F(ChainCommand, AToolStartedOnTwoComputersOfOneNameThroughTwoPathsRunsOnce) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const fs::path share = voicing_next_on_a_share();
    const std::string name = core::jobs::this_computer().host;
    OtherComputer other = start_on_another_computer(
        share, "start_voice", R"({"req":{"dir":)" + quoted(share / "Rain") + R"(,"draft":{},"confirmed_usd":null}})",
        {{"MORV_TEST_OTHER_COMPUTER", name}, {"MORV_TEST_MACHINE_ID", "machine-of-the-other-" + name}}, false);
    ASSERT_TRUE(other.child);
    ASSERT_TRUE(other.read_until(voicing)) << read_text(tmp.path() / "other.err");
    const std::string id = core::voice::voice_job_id(dir / "Rain.km.wav");
    ASSERT_EQ(other.jobs_sent().back().find("id")->as_string(), id);

    const std::string there = core::jobs::another_computer_message(name);
    const std::string start_here = R"({"req":{"dir":)" + quoted(dir) + R"(,"draft":{},"confirmed_usd":null}})";
    EXPECT_EQ(error_of(call_command(app, "start_voice", start_here)), there);
    // The full dub here comes to the voicing, and stops there with the same sentence.
    EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainFailed{records::ChainStep::voice, there}));
    EXPECT_TRUE(app.running.ids().empty());
    // One job, run there, whose record names the other machine.
    const auto jobs = core::jobs::list_film_jobs(dir);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, id);
    EXPECT_EQ(jobs[0].state, records::JobStatus::running);
    auto record = core::jobs::read_hold_record(core::jobs::hold_record_path(core::jobs::hold_path(dir, id)));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->host, name);
    EXPECT_EQ(record->machine_id, "machine-of-the-other-" + name);
    auto listed = core::json::json_value_from_str(text_of(call_command(app, "list_jobs", "{}")));
    ASSERT_TRUE(listed.ok() && listed->is_array() && listed->as_array().size() == 1u);
    EXPECT_EQ(listed->as_array()[0].find("on_another_computer")->as_string(), name);

    // Ended there: its record stands until it has stood a minute here, then the work is this one's.
    other.child.reset();
    EXPECT_EQ(error_of(call_command(app, "start_voice", start_here)), there);
    core::jobs::move_hold_clock(core::jobs::hold_record_limit + 1s);
    auto started = core::json::json_value_from_str(text_of(call_command(app, "start_voice", start_here)));
    ASSERT_TRUE(started.ok() && started->is_object()) << error_of(call_command(app, "start_voice", start_here));
    EXPECT_EQ(started->find("id")->as_string(), id);
    app.running.wait_idle();
    EXPECT_EQ(core::jobs::read_trusted_job(dir, id)->state, records::JobStatus::done);
    EXPECT_EQ(core::jobs::list_film_jobs(dir).size(), 1u);
}

// The other computer dubs the film through its own path to the share and is held at its first
// tone when it sleeps (stopped, as a laptop with its lid shut). Its records stop changing; once
// they have stood a minute here, this computer takes its holds over. Woken, the other finds its
// holds taken before its next write: it stops its voicing at once, saves nothing, sends its job as
// taken over by this computer, and runs no next step. The dub then goes on here to its end.
TEST_F(ChainCommand, ADubTakenOverWhileItsComputerSleptRunsNoFurtherStepThere) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const fs::path share = voicing_next_on_a_share();
    OtherComputer other = start_on_another_computer(share, "chain_run", "{\"dir\":" + quoted(share / "Rain") + "}",
                                                    {{"MORV_TEST_OTHER_COMPUTER", "alpha"}}, true);
    ASSERT_TRUE(other.child);
    ASSERT_TRUE(other.read_until(voicing)) << read_text(tmp.path() / "other.err");
    const std::string voice_id = core::voice::voice_job_id(dir / "Rain.km.wav");
    ASSERT_EQ(::kill(other.child->pid(), SIGSTOP), 0);

    // Asleep there: its records are looked at here, stand a minute, and are stale.
    const std::vector<std::string> names = {std::string(core::jobs::chain_hold_name), voice_id};
    EXPECT_EQ(error_of(run(dir)), core::jobs::another_computer_message("alpha"));
    for (int minute = 0; minute < 3; ++minute) {
        for (const std::string& name : names) (void)core::jobs::holder_of(dir, name);
        core::jobs::move_hold_clock(core::jobs::hold_record_limit + 1s);
    }
    for (const std::string& name : names) ASSERT_EQ(core::jobs::holder_of(dir, name), core::jobs::Holder::nobody);
    auto chain_hold = core::jobs::take_hold(dir, core::jobs::chain_hold_name);
    ASSERT_TRUE(chain_hold.ok()) << chain_hold.error().message();
    auto voice_hold = core::jobs::take_hold(dir, voice_id);
    ASSERT_TRUE(voice_hold.ok()) << voice_hold.error().message();
    const std::string chain_before = read_text(records::chain_path(dir));
    const std::string job_before = read_text(core::jobs::job_path(dir, voice_id));

    // Woken: it stops as soon as it finds out, and its work ends there.
    ASSERT_EQ(::kill(other.child->pid(), SIGCONT), 0);
    const std::string here = core::jobs::this_computer().host;
    const std::string taken = core::jobs::taken_over_message(here);
    EXPECT_FALSE(other.read_until([](const std::string&) { return false; }));  // to the end of its output
    bool told = false;
    for (const auto& job : other.jobs_sent()) {
        EXPECT_NE(job.find("tool")->as_string(), "combine") << "a next step ran there";
        if (const auto* over = job.find("taken_over"); over && over->as_bool()) {
            told = true;
            EXPECT_EQ(job.find("id")->as_string(), voice_id);
            EXPECT_EQ(job.find("on_another_computer")->as_string(), here);
            EXPECT_EQ(job.find("note")->as_string(), taken);
        }
    }
    EXPECT_TRUE(told) << testing::PrintToString(other.lines);
    EXPECT_NE(read_text(tmp.path() / "other.err").find("full dub of " + (share / "Rain").string() + ": " + taken),
              std::string::npos)
        << read_text(tmp.path() / "other.err");
    EXPECT_EQ(read_text(records::chain_path(dir)), chain_before);
    EXPECT_EQ(read_text(core::jobs::job_path(dir, voice_id)), job_before);
    EXPECT_FALSE(fs::exists(dir / "Rain.km.wav"));
    EXPECT_FALSE(job_of(records::JobTool::combine));

    // This computer goes on with the dub, to its end.
    chain_hold->reset();
    voice_hold->reset();
    EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{})) << read_text(records::chain_path(dir));
    EXPECT_EQ(core::jobs::read_trusted_job(dir, voice_id)->state, records::JobStatus::done);
    EXPECT_TRUE(fs::exists(dir / "Rain.km.mp4"));
}

// A step killed after it put its output in place but before it recorded it and saved its job
// as done: the output is on disk without its record in film.json and the job is paused in its
// last part. The full dub takes that job up before it counts the step as finished.
TEST_F(ChainCommand, AStepStoppedAfterItsOutputWasInPlaceIsResumedBeforeItCounts) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    ASSERT_NO_FATAL_FAILURE(dubbed());

    for (records::JobTool tool : {records::JobTool::transcribe, records::JobTool::translate, records::JobTool::voice,
                                  records::JobTool::combine}) {
        SCOPED_TRACE(std::string(core::jobs::tool_display_name(tool)));
        const std::optional<records::Job> done = job_of(tool);
        ASSERT_TRUE(done);
        const auto made = testing_support::records_made_by(dir, tool);
        ASSERT_FALSE(made.empty());
        const records::Job stopped =
            testing_support::as_killed_in_last_part(*done, dir, testing_support::KilledAt::before_the_record);

        EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{})) << read_text(records::chain_path(dir));
        const auto finished = core::jobs::read_trusted_job(stopped.dir, stopped.id);
        ASSERT_TRUE(finished.ok());
        EXPECT_EQ(finished->state, records::JobStatus::done);
        EXPECT_EQ(testing_support::recorded_inputs(testing_support::records_made_by(dir, tool)),
                  testing_support::recorded_inputs(made));
    }
}

// A program called ffmpeg or ffprobe in the folder the application was started from, or in the
// folder the render runs in, never passes for the helper, whatever empty or relative entries PATH
// holds: Settings names the real helper, the planted one never runs, and the render finishes. The
// planted copies do the real one's work, so only their log tells that they ran.
TEST_F(ChainCommand, AProgramInTheStartFolderOrTheRenderFolderNeverPassesForTheHelper) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    env.set("PATH", "/usr/bin:/bin");
    ASSERT_NO_FATAL_FAILURE(dubbed());
    const std::optional<records::Job> combined = job_of(records::JobTool::combine);
    ASSERT_TRUE(combined);
    const fs::path render_folder = core::jobs::job_work_dir(combined->dir, combined->id);
    const fs::path start = tmp.path() / "start";
    const fs::path ran = tmp.path() / "planted.log";
    auto plant = [&](const std::vector<fs::path>& folders) {
        for (const fs::path& folder : folders)
            for (const char* name : {"ffmpeg", "ffprobe"})
                testing_support::write_program(folder / name, "echo \"$0 in $(pwd)\" >> '" + ran.string() +
                                                                  "'\nexec /usr/bin/" + name + " \"$@\"\n");
    };
    fs::create_directories(start);
    env.chdir(start);

    // Planted in both folders, then in the start folder only, where the lookup would have found a
    // copy that does not lie in the folder the render runs in.
    for (const bool in_render_folder : {true, false}) {
        for (const std::string path :
             {".:/usr/bin:/bin", ":/usr/bin:/bin", "/usr/bin:/bin:", "bin:/usr/bin:/bin"}) {
            SCOPED_TRACE("PATH=" + path +
                         (in_render_folder ? ", planted in both folders" : ", planted at the start"));
            fs::remove_all(render_folder / "bin");
            for (const char* name : {"ffmpeg", "ffprobe"}) fs::remove(render_folder / name);
            plant({start, start / "bin"});
            if (in_render_folder) plant({render_folder, render_folder / "bin"});
            env.set("PATH", path);

            auto statuses =
                core::json::json_value_from_str(text_of(call_command(app, "tool_statuses", "{}")));
            ASSERT_TRUE(statuses.ok());
            for (std::size_t i = 0; i < 2; ++i)
                EXPECT_EQ(*core::json::to_compact_json(*statuses->as_array().at(i).find("path")),
                          quoted(fs::path("/usr/bin") / (i == 0 ? "ffmpeg" : "ffprobe")));

            // The render to make again in its folder: the job stopped before its last part, the
            // export gone.
            testing_support::as_killed_in_last_part(*combined, dir,
                                                    testing_support::KilledAt::before_the_record);
            fs::remove(dir / "Rain.km.mp4");
            fs::remove(render_folder / "rendered.txt");
            EXPECT_EQ(run_to_stop().state, records::ChainState(records::ChainDone{}))
                << read_text(records::chain_path(dir));
            EXPECT_TRUE(fs::exists(dir / "Rain.km.mp4"));
            EXPECT_FALSE(fs::exists(ran)) << "the planted programs ran:\n" << read_text(ran);
            fs::remove(ran);
        }
    }
}

// Every file under a folder with its time and bytes, by its path inside the folder: a file written
// again with the same bytes shows as changed too.
std::map<std::string, std::string> chain_folder_bytes(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] =
                std::to_string(entry.last_write_time().time_since_epoch().count()) + " " +
                read_text(entry.path());
    return files;
}

// The files of a folder that were made, changed or removed since `before`.
std::vector<std::string> chain_files_changed(const std::map<std::string, std::string>& before,
                                             const fs::path& folder) {
    const auto now = chain_folder_bytes(folder);
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : now)
        if (auto was = before.find(name); was == before.end() || was->second != bytes)
            changed.push_back(name);
    for (const auto& [name, bytes] : before)
        if (!now.count(name)) changed.push_back(name + " (removed)");
    return changed;
}

// Copies a folder as the file manager does, times kept.
void copy_folder_kept(const fs::path& from, const fs::path& to) {
    core::process::ChildRun copy;
    copy.program = "/bin/cp";
    copy.args = {"-a", from.string(), to.string()};
    auto exit = core::process::run_child(copy);
    ASSERT_TRUE(exit.ok() && exit->success()) << (exit ? exit->stderr_bytes : exit.error().message());
}

// The export's sound, decoded, as ffmpeg's MD5 of it.
std::string export_sound_md5(const fs::path& video) {
    const fs::path md5 = video.string() + ".md5";
    EXPECT_EQ(
        testing_support::run_real_ffmpeg({"-i", video.string(), "-map", "0:a:0", "-f", "md5", md5.string()}),
        "");
    std::string text = read_text(md5);
    fs::remove(md5);
    return text;
}

// A dubbed film's folder copied from outside, its times kept, with every record in it naming the
// folder it came from. A Khmer line edited in the one and the full dub run there make an export
// of its own, and nothing of the other changes: beside the first, and after the first was moved
// to another films folder and copied back to where it was.
TEST_F(ChainCommand, AFolderCopiedFromOutsideDubsOnItsOwnAndLeavesTheOtherAsItWas) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/bin/cp");
    ASSERT_NO_FATAL_FAILURE(dubbed());
    const fs::path dubbed_first = tmp.path() / "first.km.mp4";
    fs::copy_file(dir / "Rain.km.mp4", dubbed_first);

    struct Case {
        const char* name;
        fs::path kept;    // the folder that must stay as it was
        fs::path dubbed;  // the folder edited and dubbed
        bool moved;       // the first folder moved to `dubbed`, then copied back to `kept`
    };
    const fs::path other_library = tmp.path() / "Other films";
    for (const Case& c : {Case{"copied beside it", dir, library / "Rain copy", false},
                          Case{"moved away and copied back", dir, other_library / "Rain", true}}) {
        SCOPED_TRACE(c.name);
        if (c.moved) {
            fs::create_directories(other_library);
            fs::rename(c.kept, c.dubbed);
            ASSERT_NO_FATAL_FAILURE(copy_folder_kept(c.dubbed, c.kept));
        } else {
            ASSERT_NO_FATAL_FAILURE(copy_folder_kept(c.kept, c.dubbed));
        }
        const auto kept_before = chain_folder_bytes(c.kept);
        ASSERT_EQ(
            text_of(call_command(app, "set_settings",
                                 "{\"settings\":{\"library_dir\":" + quoted(c.dubbed.parent_path()) + "}}")),
            "null");

        // The second line made longer on Translate, as the user would.
        const fs::path km = c.dubbed / "Rain.km.srt";
        ASSERT_EQ(text_of(call_command(app, "translate_save",
                                       "{\"path\":" + quoted(km) +
                                           R"(,"edits":[{"n":2,"text":"អរគុណច្រើនណាស់បងប្រុស","edited":true}]})")),
                  "null");
        ASSERT_EQ(text_of(run(c.dubbed)), "null");
        wait_for_task(c.dubbed);
        auto chain = records::load_chain(c.dubbed);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->state, records::ChainState(records::ChainDone{}))
            << read_text(records::chain_path(c.dubbed));

        EXPECT_EQ(chain_files_changed(kept_before, c.kept), std::vector<std::string>{});
        // Home shows the dubbed folder's files all current, the export made from its own new voice.
        auto films = core::json::json_value_from_str(text_of(call_command(app, "list_films", "{}")));
        ASSERT_TRUE(films.ok() && films->is_array());
        const core::json::JsonValue* shown = nullptr;
        for (const auto& f : films->as_array())
            if (fs::path(f.find("dir")->as_string()) == c.dubbed) shown = &f;
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->find("title")->as_string(), "Rain");  // two films may share one
        for (const auto& file : shown->find("files")->as_array())
            EXPECT_TRUE(file.find("stale_inputs")->as_array().empty()) << file.find("name")->as_string();
        auto made = core::library::load_film(c.dubbed);
        ASSERT_TRUE(made.ok());
        const auto& export_record = made->manifest.files.at("Rain.km.mp4");
        EXPECT_EQ(export_record.inputs.at("Rain.km.wav"),
                  core::library::sha256_hex(read_text(c.dubbed / "Rain.km.wav")));
        EXPECT_NE(read_text(c.dubbed / "Rain.km.wav"), read_text(c.kept / "Rain.km.wav"));
        EXPECT_NE(export_sound_md5(c.dubbed / "Rain.km.mp4"), export_sound_md5(dubbed_first));
    }
}

// A dubbed film, a split of it beside, and its folder copied from outside: every job record in the
// copy names the first folder, as copied or with only its own folder changed to the copy's, and
// none is listed, resumed or run through its paths there. Nothing of the first folder changes.
TEST_F(ChainCommand, ACopiedJobRecordIsNeverListedResumedOrWrittenThrough) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/bin/cp");
    ASSERT_NO_FATAL_FAILURE(dubbed());
    records::SplitSettings split;
    split.video = dir / "Rain.mp4";
    split.minutes = 1;
    split.out_dir = dir / "Rain chunks";
    ASSERT_TRUE(core::split::check_split_start(split).ok());
    ASSERT_TRUE(core::split::split_open_job(split).ok());
    const fs::path copy = library / "Rain copy";
    ASSERT_NO_FATAL_FAILURE(copy_folder_kept(dir, copy));
    const auto first_before = chain_folder_bytes(dir);

    std::map<records::JobTool, records::Job> copied;
    for (const fs::path& jobs : {copy / ".work" / "jobs", copy / "Rain chunks" / ".work" / "jobs"})
        for (const auto& entry : fs::directory_iterator(jobs)) {
            auto job = core::jobs::read_job(entry.path());
            ASSERT_TRUE(job.ok()) << entry.path();
            copied.emplace(job->tool, *job);
        }
    ASSERT_EQ(copied.size(), 5u);

    // As copied: the job list shows none of them, and none resumes.
    const std::string listed = text_of(call_command(app, "list_jobs", "{}"));
    for (const auto& [tool, job] : copied) {
        SCOPED_TRACE(job.id);
        const fs::path here = tool == records::JobTool::split ? copy / "Rain chunks" : copy;
        EXPECT_EQ(listed.find("\"dir\":" + quoted(here)), std::string::npos) << listed;
        EXPECT_EQ(error_of(call_command(app, "resume_job",
                                        "{\"dir\":" + quoted(here) + ",\"id\":\"" + job.id + "\"}")),
                  "That is not a job.");
    }

    // Naming the copy's folder while its settings still name the first folder's files: resumed, each
    // stops before it writes there, saying where it would have written.
    auto refusal = [&](const fs::path& film, const fs::path& path) {
        return "This job would write " + path.string() + " outside its film's folder " + film.string() +
               ", so it was stopped and nothing was written there. Start the step again from the film's own "
               "screen.";
    };
    struct Case {
        const char* name;
        records::JobTool tool;
        std::function<void(records::Job&)> change;  // besides the job's folder
        fs::path written;                           // in the first folder
    };
    const std::vector<Case> cases = {
        {"transcription: its cue files", records::JobTool::transcribe, nullptr, dir / "Rain"},
        {"translation: the Khmer cue file", records::JobTool::translate, nullptr, dir / "Rain.km.srt"},
        {"voicing: the track", records::JobTool::voice, nullptr, dir / "Rain.km.wav"},
        {"voicing: the clips, cached beside the cue file", records::JobTool::voice,
         [&](records::Job& job) {
             auto settings = records::voice_settings_from_value(job.settings);
             settings->out = copy / "Rain.km.wav";
             job.settings = *records::serialize_voice_settings(*settings);
         },
         dir / ".work" / "voice-cache"},
        {"rendering: the export", records::JobTool::combine, nullptr, dir / "Rain.km.mp4"},
        {"rendering: the music split beside the video", records::JobTool::combine,
         [&](records::Job& job) {
             auto settings = records::combine_settings_from_value(job.settings);
             settings->out = copy / "Rain.km.mp4";
             settings->split_music = true;
             job.settings = *records::combine_settings_to_value(*settings);
         },
         dir / "Rain.music.wav"},
        {"splitting: the chunks", records::JobTool::split, nullptr, dir / "Rain chunks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records::Job job = copied.at(c.tool);
        job.dir = c.tool == records::JobTool::split ? copy / "Rain chunks" : copy;
        // Paused before its last part, the one that writes its output.
        job.state = records::JobStatus::paused;
        job.parts_done = job.parts_total - 1;
        if (c.change) c.change(job);
        ASSERT_TRUE(core::jobs::save_job(job).ok());
        ASSERT_NE(text_of(call_command(app, "resume_job",
                                       "{\"dir\":" + quoted(job.dir) + ",\"id\":\"" + job.id + "\"}"))
                      .find(job.id),
                  std::string::npos);
        app.running.wait_idle();
        auto ended = core::jobs::read_trusted_job(job.dir, job.id);
        ASSERT_TRUE(ended.ok());
        EXPECT_EQ(ended->state, records::JobStatus::failed);
        EXPECT_EQ(ended->error, refusal(job.dir, c.written));
    }
    EXPECT_EQ(chain_files_changed(first_before, dir), std::vector<std::string>{});
}

}  // namespace
