// Content types by extension.

#include "shell/mime.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Mime, GuessesFromTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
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

}  // namespace
