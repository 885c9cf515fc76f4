// The link check, and yt-dlp's JSON read into what the Download screen offers: fields, captions,
// playlists, the quality choices with their sizes, and tidied titles.

#include "core/download/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/fake_ytdlp.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::download;
using core::json::JsonValue;
using core::records::Choice;
using core::records::DownloadQuality;
using core::records::Info;
using testing_support::compact;
using testing_support::parsed;

// A failed parse is recorded as a test failure with the JSON that caused it, then an empty Info is
// returned so that the caller's remaining checks still run. The error is read only when there is
// one.
Info info_of(const std::string& json) {
    auto info = video_info_from_json(json);
    EXPECT_TRUE(info.ok()) << json << ": " << (info.ok() ? "" : info.error().message());
    return info.ok() ? *info : Info{};
}

TEST(CheckLink, PassesOnlyWholeAddresses) {
    struct Case {
        std::string text;
        bool passes;
    };
    // The scheme must be in small letters and something must follow it: 10 bytes are refused, 11
    // pass. White space is refused at any position, including the no-break space U+00A0 and the
    // ideographic space U+3000, while other non-ASCII letters such as é pass.
    const std::vector<Case> cases = {
        {"http://a.b", false},  // exactly 10 bytes
        {"http://a.bc", true},
        {"https://example.com/v", true},
        {"HTTPS://example.com/v", false},
        {"ftp://example.com/v", false},
        {"https://example.com/a b", false},
        {"https://example.com/a\u00a0b", false},
        {"https://example.com/a\u3000", false},
        {" https://example.com/v", false},  // not trimmed here
        {"https://example.com/v\n", false},
        {"https://example.com/\u00e9t\u00e9", true},
    };
    for (const auto& [text, passes] : cases) {
        auto checked = check_link(text);
        EXPECT_EQ(checked.ok(), passes) << text;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().message(), not_a_link);
        }
    }
}

TEST(YtdlpProbe, AsksForTheOneVideoOrTheWholePlaylistWithTheAddressLast) {
    // The "--" ends yt-dlp's options, so whatever follows it is taken as an address even if it
    // were to begin with a dash.
    EXPECT_EQ(ytdlp_probe_args("https://example.com/-v", true),
              (std::vector<std::string>{"--no-update", "--ignore-config", "-J", "--flat-playlist", "--yes-playlist", "--",
                                        "https://example.com/-v"}));
    // Index 4 is the slot that held --yes-playlist above; the flag is swapped there, not left out.
    EXPECT_EQ(ytdlp_probe_args("https://example.com/v", false)[4], "--no-playlist");
}

TEST(YtdlpProbe, RefusesANonLinkBeforeLookingForYtdlp) {
    auto info = ytdlp_probe("example.com/video", false);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(), not_a_link);
}

// yt-dlp's information is read whole, so what it prints has an end: a stand-in that prints a
// playlist without end is stopped at the limit, with what it started, and the memory it took
// stays bounded.
TEST(YtdlpProbe, InformationWithoutEndStopsYtdlp) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    const auto bin = tmp.path() / "bin";
    const auto ids = tmp.path() / "ids";
    env.set("MORV_BIN_DIR", bin.string());
    // The script opens a playlist object and never closes it. With exec, yes takes the place of
    // the shell, so the script's own process is the endless writer, next to the child started
    // before it.
    testing_support::write_fake_ytdlp(bin, tmp.path() / "log",
                                      testing_support::starts_a_child(ids) +
                                          "printf '{\"_type\": \"playlist\", \"entries\": [\\n'\n"
                                      "exec yes '{\"url\": \"https://example.com/v\", \"title\": \"A video\"},'\n");
    // Created right before the probe so that the growth covers the call and not the setup above.
    testing_support::PeakMemory memory;
    auto info = ytdlp_probe("https://example.com/list", true);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(), "The output of yt-dlp was larger than 100 MB, so yt-dlp was stopped.");
    // About four times the 100 MB limit: room for working copies, yet far below what unbounded
    // reading would reach.
    EXPECT_LT(memory.growth(), 400'000'000u);
    EXPECT_EQ(testing_support::left_of(ids), "");
}

