// The export's checks and report: sounding stretches from silencedetect, lines that run over,
// speakers sharing a voice, the length check, the record in film.json and the closing of the job.

#include "core/combine/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/records/srt.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::combine;
using records::Cue;
using records::Look;
using testing_support::read_text;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// Cue times are milliseconds while SoundSpan holds seconds, so cue(9000, 10000) is compared with a
// span such as {9, 10.6}. Index and text are constant because the notes expected below quote only
// the start and the speaker.
Cue cue(std::uint64_t start_ms, std::uint64_t end_ms, std::optional<std::uint8_t> speaker = std::nullopt) {
    return Cue{0, start_ms, end_ms, speaker, "line"};
}

TEST(ParseSilencedetect, SoundBetweenTheSilences) {
    // The first line ends in a carriage return and a progress line stands among the records:
    // neither may spoil the 2.5 nor be taken for a silence.
    const std::string log =
        "[silencedetect @ 0x55] silence_start: 2.5\r\n"
        "[silencedetect @ 0x55] silence_end: 4 | silence_duration: 1.5\n"
        "size=N/A time=00:00:09.00\n"
        "[silencedetect @ 0x55] silence_start: 9.25\n";
    // What is left of 0 to 12 s once the silence from 2.5 to 4 is taken out. The silence at 9.25
    // has no end line, so it lasts to the track's end and no stretch follows it.
    EXPECT_EQ(parse_silencedetect(log, 12), (std::vector<SoundSpan>{{0, 2.5}, {4, 9.25}}));
    // No silence at all: one stretch over the whole track; a silence from the start adds nothing.
    EXPECT_EQ(parse_silencedetect("", 30), (std::vector<SoundSpan>{{0, 30}}));
    // Silence from 0 would leave a stretch from 0 to 0, which is dropped. These lines carry no
    // filter prefix, so the parser must find the values by their keys.
    EXPECT_EQ(parse_silencedetect("silence_start: 0\nsilence_end: 1.5 |\n", 3),
              (std::vector<SoundSpan>{{1.5, 3}}));
    // A start that is no number opens no silence, yet the end line after it still begins a stretch
    // at 2 s. The time before that end is not reported as sound.
    EXPECT_EQ(parse_silencedetect("silence_start: N/A\nsilence_end: 2\n", 3),
              (std::vector<SoundSpan>{{2, 3}}));
}

