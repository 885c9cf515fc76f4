// Content types by extension.

#include "shell/mime.hpp"

#include <gtest/gtest.h>

namespace {

// Case is ignored, and a name with an unknown extension or none gets the general type
// "application/octet-stream" rather than an error.
TEST(Mime, GuessesFromTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Only the last extension counts: "x.km.srt" goes by "srt", and "archive.tar.xz" by "xz",
    // which is not known. A dot that opens the name (".bashrc") or sits in a folder's name
    // ("/dir.d/file") starts no extension.
    const Case cases[] = {{"film.mp4", "video/mp4"},
                          {"FILM.MP4", "video/mp4"},
                          {"/a/b/voice.wav", "audio/wav"},
                          {"cover.JPG", "image/jpeg"},
                          {"index.html", "text/html; charset=utf-8"},
                          {"a.b.woff2", "font/woff2"},
                          {"x.km.srt", "text/plain; charset=utf-8"},
                          {".bashrc", "application/octet-stream"},
                          {"noext", "application/octet-stream"},
                          {"archive.tar.xz", "application/octet-stream"},
                          {"/dir.d/file", "application/octet-stream"}};
    for (auto& c : cases) EXPECT_EQ(shell::mime_type_for(c.name), c.type) << c.name;
}

TEST(Mime, TellsTheTypesThatCanRunScript) {
    struct Case {
        const char* type;
        bool script;
    };
    // Case and whatever follows the semicolon are ignored, even with a space before it. XML types
    // count as well, whether named outright or by a "+xml" ending, but the bare word "xml" is no
    // content type. "text/javascript" answers false, so true does not mean a script file.
    const Case cases[] = {{"text/html; charset=utf-8", true},
                          {"TEXT/HTML", true},
                          {"image/svg+xml", true},
                          {"application/xhtml+xml", true},
                          {"text/xml", true},
                          {"application/xml ; charset=utf-8", true},
                          {"image/png", false},
                          {"video/mp4", false},
                          {"text/plain; charset=utf-8", false},
                          {"application/json", false},
                          {"text/javascript; charset=utf-8", false},
                          {"application/octet-stream", false},
                          {"xml", false}};
    for (auto& c : cases) EXPECT_EQ(shell::can_run_script(c.type), c.script) << c.type;
}

}  // namespace