// A site that takes the connection and then stays silent: yt-dlp says nothing, and once it has said
// nothing for the limit (short here) it is ended with what it started. One that is still
// answering, a little at a time, is read to its end however long that takes.
TEST(YtdlpProbe, ALinkThatDoesNotAnswerEndsYtdlpWithASentence) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    const auto bin = tmp.path() / "bin";
    const auto ids = tmp.path() / "ids";
    env.set("MORV_BIN_DIR", bin.string());
    // Passed to the probe in place of its usual limit, so that the silent case ends in a fraction
    // of a second.
    const std::chrono::milliseconds limit(400);
    // The sleep of 300 seconds is far longer than the limit, so a quick return can only come from
    // the probe ending it.
    testing_support::write_fake_ytdlp(bin, tmp.path() / "log",
                                      testing_support::starts_a_child(ids) + "exec sleep 300\n");
    auto info = ytdlp_probe("https://example.com/v", false, limit);
    ASSERT_FALSE(info.ok());
    // The sentence is fixed text: it speaks of 2 minutes although the limit passed in is 400 ms.
    EXPECT_EQ(info.error().message(),
              "The link did not answer within 2 minutes. Check that it opens in a browser, then try again.");
    EXPECT_EQ(testing_support::left_of(ids), "");

    // A warning on its error output every tenth of the limit, for three times the limit.
    testing_support::write_fake_ytdlp(
        bin, tmp.path() / "log",
        "i=0\nwhile [ $i -lt 30 ]; do\n"
        "  echo 'WARNING: [generic] Still reading' >&2; sleep 0.04; i=$((i+1))\n"
        "done\n"
        "printf '{\"title\": \"Slow but there\"}'\n");
    // The loop sleeps 30 times 0.04 s, 1.2 s in all against a limit of 0.4 s. Success therefore
    // shows that the limit measures silence and not the whole run, that error output counts as a
    // sign of life, and that the warnings do not get mixed into the JSON.
    auto slow = ytdlp_probe("https://example.com/v", false, limit);
    ASSERT_TRUE(slow.ok()) << slow.error().message();
    EXPECT_EQ(slow->title, "Slow but there");
}

TEST(VideoInfo, ReadsTheFieldsWithTheirFallbacks) {
    // Every preferred field is present except the channel, whose empty string counts as missing
    // and lets the uploader step in. The title is trimmed and the eight-digit date gains its
    // dashes.
    const Info full = info_of(R"({"webpage_url":"https://site/w","original_url":"https://site/o","title":"  Rain  ",
        "channel":"","uploader":"Up","duration":61.5,"upload_date":"20240131","license":"CC BY","language":"en",
        "thumbnail":"https://site/t.jpg","formats":[]})");
    EXPECT_EQ(full.url, "https://site/w");
    EXPECT_EQ(full.title, "Rain");
    EXPECT_EQ(full.channel, "Up");
    EXPECT_EQ(full.duration_s, 61.5);
    EXPECT_EQ(full.upload_date, "2024-01-31");
    EXPECT_EQ(full.license, "CC BY");
    EXPECT_EQ(full.language, "en");
    EXPECT_EQ(full.thumbnail, "https://site/t.jpg");

    // Here the fallbacks and refusals show: an empty webpage_url gives way to original_url, and a
    // blank title to the fixed one. A duration held as a string, a date that already has dashes
    // and a thumbnail over plain http are left unset, not converted. Empty license and language
    // strings also become absent values.
    const Info sparse = info_of(R"({"webpage_url":"","original_url":"https://site/o","title":" \t ",
        "channel":"Chan","uploader":"Up","duration":"61","upload_date":"2024-01-31","thumbnail":"http://site/t.jpg",
        "license":"","language":""})");
    EXPECT_EQ(sparse.url, "https://site/o");
    EXPECT_EQ(sparse.title, "Untitled video");
    EXPECT_EQ(sparse.channel, "Chan");
    EXPECT_EQ(sparse.duration_s, std::nullopt);
    EXPECT_EQ(sparse.upload_date, std::nullopt);
    EXPECT_EQ(sparse.thumbnail, std::nullopt);
    EXPECT_EQ(sparse.license, std::nullopt);
    EXPECT_EQ(sparse.language, std::nullopt);

    // An array is valid JSON, so this is no error: every field is simply missing, and the audio
    // choice is still offered.
    const Info bare = info_of("[1, 2]");
    EXPECT_EQ(bare.url, "");
    EXPECT_EQ(bare.title, "Untitled video");
    EXPECT_EQ(compact(bare.choices), R"([{"quality":"audio","label":"Audio only","ext":".m4a","size_bytes":null}])");

    // Only exactly eight ASCII digits make a date. These have a letter, seven digits, nine digits,
    // and eight full-width digits.
    for (const char* date : {"2024013a", "2024013", "202401310", "２０２４０１３１"})
        EXPECT_EQ(info_of(std::string(R"({"upload_date":")") + date + "\"}").upload_date, std::nullopt) << date;
}

