/*
 * Checks how the records of the combine commands are read from call arguments and written as
 * compact JSON, down to the exact wording of each refusal. Accepted arguments go through value_ok
 * or read_arg and are compared with a C++ value. Refused ones go through arg_error, whose text
 * names the argument and the command before the reason. Answers are built in C++ and compared with
 * literal JSON, so key order and number format are part of what is checked. The tests share no
 * state and can run in any order.
 */
#include "core/records/combine_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/records/combine.hpp"
#include "tests/support/arguments.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using testing_support::arg_error;
using testing_support::compact;
using testing_support::read_arg;
using testing_support::value_ok;

// Compares the whole refusal, so `message` holds only the part after the fixed prefix. Key `kind`
// and command `combine_art`, for example, give "invalid args `kind` for command `combine_art`: "
// and then the message. The raw arguments are printed on failure to tell cases of the same type
// apart.
template <class T>
void expect_refused(std::string_view command, std::string_view key, std::string_view args,
                    std::string_view message) {
    EXPECT_EQ(arg_error<T>(command, key, args), "invalid args `" + std::string(key) + "` for command `" +
                                                    std::string(command) + "`: " + std::string(message))
        << args;
}

TEST(InputPathsRecord, EveryPathMayBeNoneButTheArrayNamesAllFour) {
    // An object may leave out every key, while the array form has to fill all four places, with
    // null for none.
    EXPECT_EQ(value_ok<InputPaths>("{}"), InputPaths{});
    EXPECT_EQ(value_ok<InputPaths>("[null,null,null,null]"), InputPaths{});
    // The unknown key `title` is skipped, and the null music reads the same as the absent keys.
    EXPECT_EQ(value_ok<InputPaths>(R"({"video":"/f/film.mp4","music":null,"title":"x"})"),
              (InputPaths{fs::path("/f/film.mp4"), std::nullopt, std::nullopt, std::nullopt}));
    // Array places follow the order of the struct's fields, so the null in third place leaves the
    // third path empty.
    EXPECT_EQ(value_ok<InputPaths>(R"(["/v.mp4","/v.wav",null,"/v.km.srt"])"),
              (InputPaths{fs::path("/v.mp4"), fs::path("/v.wav"), std::nullopt, fs::path("/v.km.srt")}));

    // Arrays of the wrong length fail in two wordings: too few values name the struct and its 4
    // elements, while a fifth value only gives the length found.
    const std::vector<testing_support::Refusal> cases = {
        {R"({"music":3})", "invalid type: integer `3`, expected path string"},
        // subs comes after music in field order but before voice in byte order.
        {R"({"voice":1,"subs":[]})", "invalid type: sequence, expected path string"},
        {"[null,null,null]", "invalid length 3, expected struct InputPaths with 4 elements"},
        {"[]", "invalid length 0, expected struct InputPaths with 4 elements"},
        {"[null,null,null,null,null]", "invalid length 5, expected fewer elements in array"},
        {R"("/f/film.mp4")", "invalid type: string \"/f/film.mp4\", expected struct InputPaths"},
    };
    for (const auto& [paths, message] : cases)
        EXPECT_EQ(arg_error<InputPaths>("combine_inputs", "paths", R"({"paths":)" + paths + "}"),
                  "invalid args `paths` for command `combine_inputs`: " + message)
            << paths;
}

