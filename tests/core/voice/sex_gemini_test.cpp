// The Gemini sex guess's parts: the listening time it is priced by, the clips ffmpeg cuts, the
// request and the reading of the answer, and an upload that never finishes processing.

#include "core/voice/sex_gemini.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/records/srt.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::voice;
using core::records::Cue;
using testing_support::write_file;

// Follows the Gemini sex guess through its parts: the listening time worked out from the cue file,
// the clip cut for each speaker, the request, the reading of the answer, and an upload that stays
// in processing. Clips are cut with the real ffmpeg from generated tones, while a loopback server
// plays Gemini, so no test calls the service. The listening time and the clips follow the same
// choice of a speaker's longest lines.
TEST(VoiceSexListenPlan, ThreeLongestLinesOfSixSecondsAtMostPerSpeaker) {
    testing_support::TempDir tmp;
    const fs::path file = tmp.path() / "film.km.srt";
    std::vector<Cue> cues = {{1, 0, 2400, 1, "a"}};
    // Five lines of 7.002 to 7.006 s for speaker 2. Three count, each cut to 6 s, which makes 18.
    for (std::uint32_t n = 2; n <= 6; ++n) cues.push_back({n, n * 10000ull, n * 10000ull + 7000 + n, 2, "b"});
    write_file(file, core::records::srt_write(cues));
    // In hours: 2.4 + 18 = 20.4 s, over 3600. The 2.4 is a float widened to double because line
    // lengths are held as floats; a plain double 2.4 would differ by more than this check allows.
    EXPECT_DOUBLE_EQ(*voice_sex_listen_plan(file), (static_cast<double>(2.4f) + 18) / 3600);

    write_file(file, "");
    EXPECT_EQ(*voice_sex_listen_plan(file), 0.0);
    // Without cues there is nothing to cut, so the missing film is no error.
    EXPECT_TRUE(voice_sex_clips(file, tmp.path() / "none.mp4", tmp.path() / "sex")->empty());
}

TEST(VoiceSexClips, OneFlacPerSpeakerOfItsLinesJoined) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    testing_support::TempDir tmp;
    const fs::path media = tmp.path() / "film.m4a";
    testing_support::make_media({"-f", "lavfi", "-i", "sine=f=300:sample_rate=44100:duration=5", "-c:a", "aac"}, media);
    const fs::path file = tmp.path() / "film.km.srt";
    // S3 has lines of 1, 0.5, 0.5 and 1 s, and the line without a speaker goes under "all".
    write_file(file, core::records::srt_write({{1, 0, 1000, 3, "a"},
                                               {2, 1000, 3000, std::nullopt, "b"},
                                               {3, 3000, 3500, 3, "c"},
                                               {4, 3500, 4000, 3, "d"},
                                               {5, 4000, 5000, 3, "e"}}));
    const fs::path work = tmp.path() / ".work" / "sex";
    // A file left from an earlier run has to be overwritten, not taken as the new clip or refused.
    write_file(work / "S3.flac", "an earlier run");
    auto clips = voice_sex_clips(file, media, work);
    ASSERT_TRUE(clips.ok()) << clips.error().message();
    ASSERT_EQ(clips->size(), 2u);
    EXPECT_EQ((*clips)[0].tag, "S3");
    EXPECT_EQ((*clips)[0].path, work / "S3.flac");
    EXPECT_EQ((*clips)[1].tag, "all");
    // S3's three longest lines: 1 s, 1 s and 0.5 s.
    core::process::ChildRun probe;
    probe.program = "/usr/bin/ffprobe";
    probe.args = {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=duration", "-of",
                  "csv=p=0", ((*clips)[0].path).string()};
    auto exit = core::process::run_child(probe);
    ASSERT_TRUE(exit.ok() && exit->success());
    // These 15 characters hold the codec, 16 kHz, one channel and the start of the length. Only
    // the whole seconds of the 2.5 are compared, as the exact length may vary a little.
    EXPECT_EQ(exit->stdout_bytes.substr(0, 15), "flac,16000,1\n2.") << exit->stdout_bytes;

    EXPECT_FALSE(voice_sex_clips(file, tmp.path() / "missing.m4a", work).ok());
}

TEST(VoiceSexClips, AFilmWithTwoSoundTracksIsCutFromItsOwnSound) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_BIN_DIR");
    const fs::path file = tmp.path() / "film.km.srt";
    write_file(file, core::records::srt_write({{1, 500, 1500, 1, "a"}, {2, 2000, 3500, 1, "b"}}));
    for (const testing_support::TwoToneFilm& c : testing_support::two_tone_films) {
        // An empty string means the film was made; any other text is shown as the failure.
        ASSERT_EQ(testing_support::make_two_tone_film(tmp.path(), c), "");
        auto clips = voice_sex_clips(file, tmp.path() / c.file, tmp.path() / "sex");
        ASSERT_TRUE(clips.ok()) << c.file << ": " << clips.error().message();
        ASSERT_EQ(clips->size(), 1u) << c.file;
        // Each sound track has its own tone, so the pitch of the clip tells which one it was cut
        // from.
        EXPECT_NEAR(testing_support::tone_hz((*clips)[0].path, "a:0"), c.own_hz, 10) << c.file;
    }
}

