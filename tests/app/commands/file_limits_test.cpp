// The screens that read a film folder's files into memory, through their commands: a file just
// under its reader's limit (a real one, padded) is read as usual; a sparse one just past the limit,
// or of 2 GB, is refused unread with the sentence that names it, or passed over by the search,
// while the program's memory stays far below the file's size. A cue too long to be one refuses
// the editors' files and is cut short in a search hit.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/headless_host.hpp"
#include "core/library/film.hpp"
#include "core/records/srt.hpp"
#include "core/voice/paths.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

using testing_support::error_of;
using testing_support::quoted;
using testing_support::text_of;
using testing_support::write_file;
namespace fs = std::filesystem;

// Two films of one library, the first one listed first (it is the newer): the one whose files the
// rows blow up, and one whose cue file the search must still reach.
struct LimitsLibrary {
    LimitsLibrary() {
        env.set("HOME", (tmp.path() / "home").string()).unset("USERPROFILE").unset("MORV_BIN_DIR");
        env.unset("MORV_VOICE_FIXTURE").unset("MORV_TRANSLATE_FIXTURE");
        core::records::Film film = testing_support::make_translate_film(harbour);
        film.manifest.title = "Harbour";
        film.manifest.created_at = 2;
        EXPECT_TRUE(core::library::save_film(film).ok());
        core::records::Film other = testing_support::make_translate_film(hills);
        other.manifest.title = "Hills";
        EXPECT_TRUE(core::library::save_film(other).ok());
        write_file(harbour / "film.en.srt", std::string(source_cue));
        write_file(harbour / "film.km.srt", "1\n00:00:01,000 --> 00:00:02,000\nភ្លៀងលើកំពង់ផែ\n\n");
        write_file(hills / "film.en.srt", "1\n00:00:05,000 --> 00:00:06,000\nRain in the hills.\n\n");
        EXPECT_EQ(call("set_settings", R"({"settings":{"library_dir":)" + quoted(library) + "}}"), "null");
    }

    // The answer's text, or its error's.
    std::string call(std::string_view name, const std::string& args) {
        const app::Outcome outcome = app::call_command(app, name, args);
        return outcome.ok() ? std::get<std::string>(*outcome) : outcome.error();
    }

    static constexpr std::string_view source_cue =
        "1\n00:00:01,000 --> 00:00:02,000\nRain over the harbour.\n\n";

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    app::HeadlessHost host{tmp.path() / "data"};
    app::App app{host};
    fs::path library = tmp.path() / "library";
    fs::path harbour = library / "harbour";
    fs::path hills = library / "hills";
};

// One file a screen reads, its reader's limit, a real file of its kind, and the command that
// reads it with a piece of its answer to that file.
struct LimitedFile {
    std::string name;
    std::uint64_t limit;
    std::string kind;  // what the sentence says the file is
    std::function<fs::path(const LimitsLibrary&)> file;
    std::string content;
    char padding;  // what the real file is padded with up to its size: it reads the same
    std::string command;
    std::function<std::string(const LimitsLibrary&)> args;
    std::string answer_holds;
    // The search passes over a file it cannot read and answers for the rest of the library.
    std::string past_answer_holds;
};

void PrintTo(const LimitedFile& row, std::ostream* out) { *out << row.name; }

std::string dir_of(const LimitsLibrary& l) { return "{\"dir\":" + quoted(l.harbour) + "}"; }
std::string source_path_of(const LimitsLibrary& l) {
    return "{\"path\":" + quoted(l.harbour / "film.en.srt") + "}";
}
std::string rain_query(const LimitsLibrary&) { return R"({"query":"rain"})"; }
fs::path source_file(const LimitsLibrary& l) { return l.harbour / "film.en.srt"; }

constexpr std::uint64_t cue_limit = 20'000'000;
constexpr std::uint64_t record_limit = 10'000'000;