TEST(InputFactsRecord, FactsOfEachFileOrNull) {
    // Absent facts are written as null and not left out, so the reader finds the same five keys
    // each time.
    EXPECT_EQ(compact(InputFacts{}),
              R"({"video":null,"voice":null,"music":null,"subs":null,"can_burn":false})");
    MediaFacts video;
    video.duration_s = 5400.5;
    video.size_bytes = 2000000;
    video.container = "mov,mp4,m4a,3gp,3g2,mj2";
    video.width = 1920;
    video.height = 1080;
    video.video_codec = "h264";
    video.fps = 23.976;
    MediaFacts voice;
    // NaN has no JSON form. The text below expects null for it, the same as for an unset optional.
    voice.duration_s = std::numeric_limits<double>::quiet_NaN();
    voice.container = "wav";
    voice.audio_codec = "pcm_s16le";
    voice.audio_channels = 1;
    voice.audio_sample_rate = 48000;
    // Fields not set above show their defaults: the voice has size_bytes 0, while its width, fps
    // and video_codec are null.
    EXPECT_EQ(compact(InputFacts{video, voice, std::nullopt, SubsFacts{412, 3}, true}),
              R"({"video":{"duration_s":5400.5,"size_bytes":2000000,"container":"mov,mp4,m4a,3gp,3g2,mj2",)"
              R"("width":1920,"height":1080,"video_codec":"h264","fps":23.976,"audio_codec":null,)"
              R"("audio_channels":null,"audio_sample_rate":null},"voice":{"duration_s":null,"size_bytes":0,)"
              R"("container":"wav","width":null,"height":null,"video_codec":null,"fps":null,)"
              R"("audio_codec":"pcm_s16le","audio_channels":1,"audio_sample_rate":48000},"music":null,)"
              R"("subs":{"cues":412,"speakers":3},"can_burn":true})");
}