TEST(VideoInfo, OutputThatIsNotOneJsonValueIsAJsonError) {
    // Nothing at all, a second value after the first, and text ahead of the value each fail the
    // whole parse; no part of the output is salvaged.
    for (const char* output : {"", "{\"title\":\"a\"} {}", "WARNING: something\n{}"}) {
        auto info = video_info_from_json(output);
        ASSERT_FALSE(info.ok()) << output;
        EXPECT_EQ(info.error().kind, core::CoreError::Kind::Json);
        // Only the start is compared, as the rest is the detail of the particular parse failure.
        EXPECT_TRUE(info.error().message().starts_with("could not read JSON: ")) << info.error().message();
    }
}

TEST(VideoInfo, CaptionsInKeyOrderWithoutLiveChatOrAutomaticOnes) {
    // A list that is empty, has no name or has a name that is no string falls back to the language
    // code, as "de", "en" and "fr" show.
    const Info info = info_of(R"({"subtitles":{"zh-Hans":[{"name":"Chinese"}],"live_chat":[{"name":"Chat"}],
        "en":[{"ext":"vtt"}],"de":[],"fr":[{"name":7}]},"automatic_captions":{"km":[{"name":"Khmer"}]}})");
    EXPECT_EQ(compact(info.captions),
              R"([{"code":"de","name":"de"},{"code":"en","name":"en"},{"code":"fr","name":"fr"},)"
              R"({"code":"zh-Hans","name":"Chinese"}])");
}