TEST(GeminiSexRequest, WithoutClipsOnlyThePrompt) {
    const std::string body = *core::json::to_compact_json(gemini_sex_request({}));
    // The prompt is put in as it is, so this holds only while it has no quote, backslash or line
    // break that JSON would escape.
    EXPECT_TRUE(body.starts_with(R"({"contents":[{"parts":[{"text":")" + std::string(sex_guess_prompt) +
                                 R"("}],"role":"user"}],"generationConfig":{)"))
        << body;
    // Pins the prompt's length; a rewording of another length has to change this number too.
    EXPECT_EQ(sex_guess_prompt.size(), 217u);
    EXPECT_EQ(body.find("systemInstruction"), std::string::npos);
    EXPECT_EQ(body.find("thinkingConfig"), std::string::npos);
}

TEST(GeminiSexReply, GendersExactlyTagsStrippedTheLaterWins) {
    struct Case {
        std::string answer;
        std::string guesses;  // compact JSON
    };
    // "Speaker S2" and " all " are reduced to the bare tag, but "Male" with a capital is not
    // accepted, so S3 is left out. Entries lacking a text tag or a gender are dropped, and JSON of
    // the wrong shape gives an empty result, not an error. The hz is 0 since the answer carries no
    // pitch.
    const std::vector<Case> cases = {
        {R"({"speakers":[{"tag":"Speaker S2","gender":"female"},{"tag":"S3","gender":"Male"}]})",
         R"({"S2":{"gender":"female","hz":0}})"},
        {"\n  {\"speakers\":[{\"tag\":\" all \",\"gender\":\"male\"},{\"tag\":\"all\",\"gender\":\"female\"}]}\t",
         R"({"all":{"gender":"female","hz":0}})"},
        {R"({"speakers":[{"tag":7,"gender":"male"},{"gender":"male"},{"tag":"S1"}]})", "{}"},
        {R"({"voices":[]})", "{}"},
        {R"({"speakers":{"tag":"S1","gender":"male"}})", "{}"},
    };
    for (const Case& c : cases) {
        auto guesses = gemini_sex_reply(c.answer);
        ASSERT_TRUE(guesses.ok()) << c.answer;
        EXPECT_EQ(*core::json::to_compact_json(*guesses), c.guesses) << c.answer;
    }
    // Text that is not JSON is the one kind of answer here that fails. Only the start and end of
    // the message are checked, as the part in brackets tells what went wrong.
    const auto words = gemini_sex_reply("S1 sounds like a man.");
    ASSERT_FALSE(words.ok());
    EXPECT_TRUE(words.error().message().starts_with("Gemini's answer was not the JSON asked for ("));
    EXPECT_TRUE(words.error().message().ends_with("). Try again."));
}

TEST(VoiceGuessSexGemini, AClipStillProcessingAtTheLimitEndsTheGuess) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    testing_support::LoopbackServer server;
    env.set("MORV_GEMINI_STT_URL", server.url());
    // The first request gets the address to upload to, the upload gets a file still in processing,
    // and every later question about it gets the same state, so the wait can only end by its
    // limit.
    server.script([&](const testing_support::LoopbackServer::Seen& seen, std::size_t) {
        testing_support::LoopbackServer::Answer answer;
        if (seen.target == "/upload/v1beta/files") {
            answer.headers.emplace("x-goog-upload-url", server.url() + "/session");
            answer.body = "{}";
        } else if (seen.target == "/session") {
            answer.body = R"({"file":{"name":"files/a","state":"PROCESSING"}})";
        } else {
            answer.body = R"({"name":"files/a","state":"PROCESSING"})";
        }
        return answer;
    });
    write_file(tmp.path() / "S2.flac", "fLaC");
    // Polls each millisecond and gives up after 30, which keeps the test short.
    core::engines::GeminiTimings timings{.upload_retry = std::chrono::milliseconds(1),
                                         .file_poll = std::chrono::milliseconds(1),
                                         .interaction_poll = std::chrono::milliseconds(1),
                                         .processing_limit = std::chrono::milliseconds(30)};
    auto guesses = voice_guess_sex_gemini({{"S2", tmp.path() / "S2.flac"}}, "gemini-x", server.url() + "/v1beta", timings);
    ASSERT_FALSE(guesses.ok());
    EXPECT_EQ(guesses.error().message(), "Gemini did not finish reading the clip for S2 in 30 ms. Try again.");
    const auto seen = server.requests();
    // Start, upload and at least one poll. How many polls fit into 30 ms depends on the machine.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.back().method, "GET");
    // The last request is still a poll, so no guess was asked for with an unfinished clip.
    EXPECT_EQ(seen.back().target, "/v1beta/files/a");
    // The limit used outside tests is checked by its value, without waiting for it.
    EXPECT_EQ(sex_guess_timings().processing_limit, std::chrono::minutes(5));
}

}  // namespace