const std::vector<LimitedFile>& limited_files() {
    static const std::vector<LimitedFile> rows = {
        {"TranslateOpenSource", cue_limit, "a subtitle file", source_file,
         std::string(LimitsLibrary::source_cue), '\n', "translate_open", dir_of, R"("source_cues":1)"},
        {"TranslateOpenKhmer", cue_limit, "a subtitle file",
         [](const LimitsLibrary& l) { return l.harbour / "film.km.srt"; },
         "1\n00:00:01,000 --> 00:00:02,000\nភ្លៀងលើកំពង់ផែ\n\n", '\n', "translate_open", dir_of,
         R"("text":"ភ្លៀងលើកំពង់ផែ")"},
        {"TranslateOpenRecord", record_limit, "a record",
         [](const LimitsLibrary& l) { return l.harbour / ".work" / "translate" / "film.km.srt.json"; },
         R"({"failed":{"1":"The reply was cut short."}})", ' ', "translate_open", dir_of,
         R"("failed":"The reply was cut short.")"},
        {"TranslateOpenGlossary", 5'000'000, "a glossary",
         [](const LimitsLibrary& l) { return l.harbour / "glossary.json"; }, R"({"harbour":"កំពង់ផែ"})", ' ',
         "translate_open", dir_of, R"("glossary":{"harbour":"កំពង់ផែ"})"},
        {"TranslateOpenFilm", record_limit, "a record",
         [](const LimitsLibrary& l) { return l.harbour / "film.json"; },
         R"({"version":1,"title":"Harbour","stem":"film","created_at":2})", ' ', "translate_open", dir_of,
         R"("source_cues":1)"},
        {"TranscriptOpen", cue_limit, "a subtitle file", source_file, std::string(LimitsLibrary::source_cue),
         '\n', "open_transcript", source_path_of, R"("text":"Rain over the harbour.")"},
        {"TranscriptOpenSpeakers", record_limit, "a record",
         [](const LimitsLibrary& l) { return l.harbour / "film.en.speakers.json"; },
         R"({"S1":{"name":"Dara"}})", ' ', "open_transcript", source_path_of,
         R"("speakers":{"S1":{"name":"Dara"}})"},
        {"TranscriptOpenReview", record_limit, "a record",
         [](const LimitsLibrary& l) { return l.harbour / ".work" / "review" / "film.en.srt.json"; },
         R"({"rules":["very_short"],"cues":[{"n":1,"flags":["very_short"],"checked":true}]})", ' ',
         "open_transcript", source_path_of, R"("flags":["very_short"],"confidence":null,"checked":true)"},
        {"Search", cue_limit, "a subtitle file", source_file, std::string(LimitsLibrary::source_cue), '\n',
         "search_library", rain_query, R"("text":"Rain over the harbour.")",
         R"("text":"Rain in the hills.")"},
        {"VoiceDraft", 5'000'000, "a voice draft",
         [](const LimitsLibrary& l) {
             return core::voice::voice_work_file(core::voice::with_wav_extension(l.harbour / "film.km.srt"),
                                                 "draft");
         },
         R"({"max_speed":1.5})", ' ', "voice_open", dir_of, R"("max_speed":1.5)"},
    };
    return rows;
}

// The sentence of a file that size refused by its row's reader.
std::string refused_sentence(const fs::path& file, const LimitedFile& row, std::uint64_t megabytes) {
    return file.string() + " is " + std::to_string(megabytes) + " MB, larger than " + row.kind +
           " can be, so it was not read.";
}

// A file of that size that takes no room on the disk: none of it is written.
void make_sparse(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream{path};
    fs::resize_file(path, size);
}

// What the program may grow by while it answers for a file of 2 GB: the other files it reads and
// the answer, and room besides (the sanitizers' quarantine keeps what was freed).
constexpr std::uint64_t memory_bound = 300'000'000;

class FileLimit : public ::testing::TestWithParam<LimitedFile> {
protected:
    LimitsLibrary l;
};