TEST(VideoInfo, APlaylistListsItsVideosWithTheThreeFixedChoices) {
    // An entry's url is used if it is a string, even an empty one; the number 7 is not, so that
    // entry takes webpage_url. An entry with neither, or one that is no object, is dropped. Entry
    // titles get the same tidying as a video's, so "12 views | Two" becomes "Two".
    const Info info = info_of(R"({"_type":"playlist","title":"Shows","duration":999,"formats":[{"height":2160}],
        "entries":[{"url":"https://site/1","title":"One","duration":10},
                   {"url":"","webpage_url":"https://site/2","title":"12 views | Two"},
                   {"url":7,"webpage_url":"https://site/3","duration":2.5},
                   {"title":"no address"},
                   "odd"]})");
    EXPECT_EQ(compact(info.entries),
              R"([{"url":"https://site/1","title":"One","duration_s":10.0},)"
              R"({"url":"","title":"Two","duration_s":null},)"
              R"({"url":"https://site/3","title":"Untitled video","duration_s":2.5}])");
    // The sum of the stated entry durations, 10 + 2.5; the entry without one is skipped and the
    // playlist's own 999 is not used.
    EXPECT_EQ(info.duration_s, 12.5);
    // The 2160 format above has no effect: a playlist's choices are fixed and carry no sizes.
    EXPECT_EQ(compact(info.choices),
              R"([{"quality":"1080","label":"Up to 1080p video","ext":".mp4","size_bytes":null},)"
              R"({"quality":"720","label":"Up to 720p video","ext":".mp4","size_bytes":null},)"
              R"({"quality":"audio","label":"Audio only","ext":".m4a","size_bytes":null}])");

    // With no duration stated by any entry the total is absent, not zero.
    const Info unknown_lengths = info_of(R"({"_type":"playlist","entries":[{"url":"https://site/1"}]})");
    EXPECT_EQ(unknown_lengths.duration_s, std::nullopt);
}

TEST(VideoInfo, APlaylistWhoseEntriesAllDropOutIsASingleVideo) {
    // The one entry has no address and is dropped, and a playlist left without entries is read as
    // a single video. Its own duration and formats then count, which they do not while entries
    // remain.
    const Info info = info_of(R"({"_type":"playlist","duration":30,"entries":[{"title":"x"}],
        "formats":[{"vcodec":"avc1","height":480,"filesize":100}]})");
    EXPECT_TRUE(info.entries.empty());
    EXPECT_EQ(info.duration_s, 30.0);
    EXPECT_EQ(compact(info.choices),
              R"([{"quality":"720","label":"480p video","ext":".mp4","size_bytes":100},)"
              R"({"quality":"audio","label":"Audio only","ext":".m4a","size_bytes":null}])");
    // Entries are read only from a playlist.
    EXPECT_TRUE(info_of(R"({"_type":"video","entries":[{"url":"https://site/1"}]})").entries.empty());
}

// The choices of a single video from its formats, by the tallest integer height.
TEST(SingleVideoChoices, FollowTheTallestPicture) {
    struct Case {
        std::string formats;
        std::string choices;  // quality:label:size, one per choice
    };
    // Each choice ends with a space, and "-" stands for an unknown size. The quality goes through
    // compact and so appears as a quoted JSON string in the expected text.
    auto summary = [](const std::vector<Choice>& choices) {
        std::string out;
        for (const Choice& c : choices) {
            out += compact(c.quality) + ":" + c.label + ":" +
                   (c.size_bytes ? std::to_string(*c.size_bytes) : std::string("-")) + " ";
        }
        return out;
    };
    // Its size of 10 makes it easy to see where the sound was added to a picture.
    const std::string audio = R"({"vcodec":"none","acodec":"mp4a","ext":"m4a","filesize":10})";
    // In the first case the 2160 format is over the 1080 cap, so the top choice is 900 + 10 = 910;
    // the 720 format does not say it lacks sound, so its 300 stands alone. A tallest height of 900
    // gives the "1080" choice a 900p label, and "720" has no size because nothing fits under it.
    // At 720 or below a single picture choice remains. With no integer height the label is plain
    // "Video", and the later of the two equals gives size 2.
    const std::vector<Case> cases = {
        {"[{\"height\":2160,\"acodec\":\"none\",\"filesize\":5000}," + audio + ",{\"height\":1080,\"acodec\":\"none\",\"filesize\":900},{\"height\":720,\"filesize\":300}]",
         R"("1080":1080p video:910 "720":720p video:300 "audio":Audio only:10 )"},
        {"[{\"height\":900,\"filesize\":90}," + audio + "]", R"("1080":900p video:90 "720":720p video:- "audio":Audio only:10 )"},
        {"[{\"height\":720,\"filesize_approx\":72.9}]", R"("720":720p video:72 "audio":Audio only:- )"},
        {"[{\"height\":480,\"filesize\":-5}]", R"("720":480p video:0 "audio":Audio only:- )"},
        // 720.0 and -1 are no integer heights; a format without one always stays a candidate.
        {"[{\"height\":720.0,\"filesize\":1},{\"height\":-1,\"filesize\":2}]", R"("1080":Video:2 "audio":Audio only:- )"},
        {"[" + audio + ",{\"vcodec\":\"none\",\"ext\":\"mhtml\"},{\"ext\":\"mhtml\",\"height\":1080}]", R"("audio":Audio only:10 )"},
        {"\"not formats\"", R"("audio":Audio only:- )"},
    };
    for (const auto& [formats, choices] : cases)
        EXPECT_EQ(summary(single_video_choices(parsed(formats))), choices) << formats;
}

TEST(SingleVideoChoices, TheBestSoundPrefersM4aThenItsRateAndTheLaterOfEquals) {
    // The audio choice comes last in the list, so its size tells which sound format was picked:
    // each filesize is unique within its list.
    auto sound_size = [](const std::string& formats) {
        auto choices = single_video_choices(parsed(formats));
        return choices.back().size_bytes;
    };
    // The container outranks the rate: m4a at 50 beats webm at 400.
    EXPECT_EQ(sound_size(R"([{"vcodec":"none","ext":"webm","abr":300,"filesize":1},
                             {"vcodec":"none","ext":"m4a","abr":50,"filesize":2},
                             {"vcodec":"none","ext":"webm","abr":400,"filesize":3}])"), 2u);
    // A missing abr is replaced by tbr, so the first two tie at 128 and the later wins. The third
    // has no rate and loses despite coming last.
    EXPECT_EQ(sound_size(R"([{"vcodec":"none","ext":"m4a","tbr":128,"filesize":1},
                             {"vcodec":"none","ext":"m4a","abr":128,"filesize":2},
                             {"vcodec":"none","ext":"m4a","filesize":3}])"), 2u);
    // A sound format is one with no picture and some sound; an absent acodec counts as sound.
    EXPECT_EQ(sound_size(R"([{"vcodec":"none","acodec":"none","ext":"m4a","filesize":1},
                             {"vcodec":"none","ext":"mp3","filesize":4}])"), 4u);
}

TEST(PickBestFormat, SizesThePictureWithItsSound) {
    // Under a cap of 720 the height decides before the rate, so the 480 format loses in spite of
    // its tbr of 5000. The two 720 formats tie, and the second gives 710 + 30 = 740.
    const JsonValue formats = parsed(R"([
        {"height":720,"tbr":900,"acodec":"none","filesize":700},
        {"height":720,"tbr":900,"acodec":"none","filesize":710},
        {"height":480,"tbr":5000,"filesize":400},
        {"height":1440,"filesize":9000},
        {"tbr":1,"filesize":5}])");
    std::vector<const JsonValue*> videos;
    // Taken by reference because the pointers must refer to the elements inside formats, which has
    // to outlive them.
    for (const JsonValue& f : formats.as_array()) videos.push_back(&f);
    const JsonValue sized = parsed(R"({"vcodec":"none","filesize":30})");
    const JsonValue unsized = parsed(R"({"vcodec":"none"})");

    // The later of two equal formats wins; the sound's size is added to a picture-only format.
    EXPECT_EQ(ytdlp_pick_best_format(videos, &sized, 720), 740u);
    // A picture without sound needs the sound's size too; if that is unknown, or there is no sound
    // format, the total is unknown and not just the picture's 710.
    EXPECT_EQ(ytdlp_pick_best_format(videos, &unsized, 720), std::nullopt);
    EXPECT_EQ(ytdlp_pick_best_format(videos, nullptr, 720), std::nullopt);
    // Without a cap the 1440 format wins. It does not state that it lacks sound, so the 30 is not
    // added.
    EXPECT_EQ(ytdlp_pick_best_format(videos, &sized, std::nullopt), 9000u);
    // Every stated height is over 400, which leaves only the format without a height.
    EXPECT_EQ(ytdlp_pick_best_format(videos, &sized, 400), 5u);
    EXPECT_EQ(ytdlp_pick_best_format({}, &sized, 720), std::nullopt);
}

TEST(FormatSize, TruncatesAndSaturates) {
    struct Case {
        std::string format;
        std::optional<std::uint64_t> size;
    };
    // A numeric filesize wins over the approximate one, which is used when filesize is null. A
    // number in quotes is not read. Fractions are cut off, negatives become 0, and values too
    // large for 64 bits stop at the maximum.
    const std::vector<Case> cases = {
        {R"({"filesize":12.9,"filesize_approx":99})", 12},
        {R"({"filesize":null,"filesize_approx":99})", 99},
        {R"({"filesize":"12"})", std::nullopt},
        {R"({"filesize":-3})", 0},
        {R"({"filesize":1e30})", UINT64_MAX},
        {R"({"filesize":18446744073709551615})", UINT64_MAX},
    };
    for (const auto& [format, size] : cases) EXPECT_EQ(format_size_bytes(parsed(format)), size) << format;
}

TEST(CleanVideoTitle, DropsCountsBeforeAndTheSiteAfter) {
    // The part before the first " | " goes only if every piece between the middle dots is a number
    // followed by a small-letter count word; one piece that does not fit keeps the whole title.
    // The site name is removed from the end as often as it repeats. In "5 views | Facebook" the
    // count goes first, and the remaining "Facebook" has no separator before it, so it stays as
    // the title.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.2K views \u00b7 36 reactions | The Rain Song | Facebook", "The Rain Song"},
        {"3 comments | Rain | Facebook | Facebook", "Rain"},
        {"Trailer | Rain", "Trailer | Rain"},
        {"1.2K Views | Rain", "1.2K Views | Rain"},  // a count word with a capital is no count
        {"12 plays \u00b7  \u00b7 3 likes | Rain", "12 plays \u00b7  \u00b7 3 likes | Rain"},  // an empty piece is no count
        {"x12 views | Rain", "x12 views | Rain"},
        {"1,024 likes \u00b7 2M shares | Rain", "Rain"},
        {"Rain | Facebook", "Rain"},
        {"  Rain  ", "Rain"},
        {"5 views | Facebook", "Facebook"},
        {" | Facebook", "| Facebook"},  // trimmed first, so no " | Facebook" is left to remove
        {" \u00a0 ", ""},
    };
    for (const auto& [title, cleaned] : cases) EXPECT_EQ(clean_video_title(title), cleaned) << title;
}

}  // namespace
