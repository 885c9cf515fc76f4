// What the download probe keeps of yt-dlp's description, and the caption files of a download.

#include "core/download/lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::download;
using core::json::JsonValue;
using core::records::Caption;
using core::records::Entry;

using testing_support::parsed;

// Both tests are exact and case-sensitive: "None", "none " and "MHTML" stay, while a lowercase
// mhtml is dropped even with a real vcodec. An element with neither key is kept, and so is one
// that is no object.
TEST(VideoFormats, DropsSoundOnlyAndStoryboards) {
    const JsonValue formats = parsed(R"([
        {"format_id":"a","vcodec":"none","ext":"mp4"},
        {"format_id":"b","vcodec":"None","ext":"webm"},
        {"format_id":"c","ext":"mhtml"},
        {"format_id":"d","vcodec":"avc1","ext":"mhtml"},
        {"format_id":"e"},
        {"format_id":"f","vcodec":null,"ext":"MHTML"},
        {"format_id":"g","vcodec":"none "},
        "odd"
    ])");
    std::vector<std::string> kept;
    for (const JsonValue* format : video_formats(formats)) {
        // The string "odd" has no members, so the lookup gives null and the entry is recorded as
        // "?".
        const JsonValue* id = format->find("format_id");
        kept.push_back(id ? id->as_string() : "?");
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"b", "e", "f", "g", "?"}));
    EXPECT_EQ(video_formats(formats)[0], &formats.as_array()[1]);  // references into the reply
    EXPECT_TRUE(video_formats(parsed("{}")).empty());
}

TEST(CaptionLanguages, KeysInByteOrderWithoutLiveChat) {
    // The raw string needs the j delimiter because "(Simplified)" followed by a quote would end a
    // plain one. A caption takes the name of the first track in its list. Without a usable string
    // there (an empty list, the number 5, an object in place of a list) the code doubles as the
    // name.
    const JsonValue subtitles = parsed(R"j({"zh-Hans":[{"name":"Chinese (Simplified)","ext":"vtt"}],
                                          "live_chat":[{"name":"Chat"}],"en":[{"name":"English"},{"name":"x"}],
                                          "fr":[],"de":[{"name":5}],"km":{"name":"Khmer"},"Live_chat":[]})j");
    // Byte order puts capitals before small letters, so "Live_chat" leads; only the exact key
    // "live_chat" is left out.
    EXPECT_EQ(caption_languages(subtitles),
              (std::vector<Caption>{{"Live_chat", "Live_chat"}, {"de", "de"}, {"en", "English"}, {"fr", "fr"},
                                    {"km", "km"}, {"zh-Hans", "Chinese (Simplified)"}}));
    EXPECT_TRUE(caption_languages(parsed("[]")).empty());
    EXPECT_TRUE(caption_languages(parsed("null")).empty());
}

TEST(KnownDurations, ThoseStatedInEntryOrder) {
    // A stated 0.0 is a known duration and is kept; only the absent one is skipped.
    const std::vector<Entry> entries = {{"u1", "a", 12.5}, {"u2", "b", std::nullopt}, {"u3", "c", 0.0}};
    EXPECT_EQ(known_durations(entries), (std::vector<double>{12.5, 0.0}));
    EXPECT_TRUE(known_durations({}).empty());
}

TEST(CollectCaptionNames, StemThenLanguageThenSrt) {
    testing_support::TempDir dir;
    // Refused here are names with no language, an empty one, one that is not valid UTF-8, a
    // capital SRT, a further extension, or a stem that merely begins with "Film".
    for (const char* name : {"Film.en.srt", "Film.zh-Hans.srt", "Film.srt", "Film..srt", "Film.en.SRT", "Other.en.srt",
                             "Film.mp4", "Filmx.en.srt", "Film.a.srt.txt", "Film.\xFF.srt"})
        std::ofstream(dir.path() / name) << "x";
    fs::create_directory(dir.path() / "Film.km.srt");  // the name alone is looked at
    fs::directory_iterator listing(dir.path());
    std::vector<std::string> names = collect_caption_names(listing, "Film");
    // A directory is listed in no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Film.en.srt", "Film.km.srt", "Film.zh-Hans.srt"}));
}

}  // namespace
