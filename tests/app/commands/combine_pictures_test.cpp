// The Combine screen's picture and level commands through the headless host: their argument
// checks, their JSON and raw-bytes answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless_host.hpp"
#include "core/json/json.hpp"
#include "core/library/film_folder.hpp"
#include "core/records/combine.hpp"
#include "core/records/combine_commands.hpp"
#include "tests/support/host_commands.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::read_text;
using testing_support::text_of;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// Sends commands hand-built JSON text and compares the answer, or the fixed start of an error, so
// a change of wording, key order or spacing shows up here. HostCommands supplies the temporary
// folder, the environment and the call itself. Some tests work on a generated film, others put
// shell scripts in the folder named by MORV_BIN_DIR in place of ffprobe and ffmpeg. Those scripts
// have to be written before the call that uses them.
class CombinePictureCommands : public testing_support::HostCommands {
protected:
    // size and more are raw JSON spliced into the object: size has no comma at either end, while
    // more must bring its own leading comma. With a more of ,"place":0 the text ends in
    // "enhance":false,"place":0}.
    std::string frame_args(const fs::path& video, const std::string& size, const std::string& more = "") const {
        return R"({"video":)" + quoted(video) + R"(,"atMs":500,)" + size + R"(,"enhance":false)" + more + "}";
    }
};

TEST_F(CombinePictureCommands, FrameSizesAreCheckedBeforeTheFilmIsRead) {
    const fs::path gone = tmp.path() / "gone.mp4";
    // gone.mp4 is not made, so a size message here has to come before any complaint about the
    // film. The first two sizes have one side out of range each, 15 under 16 and 4097 over 4096,
    // so width and height must both be checked.
    for (const std::string size : {R"("width":15,"height":720)", R"("width":1280,"height":4097)",
                                   R"("width":0,"height":0)"})
        EXPECT_EQ(error_of(call("combine_frame", frame_args(gone, size))), "That picture size is not supported.")
            << size;
    // The limits themselves pass the check and reach the film.
    for (const std::string size : {R"("width":16,"height":16)", R"("width":4096,"height":4096)"})
        EXPECT_NE(error_of(call("combine_frame", frame_args(gone, size))), "That picture size is not supported.")
            << size;
    // The moment must be a whole number and not negative. Only the first 34 characters are
    // compared, up to the c of the command's name, so the reason that follows may be worded
    // freely.
    EXPECT_EQ(error_of(call("combine_frame", R"({"video":"a.mp4","atMs":-1,"width":16,"height":16,"enhance":false})"))
                  .substr(0, 34),
              "invalid args `atMs` for command `c");
    EXPECT_EQ(error_of(call("combine_frame", R"({"video":"a.mp4","atMs":2.5,"width":16,"height":16,"enhance":false})"))
                  .substr(0, 34),
              "invalid args `atMs` for command `c");
}

TEST_F(CombinePictureCommands, AFrameIsAnsweredAsRawJpegBytes) {
    const fs::path film = tmp.path() / "film.mp4";
    ASSERT_EQ(testing_support::make_film(film, 1), "");
    for (const std::string place : {"", R"(,"place":null)", R"(,"place":0)"}) {
        Outcome answer = call("combine_frame", frame_args(film, R"("width":320,"height":180)", place));
        ASSERT_TRUE(answer.ok()) << answer.error();
        // Checked first because std::get throws when the answer holds another kind. The two bytes
        // compared next, FF D8, are the marker that opens a JPEG.
        ASSERT_TRUE(std::holds_alternative<Bytes>(*answer));
        EXPECT_EQ(std::get<Bytes>(*answer).data.substr(0, 2), "\xFF\xD8");
    }
    // Enhancing may be left out, or null, and then means no: the same picture as asking for none.
    const std::string at = R"({"video":)" + quoted(film) + R"(,"atMs":500,"width":320,"height":180)";
    // at still lacks its closing brace, and each call adds its own ending; that is how enhance can
    // be left out altogether.
    Outcome plain = call("combine_frame", at + R"(,"enhance":false})");
    ASSERT_TRUE(plain.ok()) << plain.error();
    for (const std::string& absent : {std::string("}"), std::string(R"(,"enhance":null})")}) {
        Outcome answer = call("combine_frame", at + absent);
        ASSERT_TRUE(answer.ok()) << absent << ": " << answer.error();
        EXPECT_EQ(std::get<Bytes>(*answer).data, std::get<Bytes>(*plain).data) << absent;
    }
    // A number does not stand for yes: 1 is refused instead of being read as true.
    EXPECT_EQ(error_of(call("combine_frame", at + R"(,"enhance":1})")).substr(0, 37),
              "invalid args `enhance` for command `c");
}