TEST(CombineAnswers, LevelsMomentsAndTheArtPlan) {
    // Levels are signed 8-bit numbers and must be written as numbers, not as characters.
    EXPECT_EQ(compact(Levels{250, {-60, -12, 0, 3}}), R"({"step_ms":250,"db":[-60,-12,0,3]})");
    // Moments keep the order given, 61000 before 0, and a whole score keeps its decimal point.
    EXPECT_EQ(compact(std::vector<Moment>{{61000, 0.875}, {0, 2.0}}),
              R"([{"at_ms":61000,"score":0.875},{"at_ms":0,"score":2.0}])");
    EXPECT_EQ(compact(std::vector<Moment>{}), "[]");
    EXPECT_EQ(compact(ArtPlan{{0, 3}, {"ភ្លៀង", "On the river"}}),
              R"({"frames":[0,3],"headline":["ភ្លៀង","On the river"]})");
    EXPECT_EQ(compact(ArtPlan{{2}, {}}), R"({"frames":[2],"headline":[]})");
    EXPECT_EQ(compact(std::vector<fs::path>{"/f/film ep-1.mp4", "/f/film ep-2.mp4"}),
              R"(["/f/film ep-1.mp4","/f/film ep-2.mp4"])");
    EXPECT_EQ(compact(fs::path("/f/film.thumbnail.jpg")), R"("/f/film.thumbnail.jpg")");
    // The byte 0xFE never occurs in UTF-8, so writing this path has to fail and not replace the
    // byte.
    auto bad = core::json::to_compact_json(fs::path("/f/\xfe.jpg"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

TEST(CombineArguments, KindsNumbersAndBytes) {
    EXPECT_EQ(*read_arg<ArtKind>("combine_art", "kind", R"({"kind":"thumbnail"})"), ArtKind::thumbnail);
    EXPECT_EQ(*read_arg<ArtKind>("combine_art", "kind", R"({"kind":{"banner":null}})"), ArtKind::banner);
    EXPECT_EQ(*read_arg<std::vector<std::uint64_t>>("combine_art_plan", "atMs", R"({"atMs":[0,61000]})"),
              (std::vector<std::uint64_t>{0, 61000}));
    // Only `width` is given, so `enhance` is absent and reads as none. A required argument in the
    // same position is refused below.
    EXPECT_EQ(*read_arg<std::optional<bool>>("combine_frame", "enhance", R"({"width":16})"), std::nullopt);
    EXPECT_EQ(*read_arg<std::optional<double>>("combine_frame", "place", R"({"place":null})"), std::nullopt);
    // An integer is accepted for a double, but not the reverse: 60.0 is refused for a u32 below.
    EXPECT_EQ(*read_arg<std::optional<double>>("combine_frame", "place", R"({"place":1})"), 1.0);
    EXPECT_EQ(*read_arg<std::vector<std::uint8_t>>("combine_save_cover", "jpeg", R"({"jpeg":[255,216,0]})"),
              (std::vector<std::uint8_t>{255, 216, 0}));

    expect_refused<ArtKind>("combine_art", "kind", R"({"kind":"Banner"})",
                            "unknown variant `Banner`, expected `thumbnail` or `banner`");
    expect_refused<ArtKind>("combine_art", "kind", R"({"kind":{"banner":{}}})",
                            "invalid type: map, expected unit");
    // A fraction is the wrong type, while -1 is an integer outside the range, hence "type" here
    // and "value" in the next case.
    expect_refused<std::uint64_t>("combine_frame", "atMs", R"({"atMs":1.5})",
                                  "invalid type: floating point `1.5`, expected u64");
    expect_refused<std::uint64_t>("combine_frame", "atMs", R"({"atMs":-1})",
                                  "invalid value: integer `-1`, expected u64");
    // 4294967296 is 2^32, one more than the largest u32.
    expect_refused<std::uint32_t>("combine_frame", "width", R"({"width":4294967296})",
                                  "invalid value: integer `4294967296`, expected u32");
    // A missing argument gets the same prefix as a bad one, and its reason names command and key
    // once more.
    expect_refused<std::uint32_t>("combine_frame", "width", R"({"atMs":1})",
                                  "command combine_frame missing required key width");
    expect_refused<std::optional<bool>>("combine_frame", "enhance", R"({"enhance":"yes"})",
                                        "invalid type: string \"yes\", expected a boolean");
    expect_refused<std::uint32_t>("combine_episodes", "everyS", R"({"everyS":60.0})",
                                  "invalid type: floating point `60.0`, expected u32");
    expect_refused<std::vector<std::uint64_t>>("combine_art_plan", "atMs", R"({"atMs":[0,"1"]})",
                                               "invalid type: string \"1\", expected u64");
    expect_refused<std::optional<double>>("combine_art_plan", "confirmedUsd", R"({"confirmedUsd":"0.2"})",
                                          "invalid type: string \"0.2\", expected f64");
    expect_refused<std::vector<std::uint8_t>>("combine_save_cover", "jpeg", R"({"jpeg":[255,256]})",
                                              "invalid value: integer `256`, expected u8");
    expect_refused<std::vector<std::uint8_t>>("combine_save_cover", "jpeg", R"({"jpeg":{"0":255}})",
                                              "invalid type: map, expected a sequence");
}

TEST(CombineArguments, StartCombineNamesTheSettingsArgument) {
    // The mix is in array form: voice, music, original, then duck. The text ends in its closing
    // brace, which the second half relies on.
    const std::string settings =
        R"({"video":"/f/film.mp4","voice":"/f/film.km.wav","mix":[[0,false],[-6,false],[-3,true],true],)"
        R"("lufs":-16,"offset_ms":-250,"picture":"copy","tracks":"khmer_only","subs":"none"})";
    EXPECT_EQ(arg_error<CombineSettings>("start_combine", "settings", R"({"settings":)" + settings + "}"),
              "invalid args `settings` for command `start_combine`: missing field `out`");
    // Drops the closing brace of `settings`, appends the missing `out`, then closes both the
    // settings and the argument object.
    auto read = read_arg<CombineSettings>(
        "start_combine", "settings",
        R"({"settings":)" + settings.substr(0, settings.size() - 1) + R"(,"out":"/f/film.km.mp4"}})");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->music, std::nullopt);
    EXPECT_FALSE(read->split_music);
    EXPECT_EQ(read->sample_from, std::nullopt);
    EXPECT_EQ(read->lufs, -16.0f);
}

}  // namespace