TEST_P(FileLimit, IsReadUnderItsLimitAndRefusedUnreadPastIt) {
    const LimitedFile& row = GetParam();
    const fs::path file = row.file(l);
    const std::string args = row.args(l);

    // A real file of its kind, padded to one byte under the limit.
    fs::create_directories(file.parent_path());
    std::string padded = row.content;
    padded.resize(row.limit - 1, row.padding);
    write_file(file, padded);
    padded = std::string();
    {
        testing_support::PeakMemory memory;
        const std::string answer = l.call(row.command, args);
        EXPECT_NE(answer.find(row.answer_holds), std::string::npos) << answer.substr(0, 2000);
        EXPECT_LT(memory.growth(), memory_bound)
            << "bytes above the start while a file under the limit was read";
    }

    for (const std::uint64_t size : {row.limit + 1, std::uint64_t{2'147'483'648}}) {
        make_sparse(file, size);
        testing_support::PeakMemory memory;
        const std::string answer = l.call(row.command, args);
        const std::uint64_t megabytes = size / 1'000'000 + 1;
        if (row.past_answer_holds.empty()) {
            EXPECT_EQ(answer, refused_sentence(file, row, megabytes)) << size;
        } else {
            EXPECT_NE(answer.find(row.past_answer_holds), std::string::npos) << answer;
            EXPECT_EQ(answer.find(row.answer_holds), std::string::npos) << answer;
        }
        EXPECT_LT(memory.growth(), memory_bound)
            << "bytes above the start while a file of " << size << " was refused";
        // Nothing was written over it.
        EXPECT_EQ(fs::file_size(file), size);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, FileLimit, ::testing::ValuesIn(limited_files()),
                         [](const ::testing::TestParamInfo<LimitedFile>& row) { return row.param.name; });

TEST(CueTextLimit, ACueTooLongToBeOneRefusesTheEditorsFileAndIsCutInASearchHit) {
    LimitsLibrary l;
    const fs::path file = l.harbour / "film.en.srt";
    const std::string dir = "{\"dir\":" + quoted(l.harbour) + "}";
    const std::string path = "{\"path\":" + quoted(file) + "}";
    // A Khmer character is three bytes: the cut falls inside one and moves back to its start.
    const std::string long_line = "Rain " + std::string(19'993, 'a') + "ក" + std::string(1'671, 'y');
    ASSERT_EQ(long_line.size(), 21'672u);
    struct Case {
        std::string text;
        std::string translate_open;  // what the screens say: a piece of the answer, or the sentence
        std::string open_transcript;
        std::string hit;  // the search hit's text
    };
    const std::string refused =
        "Cue 1 of " + file.string() + " is 22 KB long, longer than a cue can be, so the file was not read.";
    const std::string at_limit = "Rain " + std::string(19'995, 'b');
    for (const Case& c : {
             Case{at_limit, R"("source_cues":1)", at_limit, at_limit},
             Case{long_line, refused, refused,
                  long_line.substr(0, 19'998) + "… (This cue is 22 KB long; only its start is shown.)"},
         }) {
        write_file(file, "1\n00:00:01,000 --> 00:00:02,000\n" + c.text + "\n\n");
        const std::string view = l.call("translate_open", dir);
        if (c.translate_open.starts_with("Cue "))
            EXPECT_EQ(view, c.translate_open);
        else
            EXPECT_NE(view.find(c.translate_open), std::string::npos) << view.substr(0, 200);
        const std::string transcript = l.call("open_transcript", path);
        if (c.open_transcript.starts_with("Cue "))
            EXPECT_EQ(transcript, c.open_transcript);
        else
            EXPECT_NE(transcript.find("\"text\":\"" + c.open_transcript + "\""), std::string::npos);
        const std::string hits = l.call("search_library", R"({"query":"rain"})");
        EXPECT_NE(hits.find("\"text\":\"" + c.hit + "\""), std::string::npos) << hits.substr(0, 300);
        EXPECT_NE(hits.find(R"("text":"Rain in the hills.")"), std::string::npos);
    }
}

}  // namespace