TEST_F(CombinePictureCommands, MomentsAndLevelsAsCompactJson) {
    // A fake ffmpeg that writes one striped frame for every window of a 120 s film.
    const fs::path bin = tmp.path() / "bin";
    env.set("MORV_BIN_DIR", bin.string());
    std::string frame;
    // Bars four pixels wide at levels 200 and 40, the same in all three channels. One frame is 160
    // x 90 x 3 = 43200 bytes, matching the size the fake ffprobe reports.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) frame.append(3, static_cast<char>(x % 8 < 4 ? 200 : 40));
    write_file(tmp.path() / "frame.rgb", frame);
    write_program(bin / "ffprobe",
                  R"(echo '{"format":{"duration":"120","format_name":"mov"},"streams":[{"codec_type":"video",)"
                  R"("codec_name":"h264","width":160,"height":90}]}')"
                  "\n");
    write_program(bin / "ffmpeg", "cat '" + (tmp.path() / "frame.rgb").string() + "'\n");
    write_file(tmp.path() / "film.mp4", "fake");
    const std::string answer = text_of(call("combine_moments", R"({"video":)" + quoted(tmp.path() / "film.mp4") + "}"));
    auto moments = core::json::from_json_bytes<std::vector<core::records::Moment>>(answer);
    ASSERT_TRUE(moments.ok()) << answer;
    ASSERT_EQ(moments->size(), 12u);
    // Twelve moments 9 s apart, from 6000 ms to 6000 + 9000 x 11 = 105000 ms.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ((*moments)[i].at_ms, 6000 + 9000 * i);
    EXPECT_EQ(answer.substr(0, 20), R"([{"at_ms":6000,"scor)");

    // Levels: the fake writes two steps' worth of half-scale samples.
    write_program(bin / "ffmpeg", "head -c 3200 /dev/zero | tr '\\000' '\\100'\n");
    // tr turns each zero byte into octal 100, which is 0x40. As a 16-bit sample, 0x4040 is 16448
    // of 32768, about 0.502, and 20 x log10(0.502) rounds to -6 dB. The 3200 bytes make two steps
    // of 1600 bytes.
    EXPECT_EQ(text_of(call("combine_levels", R"({"path":)" + quoted(tmp.path() / "film.mp4") + "}")),
              R"({"step_ms":100,"db":[-6,-6]})");
    // Both fakes answer without looking at the path they are given, so this error can't be theirs:
    // the missing file itself has to be noticed.
    EXPECT_NE(error_of(call("combine_levels", R"({"path":)" + quoted(tmp.path() / "gone.wav") + "}")), "");
}

TEST_F(CombinePictureCommands, SavingACoverAnswersItsPath) {
    const fs::path folder = tmp.path() / "Film";
    fs::create_directories(folder);
    const std::string args = R"({"dir":)" + quoted(folder) + R"(,"name":"Film.thumbnail.jpg","jpeg":[255,216,1,2]})";
    EXPECT_EQ(text_of(call("combine_save_cover", args)), quoted(folder / "Film.thumbnail.jpg"));
    // The numbers 255, 216, 1, 2 must arrive as exactly these four bytes. None of them is zero, so
    // the plain literal compares in full.
    EXPECT_EQ(read_text(folder / "Film.thumbnail.jpg"), "\xFF\xD8\x01\x02");
    // A name that climbs out of the given folder is refused.
    EXPECT_EQ(error_of(call("combine_save_cover",
                            R"({"dir":)" + quoted(folder) + R"(,"name":"../x.jpg","jpeg":[255,216]})")),
              "That picture can not be saved here.");
    // 256 does not fit in a byte, so the argument is refused instead of being cut down to 0.
    EXPECT_EQ(error_of(call("combine_save_cover",
                            R"({"dir":)" + quoted(folder) + R"(,"name":"x.jpg","jpeg":[255,256]})"))
                  .substr(0, 34),
              "invalid args `jpeg` for command `c");
}

}  // namespace