// A cue is matched with the span that holds its end, and the overrun is the part of that span
// after the end, cut where the next cue starts. A Look carries the cue's start in milliseconds and
// the sentence shown for it.
TEST(OverrunNotes, LinesStillSoundingAfterTheirCue) {
    struct Case {
        const char* name;
        std::vector<Cue> cues;
        std::vector<SoundSpan> spans;
        std::vector<Look> notes;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // With the cue ending at 10 s, a span to 10.6 gives 0.6 s, and one to 10.15 gives 0.15 s, too
    // little for a note. A span to 13 is cut at the next cue's 12, hence 2.0 and not 3.0. An end
    // that equals a span's start or its end gives nothing. In the last row the first span leaves
    // 0.1 s, and the endless one after it must not be consulted.
    const std::vector<Case> cases = {
        {"into the gap",
         {cue(9000, 10000, 2), cue(12000, 13000)},
         {{9, 10.6}},
         {{9000, "S2 runs 0.6 s into the next gap."}}},
        {"under 0.2 s", {cue(9000, 10000, 2), cue(12000, 13000)}, {{9, 10.15}}, {}},
        {"cut at the next cue",
         {cue(9000, 10000, 2), cue(12000, 14000)},
         {{9, 13}},
         {{9000, "S2 runs 2.0 s into the next gap."}}},
        {"no speaker", {cue(0, 1000)}, {{0, 1.5}}, {{0, "This line runs 0.5 s into the next gap."}}},
        {"end on a span's edge", {cue(0, 1000), cue(5000, 6000)}, {{1, 3}, {4, 6}}, {}},
        {"the last cue runs to the track's end",
         {cue(1000, 2000, 7)},
         {{1, 30}},
         {{1000, "S7 runs 28.0 s into the next gap."}}},
        {"only the first span that holds the end", {cue(0, 1000)}, {{0.5, 1.1}, {0.2, inf}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(overrun_notes(c.cues, c.spans), c.notes) << c.name;
}

// In a group with one voice the note goes to the speaker who is second to be heard, at that
// speaker's first line, and names the others. Later members of the group get no note of their own.
TEST(SharedVoiceNotes, SpeakersOfOneVoiceFromTheCast) {
    // First lines come at 5 s for S1, 20 s for S2, 40 s for S3 and 90 s for S4. S1 speaks again at
    // 95 s, which must not count as a first line, and the last cue has no speaker.
    const std::vector<Cue> cues = {cue(5000, 6000, 1),   cue(20000, 21000, 2), cue(40000, 41000, 3),
                                   cue(90000, 91000, 4), cue(95000, 96000, 1), cue(99000, 99500)};
    // A cast entry may be a bare voice name or an object with a voice member, and both forms must
    // compare equal. The key "all" is no speaker, so S2 does not share a voice with it.
    auto cast = json::json_value_from_str(
        R"({"S1":{"voice":"km-KH-Piseth","pace":1},"S3":"km-KH-Piseth","S4":{"voice":"km-KH-Piseth"},
            "S2":{"voice":"km-KH-Sreymom"},"all":"km-KH-Sreymom"})");
    ASSERT_TRUE(cast.ok());
    EXPECT_EQ(shared_voice_notes(cues, cast->as_object()),
              (std::vector<Look>{{40000, "First line from S3, who shares a voice with S1 and S4."}}));

    // S3 has an object without a voice and S4 a number. Two entries that yield no voice must not
    // be grouped as if the lack of one were a voice in common.
    auto apart = json::json_value_from_str(R"({"S1":"a","S2":"b","S3":{"pace":1},"S4":7})");
    EXPECT_TRUE(shared_voice_notes(cues, apart->as_object()).empty());

    // Two shared voices: the notes come by time, not by voice.
    auto two = json::json_value_from_str(R"({"S1":"b","S2":"a","S3":"b","S4":"a"})");
    // Ordered by voice name, "a" with its note at 90000 would come before "b" with its note at
    // 40000.
    EXPECT_EQ(shared_voice_notes(cues, two->as_object()),
              (std::vector<Look>{{40000, "First line from S3, who shares a voice with S1."},
                                 {90000, "First line from S4, who shares a voice with S2."}}));
}

// The difference is the voice's length plus the offset, less the video's length: 5399.9 - 5400.5 =
// -0.6 s is too much, and an offset of 200 ms brings it to -0.4 s, within the half second.
TEST(LengthCheck, HalfASecondEitherWay) {
    PreparedCombine prepared;
    prepared.voice_s = 5399.9;
    records::LengthCheck check = length_check(prepared, 5400.5);
    EXPECT_EQ(check.video_s, 5400.5);
    EXPECT_NEAR(check.diff_s, -0.6, 1e-9);
    EXPECT_FALSE(check.matches);
    prepared.settings.offset_ms = 200;
    check = length_check(prepared, 5400.5);
    EXPECT_NEAR(check.diff_s, -0.4, 1e-9);
    EXPECT_TRUE(check.matches);
    // Comparisons with NaN are false, so a test written as "not further off than 0.5" would let an
    // unknown length pass as a match.
    prepared.voice_s = std::nan("");
    EXPECT_FALSE(length_check(prepared, 5400.5).matches);
}

TEST(CueFileBeside, TheExtensionBecomesSrt) {
    // Just the last extension is replaced, so the language part ".km" stays in the name; a name
    // without an extension gains one.
    EXPECT_EQ(cue_file_beside("/f/Film.km.wav"), fs::path("/f/Film.km.srt"));
    EXPECT_EQ(cue_file_beside("/f/mix"), fs::path("/f/mix.srt"));
}

// A film folder with the files of an export, a saved film.json, and the settings and report as a
// finished run would hand them over. Tests change what they need, call record_export_in_film and
// read the record back from disk.
class ExportRecord : public ::testing::Test {
protected:
    ExportRecord() {
        fs::create_directories(film);
        // Each file's content is its own name, so a test can work out the expected hash from the
        // name. There is no mix.srt, which makes mix.wav the voice track without a cue file beside
        // it.
        for (const char* name : {"Film.mp4", "Film.km.wav", "Film.km.srt", "Film.music.wav", "mix.wav"})
            write_file(film / name, name);
        records::Film f;
        f.dir = film;
        f.manifest.title = "Film";
        f.manifest.stem = "Film";
        // The film must be saved before a test records into it, since recording does nothing where
        // film.json is missing. EXPECT is used because the ASSERT macros return and so cannot
        // stand in a constructor.
        EXPECT_TRUE(library::save_film(f).ok());
        prepared.settings.video = film / "Film.mp4";
        prepared.settings.voice = film / "Film.km.wav";
        prepared.settings.music = film / "Film.music.wav";
        // This is also the file cue_file_beside gives for the voice track, so it is reached in two
        // ways but must be recorded as one input.
        prepared.settings.subs = records::TrackSubs{film / "Film.km.srt"};
        prepared.settings.out = film / "Film.km.mp4";
        prepared.settings.lufs = -16;
        // The written mix measures -16.04 with a peak of -1.62; the closing log line rounds them
        // to -16.0 and -1.6.
        report.loudness = {-23, -5, 7, -33, -16.04, -1.62, 0.1, "linear"};
        report.look = {{1000, "S1 runs 0.5 s into the next gap."},
                       {5000, "First line from S2, who shares a voice with S1."}};
        report.cues = 3;
    }
    // Loads film.json anew at each call, so it shows what was really saved. When the export has no
    // entry the test fails here and an empty record is returned, which keeps the end iterator from
    // being dereferenced.
    records::FileRecord recorded() {
        auto loaded = library::load_film(film);
        EXPECT_TRUE(loaded.ok());
        auto it = loaded->manifest.files.find("Film.km.mp4");
        EXPECT_NE(it, loaded->manifest.files.end());
        return it == loaded->manifest.files.end() ? records::FileRecord{} : it->second;
    }
    std::vector<std::string> input_names() {
        std::vector<std::string> names;
        // The loop's reference to the inputs member keeps the whole temporary record alive until
        // the loop ends.
        for (auto& [name, hash] : recorded().inputs) names.push_back(name);
        return names;
    }

    // Members are initialised in the order they are declared, and film and work are built from
    // tmp's path, so tmp has to stay first.
    testing_support::TempDir tmp;
    fs::path film = tmp.path() / "Film";
    // The job's work folder; without the reads of its parts the inputs are taken as they are now.
    fs::path work = film / ".work" / "combine-0123456789ab";
    PreparedCombine prepared;
    records::Report report;
};

TEST_F(ExportRecord, TheFilmRecordsTheReportAndTheInputsInItsFolder) {
    ASSERT_TRUE(record_export_in_film(prepared, report, work).ok());
    records::FileRecord record = recorded();
    EXPECT_EQ(record.tool, records::JobTool::combine);
    EXPECT_EQ(input_names(),
              (std::vector<std::string>{"Film.km.srt", "Film.km.wav", "Film.mp4", "Film.music.wav"}));
    // The hash is taken over the file's content, which here equals its name.
    EXPECT_EQ(record.inputs["Film.mp4"], library::sha256_hex("Film.mp4"));
    // Report first, each record's members in byte order.
    EXPECT_EQ(*json::to_compact_json(record.settings),
              *json::to_compact_json(*records::export_record_settings(report, prepared.settings)));
    auto text = json::to_compact_json(record.settings);
    // Sorted members put "cues" first and "length" after it, whereas report.json keeps its own
    // order and begins with "took_s".
    EXPECT_EQ(text->substr(0, 23), R"({"report":{"cues":3,"le)");
}

TEST_F(ExportRecord, AMusicSplitIsRecordedAsTheSplitTheUserChose) {
    // The run filled in the split's file; the record keeps music absent, the split file an input.
    prepared.settings.split_music = true;
    ASSERT_TRUE(record_export_in_film(prepared, report, work).ok());
    // The expected record is built from a copy without the music file, because that is what the
    // user asked for; prepared itself still names the file, and the inputs list it.
    records::CombineSettings chosen = prepared.settings;
    chosen.music.reset();
    EXPECT_EQ(*json::to_compact_json(recorded().settings),
              *json::to_compact_json(*records::export_record_settings(report, chosen)));
    // The member must be present and null, not left out.
    EXPECT_EQ(recorded().settings.find("settings")->find("music")->kind(), json::JsonValue::Kind::null);
    EXPECT_EQ(input_names(),
              (std::vector<std::string>{"Film.km.srt", "Film.km.wav", "Film.mp4", "Film.music.wav"}));

    // A music file the user chose is kept as chosen.
    prepared.settings.split_music = false;
    // Recording the same export again replaces its entry, so the checks below see this second set
    // of settings.
    ASSERT_TRUE(record_export_in_film(prepared, report, work).ok());
    EXPECT_EQ(*json::to_compact_json(*recorded().settings.find("settings")->find("music")),
              "\"" + (film / "Film.music.wav").string() + "\"");
}

TEST_F(ExportRecord, OnlyFilesThatAreThereAndInTheFilmFolder) {
    // A voice track with no cue file beside it; music from another folder.
    prepared.settings.voice = film / "mix.wav";
    // With subtitles off a cue file could still come in as the one beside the voice, but mix.srt
    // does not exist, so no cue file is listed.
    prepared.settings.subs = records::NoSubs{};
    write_file(tmp.path() / "elsewhere" / "music.wav", "music");
    prepared.settings.music = tmp.path() / "elsewhere" / "music.wav";
    ASSERT_TRUE(record_export_in_film(prepared, report, work).ok());
    EXPECT_EQ(input_names(), (std::vector<std::string>{"Film.mp4", "mix.wav"}));

    // A voice track from another film: the film's own inputs only.
    write_file(tmp.path() / "Other" / "Other.km.wav", "voice");
    // The voice lies in another film's folder and is left out of the inputs, while the video and
    // the music of this film stay in.
    prepared.settings.voice = tmp.path() / "Other" / "Other.km.wav";
    prepared.settings.music = film / "Film.music.wav";
    ASSERT_TRUE(record_export_in_film(prepared, report, work).ok());
    EXPECT_EQ(input_names(), (std::vector<std::string>{"Film.mp4", "Film.music.wav"}));
}

TEST_F(ExportRecord, WithoutFilmJsonNothingIsRecordedAndABrokenOneFails) {
    // A folder without film.json is no error, and recording must not create one. A film.json that
    // cannot be parsed is an error instead, so that its content is not replaced.
    fs::remove(film / "film.json");
    EXPECT_TRUE(record_export_in_film(prepared, report, work).ok());
    EXPECT_FALSE(fs::exists(film / "film.json"));
    write_file(film / "film.json", "{");
    EXPECT_EQ(record_export_in_film(prepared, report, work).error().kind, CoreError::Kind::Json);
}

TEST_F(ExportRecord, FinishingCountsTheProblemsAndLogsTheLoudness) {
    records::Job job;
    report.length.matches = false;
    finish_export(prepared, job, report);
    // Two entries in report.look and one length that does not match make three.
    EXPECT_EQ(job.problems, 3u);
    EXPECT_EQ(job.output, film / "Film.km.mp4");
    ASSERT_FALSE(job.log.empty());
    EXPECT_EQ(job.log.back().text, "Wrote Film.km.mp4: -16.0 LUFS, peak -1.6 dBTP (linear)");
}

// The report written after a render: the measurement of the render, the cues of the cue file, and
// the overrun check over the voice track, with a fake ffmpeg standing in for silencedetect.
class ExportReport : public ExportRecord {
protected:
    // The base constructor has already run, so the film folder and the settings are in place. What
    // is added is what a finished render leaves: its measurement, a real cue file and the export
    // itself.
    ExportReport() {
        // Tests put their ffmpeg in this folder, whose place comes from the environment. No
        // ffprobe is put there.
        env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
        fs::create_directories(work);
        write_file(
            work / "render-stats.json",
            R"({"input_i":"-23","input_tp":"-5","input_lra":"7","input_thresh":"-33","output_i":"-16.04",)"
            R"("output_tp":"-1.62","target_offset":"0.1","normalization_type":"linear"})");
        // Replaces the file whose content was just its name. The cues end at 2.5 s and 8.5 s, the
        // two moments the overrun check looks at.
        write_file(film / "Film.km.srt",
                   records::srt_write({Cue{1, 1000, 2500, 1, "one"}, Cue{2, 5000, 8500, 2, "two"}}));
        prepared.video.duration_s = 10;
        prepared.voice_s = 10;
        job.dir = film;
        // The export itself, whose picture the length check reads with the real ffprobe.
        EXPECT_EQ(testing_support::make_film(prepared.settings.out, 10), "");
    }
    // Runs the report step as the job runner would, with 4 as the seconds the render took, which
    // come back as took_s.
    Result<void> report_now(bool sample = false) {
        jobs::StepContext ctx{job, control, progress};
        return report_export(ctx, prepared, work, 4, sample);
    }
    records::Report written() {
        auto read = json::from_json_bytes<records::Report>(read_text(work / "report.json"));
        EXPECT_TRUE(read.ok());
        return read.ok() ? *read : records::Report{};
    }

    testing_support::ScopedEnv env;
    // Hides the base class's folder of the same name; the checks of this class read and write
    // here.
    fs::path work = film / ".work" / "combine-x";
    records::Job job;
    jobs::ControlReceiver control;
    jobs::Progress progress = [this](const records::Job& j) { notes.push_back(j.note); };
    std::vector<std::string> notes;
};

TEST_F(ExportReport, LinesThatRunOverFromTheVoiceTracksSilences) {
    // Keeps its command line for the check below and prints the silences on stderr, where ffmpeg
    // logs. They leave sound from 0 to 3 s and from 5 to 8 s: the first cue ends at 2.5 s and runs
    // on for 0.5 s, the second ends at 8.5 s in silence.
    write_program(tmp.path() / "bin" / "ffmpeg",
                  "echo \"$*\" > '" + (tmp.path() / "args").string() +
                      "'\n"
                      "echo '[silencedetect @ 0x1] silence_start: 3' >&2\n"
                      "echo '[silencedetect @ 0x1] silence_end: 5 | silence_duration: 2' >&2\n"
                      "echo '[silencedetect @ 0x1] silence_start: 8' >&2\n");
    ASSERT_TRUE(report_now().ok());
    // The log level has to be info, since silencedetect reports at that level and a quieter run
    // would show no silences.
    EXPECT_EQ(read_text(tmp.path() / "args"), "-nostdin -hide_banner -v info -i " +
                                                  prepared.settings.voice.string() +
                                                  " -map 0:a:0 -af silencedetect=n=-40dB:d=0.1 -f null -\n");
    records::Report r = written();
    EXPECT_EQ(r.took_s, 4u);
    EXPECT_EQ(r.cues, 2u);
    EXPECT_EQ(r.speakers, 2u);
    EXPECT_EQ(r.look, (std::vector<Look>{{1000, "S1 runs 0.5 s into the next gap."}}));
    EXPECT_EQ(r.overruns, 1u);
    EXPECT_EQ(r.loudness.output_i, -16.04);
    EXPECT_NEAR(r.length.video_s, 10, 0.1);
    EXPECT_TRUE(r.length.matches);
    EXPECT_EQ(notes, (std::vector<std::string>{"Checking for lines that run past their cue"}));
    EXPECT_EQ(job.problems, 1u);
    // report.json keeps the field order, pretty.
    EXPECT_EQ(read_text(work / "report.json").substr(0, 32), "{\n  \"took_s\": 4,\n  \"loudness\": {");
}

TEST_F(ExportReport, AnOverrunCheckThatFailsNotesNothingAndSaysWhy) {
    // The output ends in an empty line, so the message quoted in the log must come from the last
    // line that has text.
    write_program(tmp.path() / "bin" / "ffmpeg",
                  "echo 'Film.km.wav: Invalid data found when processing input' >&2\n"
                  "echo >&2\nexit 1\n");
    // A failed overrun check costs the notes but not the report: the step still succeeds and the
    // cues are still counted.
    ASSERT_TRUE(report_now().ok());
    records::Report r = written();
    EXPECT_TRUE(r.look.empty());
    EXPECT_EQ(r.overruns, 0u);
    EXPECT_EQ(r.cues, 2u);
    ASSERT_FALSE(job.log.empty());
    // The last entry tells of the written file, so the warning is the one before it.
    EXPECT_EQ(job.log[job.log.size() - 2].text,
              "Overrun check could not run: Film.km.wav: Invalid data found when processing input");
}

TEST_F(ExportReport, ASampleIsCountedButNotChecked) {
    // Leaves a file behind if it is started at all, which is how the test learns that no check
    // ran.
    write_program(tmp.path() / "bin" / "ffmpeg", "echo ran > '" + (tmp.path() / "ran").string() + "'\n");
    ASSERT_TRUE(report_now(true).ok());
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));
    records::Report r = written();
    EXPECT_EQ(r.cues, 2u);
    EXPECT_TRUE(r.look.empty());

    // Without a readable cue file: no counts and no check.
    fs::remove(film / "Film.km.srt");
    // Not a sample this time, so it is the missing cue file alone that keeps the check from
    // running.
    ASSERT_TRUE(report_now().ok());
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));
    // Unknown counts are null and not 0, because 0 would claim a cue file without cues.
    EXPECT_EQ(written().cues, std::nullopt);
    EXPECT_NE(read_text(work / "report.json").find("\"cues\": null"), std::string::npos);
}

TEST_F(ExportReport, AMissingMeasurementFailsThePart) {
    fs::remove(work / "render-stats.json");
    EXPECT_EQ(report_now().error().kind, CoreError::Kind::Io);
    // Valid JSON without any measured values is reported as a silent mix, unlike the missing file
    // above, which is an I/O error.
    write_file(work / "render-stats.json", "{}");
    EXPECT_EQ(report_now().error().message(),
              "The mix is silent, so its loudness cannot be measured. Check that the voice track has sound.");
    EXPECT_FALSE(fs::exists(work / "report.json"));
}

}  // namespace