namespace {

TEST_F(CombinePictureCommands, EpisodeLengthAndFolderAreCheckedFirst) {
    // A program folder set in the surrounding environment must not decide which helpers this test
    // runs.
    env.unset("MORV_BIN_DIR");
    const fs::path video = tmp.path() / "Film" / "Film.mp4";
    // every is raw JSON text for the length in seconds. An empty path stands for the film above.
    auto args = [&](const std::string& every, const fs::path& path = {}) {
        return R"({"title":"Film","video":)" + quoted(path.empty() ? video : path) + R"(,"everyS":)" + every + "}";
    };
    // A film whose folder is gone is not made again to hold its episodes.
    EXPECT_EQ(error_of(call("combine_episodes", args("60"))),
              core::library::film_folder_gone(video.parent_path()).message());
    // The length of 60 was acceptable, so the missing folder alone caused the refusal, and the
    // refusal must leave nothing behind.
    EXPECT_FALSE(fs::exists(tmp.path() / "Film"));
    fs::create_directories(video.parent_path());  // the film's folder, where its episodes go
    fs::copy_file(testing_support::two_second_film(), video);
    // Just under 60 s, just over 6 x 3600 = 21600 s, and zero.
    for (const std::string every : {"59", "21601", "0"})
        EXPECT_EQ(error_of(call("combine_episodes", args(every))), "An episode is between 1 minute and 6 hours long.");
    EXPECT_FALSE(fs::exists(video.parent_path() / "episodes"));
    // A bare file name has no parent path, so there is no folder to put the episodes in.
    EXPECT_EQ(error_of(call("combine_episodes", args("60", "Film.mp4"))), "That film is not in a folder.");
    // Both limits are accepted. The film lasts two seconds, shorter than either length, so each
    // call gives one episode. The second call meets the folder left by the first and still answers
    // ep-01.
    for (const std::string every : {"60", "21600"})
        EXPECT_EQ(text_of(call("combine_episodes", args(every))),
                  "[" + quoted(video.parent_path() / "episodes" / "Film ep-01.mp4") + "]");
}

TEST_F(CombinePictureCommands, EpisodeArgumentsAreReadVideoThenLengthThenTitle) {
    // Returns the text between the first two backquotes of the error, so "invalid args `video` for
    // ..." gives video. An error without backquotes comes back whole, which makes a failed
    // comparison readable.
    auto first_key = [&](const std::string& json) {
        const std::string error = error_of(call("combine_episodes", json));
        const auto open = error.find('`'), close = error.find('`', open + 1);
        return open == std::string::npos ? error : error.substr(open + 1, close - open - 1);
    };
    // In a folder that is there, so that each argument is read.
    const std::string video = quoted(tmp.path() / "Film.mp4");
    EXPECT_EQ(first_key("{}"), "video");
    // All three arguments are wrong and the title comes first in the text, yet video is named: the
    // order of reading counts, not the order in the JSON.
    EXPECT_EQ(first_key(R"({"title":5,"everyS":"x","video":7})"), "video");
    EXPECT_EQ(first_key(R"({"title":5,"everyS":"x","video":)" + video + "}"), "everyS");
    EXPECT_EQ(first_key(R"({"title":5,"everyS":60,"video":)" + video + "}"), "title");
    // The length is checked once every argument has been read.
    EXPECT_EQ(first_key(R"({"everyS":30,"video":)" + video + "}"), "title");
}

}  // namespace
