// The job file and the progress payload: one record, two layouts.

#include "core/records/job.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace core::records;
using core::json::from_json_bytes;
using core::json::json_value_from_str;
using core::json::JsonValue;
using core::json::to_compact_json;
using core::json::to_pretty_json;

// A job in mid-run with each field set except error, which therefore is written as null. The
// settings are given with model before lang, but the expected texts below have lang first, because
// object keys in settings come out sorted.
Job sample_job() {
    Job job;
    job.id = "transcribe-ab12";
    job.tool = JobTool::transcribe;
    job.dir = "/films/rain";
    job.inputs = {"/films/rain/rain.mp4"};
    job.output = "/films/rain/rain.en.srt";
    job.settings = *json_value_from_str(R"({"model":"x","lang":"en"})");
    job.state = JobStatus::running;
    job.parts_done = 2;
    job.parts_total = 5;
    job.note = "Chunk 3 of 5";
    job.part_fraction = 0.25f;
    job.problems = 1;
    job.log = {{100, "Started"}};
    job.created_at = 100;
    job.updated_at = 160;
    return job;
}

// The sixteen keys with every required value, as a file holds them, minus the optional ones.
const char* minimal_job =
    R"({"id":"j","tool":"voice","dir":"/f","inputs":[],"settings":null,"state":"queued","parts_done":0,)"
    R"("parts_total":0,"note":"","part_fraction":0,"problems":0,"log":[],"created_at":1,"updated_at":2})";

// Gives the bare message without the line and column, so the tables below need no positions. If
// the text is read after all, the returned `<read>` matches no expected message and the caller's
// comparison fails too.
std::string job_error(std::string_view text) {
    auto read = from_json_bytes<Job>(text);
    EXPECT_FALSE(read.ok()) << text;
    return read.ok() ? "<read>" : read.error().message;
}

// Drops spaces and newlines between JSON tokens and copies strings untouched. It expects complete
// JSON, as it follows quotes to know whether it is inside a string.
std::string without_blanks_outside_strings(const std::string& text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied unseen, so the escaped quotes in `"It
            // failed: \"quoted\""` do not end the string early. Without this step the blanks after
            // them would be judged with in_string the wrong way round.
            if (c == '\\')
                out += text[++i];
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

TEST(JobRecord, WritesSixteenKeysInOrderInBothLayouts) {
    const Job job = sample_job();
    // The key order is part of what is checked, as the whole text is compared. Unset optionals
    // keep their place as null instead of being dropped.
    EXPECT_EQ(*to_pretty_json(job), R"({
  "id": "transcribe-ab12",
  "tool": "transcribe",
  "dir": "/films/rain",
  "inputs": [
    "/films/rain/rain.mp4"
  ],
  "output": "/films/rain/rain.en.srt",
  "settings": {
    "lang": "en",
    "model": "x"
  },
  "state": "running",
  "parts_done": 2,
  "parts_total": 5,
  "note": "Chunk 3 of 5",
  "part_fraction": 0.25,
  "problems": 1,
  "error": null,
  "log": [
    {
      "at": 100,
      "text": "Started"
    }
  ],
  "created_at": 100,
  "updated_at": 160
})");
    EXPECT_EQ(
        *to_compact_json(job),
        R"({"id":"transcribe-ab12","tool":"transcribe","dir":"/films/rain","inputs":["/films/rain/rain.mp4"],)"
        R"("output":"/films/rain/rain.en.srt","settings":{"lang":"en","model":"x"},"state":"running",)"
        R"("parts_done":2,"parts_total":5,"note":"Chunk 3 of 5","part_fraction":0.25,"problems":1,)"
        R"("error":null,"log":[{"at":100,"text":"Started"}],"created_at":100,"updated_at":160})");
}

TEST(JobRecord, CompactIsPrettyWithoutBlanks) {
    Job job = sample_job();
    // The two spaces must survive the stripping, and the line break is written as an escape, so no
    // raw newline is found inside a string.
    job.note = "two  spaces\nand a line";
    job.error = "It failed: \"quoted\"";
    job.inputs.clear();
    job.log.clear();
    const std::string pretty = *to_pretty_json(job);
    // Empty lists stay on one line even in the indented layout.
    EXPECT_NE(pretty.find("\"inputs\": [],"), std::string::npos);
    EXPECT_NE(pretty.find("\"log\": [],"), std::string::npos);
    EXPECT_EQ(without_blanks_outside_strings(pretty), *to_compact_json(job));
    EXPECT_NE(to_compact_json(job)->find(R"("inputs":[],)"), std::string::npos);
}

// Besides the text, the job goes through a JsonValue and back, so both routes must agree on every
// field, including the unset error that is carried as null.
TEST(JobRecord, RoundTripsThroughTextAndValue) {
    const Job job = sample_job();
    auto from_pretty = from_json_bytes<Job>(*to_pretty_json(job));
    ASSERT_TRUE(from_pretty.ok()) << from_pretty.error().text();
    EXPECT_EQ(*from_pretty, job);
    auto value = core::json::to_json_value(job);
    ASSERT_TRUE(value.ok());
    auto from_value = core::json::from_json_value<Job>(*value);
    ASSERT_TRUE(from_value.ok()) << from_value.error().text();
    EXPECT_EQ(*from_value, job);
}

TEST(JobRecord, OutputAndErrorMayBeLeftOutAndAreWrittenNull) {
    auto job = from_json_bytes<Job>(minimal_job);
    ASSERT_TRUE(job.ok()) << job.error().text();
    EXPECT_FALSE(job->output);
    EXPECT_FALSE(job->error);
    // Settings may be null but not absent: null is kept as a JSON value, whereas leaving the key
    // out is an error, as ReadingMessages shows.
    EXPECT_TRUE(job->settings.is_null());
    const std::string back = *to_compact_json(*job);
    EXPECT_NE(back.find(R"("inputs":[],"output":null,"settings":null,)"), std::string::npos) << back;
    EXPECT_NE(back.find(R"("problems":0,"error":null,"log":[],)"), std::string::npos) << back;
}

TEST(JobRecord, SettingsKeepAnyValueWithSortedKeys) {
    struct Case {
        const char* settings;
        const char* written;
    };
    // Sorting reaches objects nested in arrays, while the arrays keep their order. Of two equal
    // keys the last wins. Whole and floating numbers stay apart, so 7 does not become 7.0 or the
    // reverse.
    const std::vector<Case> cases = {
        {R"({"z":1,"a":{"y":[3,{"q":1,"b":2}],"c":-1.5},"m":"t"})",
         R"({"a":{"c":-1.5,"y":[3,{"b":2,"q":1}]},"m":"t","z":1})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
        {"null", "null"},
        {"7", "7"},
        {"-7", "-7"},
        {"7.0", "7.0"},
        {R"([2,1,"x"])", R"([2,1,"x"])"},
    };
    for (const auto& c : cases) {
        std::string text = minimal_job;
        // The 15 is the length of `"settings":null`, so the comma after it is left in place for
        // the next key.
        text.replace(text.find(R"("settings":null)"), 15, std::string(R"("settings":)") + c.settings);
        auto job = from_json_bytes<Job>(text);
        ASSERT_TRUE(job.ok()) << c.settings << ": " << job.error().text();
        const std::string back = *to_compact_json(*job);
        // Searching up to `,"state"` pins the end of the value as well: a written 7.0 would not
        // pass for an expected 7.
        EXPECT_NE(back.find(std::string(R"("settings":)") + c.written + R"(,"state")"), std::string::npos)
            << c.settings << " -> " << back;
    }
}

TEST(JobRecord, StatusAndToolNames) {
    std::string text = minimal_job;
    // A name may also come as an object with that name as its one key and null as its value. It is
    // written back as a plain string, so the two forms do not both survive a save.
    text.replace(text.find(R"("state":"queued")"), 16, R"("state":{"paused":null})");
    auto job = from_json_bytes<Job>(text);
    ASSERT_TRUE(job.ok()) << job.error().text();
    EXPECT_EQ(job->state, JobStatus::paused);
    EXPECT_NE(to_compact_json(*job)->find(R"("state":"paused")"), std::string::npos);

    // These names are stored in job files, so renaming one makes existing files unreadable. Each
    // is checked in both directions, reading through the object form.
    const std::vector<std::pair<JobTool, const char*>> tools = {
        {JobTool::imported, "imported"},     {JobTool::download, "download"},
        {JobTool::transcribe, "transcribe"}, {JobTool::translate, "translate"},
        {JobTool::voice, "voice"},           {JobTool::combine, "combine"},
        {JobTool::split, "split"},           {JobTool::publish, "publish"},
    };
    for (const auto& [tool, name] : tools) {
        EXPECT_EQ(*to_compact_json(tool), std::string("\"") + name + "\"");
        EXPECT_EQ(*from_json_bytes<JobTool>(std::string("{\"") + name + "\":null}"), tool);
    }
    const std::vector<std::pair<JobStatus, const char*>> states = {
        {JobStatus::queued, "queued"}, {JobStatus::running, "running"}, {JobStatus::paused, "paused"},
        {JobStatus::done, "done"},     {JobStatus::failed, "failed"},
    };
    for (const auto& [state, name] : states)
        EXPECT_EQ(*to_compact_json(state), std::string("\"") + name + "\"");
}

TEST(JobRecord, ReadingMessages) {
    // Swaps the first match of a fragment in the minimal job. A fragment that is not there makes
    // replace throw std::out_of_range, so a case cannot quietly test the unchanged text.
    auto with = [](const std::string& from, const std::string& to) {
        std::string text = minimal_job;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // Numbers fail in two ways: a whole number outside the range is an invalid value, as with
    // 4294967296, one past the u32 limit, while a number written with a point or exponent is an
    // invalid type, even 1e2, which equals 100. A misspelt key is skipped as unknown, and the real
    // one is then reported missing. A repeated key is refused even when its first value was null,
    // so null counts as having been read.
    const std::vector<Case> cases = {
        {with(R"("state":"queued")", R"("state":"Paused")"),
         "unknown variant `Paused`, expected one of `queued`, `running`, `paused`, `done`, `failed`"},
        {with(R"("tool":"voice")", R"("tool":"dub")"),
         "unknown variant `dub`, expected one of `imported`, `download`, `transcribe`, `translate`, `voice`, "
         "`combine`, `split`, `publish`"},
        {with(R"("parts_done":0)", R"("parts_done":-1)"), "invalid value: integer `-1`, expected u32"},
        {with(R"("parts_done":0)", R"("parts_done":1.5)"),
         "invalid type: floating point `1.5`, expected u32"},
        {with(R"("parts_done":0)", R"("parts_done":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {with(R"("parts_done":0)", R"("parts_done":1e2)"),
         "invalid type: floating point `100.0`, expected u32"},
        {with(R"("parts_done":0)", R"("Parts_done":0)"), "missing field `parts_done`"},
        {with(R"("settings":null,)", ""), "missing field `settings`"},
        {with(R"("part_fraction":0)", R"("part_fraction":null)"), "invalid type: null, expected f32"},
        {with(R"("created_at":1)", R"("created_at":-1)"), "invalid value: integer `-1`, expected u64"},
        {with(R"("log":[])", R"("log":{})"), "invalid type: map, expected a sequence"},
        {with(R"("log":[])", R"("log":[[5]])"), "invalid length 1, expected struct LogLine with 2 elements"},
        {with(R"("log":[])", R"("log":[{"text":"a"}])"), "missing field `at`"},
        {with(R"("log":[])", R"("log":[{"at":1,"at":2,"text":"a"}])"), "duplicate field `at`"},
        {with(R"("inputs":[])", R"("inputs":[5])"), "invalid type: integer `5`, expected path string"},
        {with(R"("dir":"/f")", R"("dir":"/f","output":null,"output":null)"), "duplicate field `output`"},
        {with(R"("dir":"/f")", R"("dir":"/f","error":"a","error":null)"), "duplicate field `error`"},
        {"{}", "missing field `id`"},
        {R"("job")", "invalid type: string \"job\", expected struct Job"},
        {std::string(minimal_job) + " x", "trailing characters"},
    };
    for (const auto& c : cases) EXPECT_EQ(job_error(c.text), c.message) << c.text;
}

TEST(JobRecord, UnknownKeysAreSkippedAndGoneOnTheNextWrite) {
    std::string text = minimal_job;
    // Position 1 is just behind the opening brace, and the inserted text ends with a comma to join
    // the first real key. The nested value has to be skipped as a whole for the keys after it to
    // be read.
    text.insert(1, R"("newer":{"deep":[1,{"x":null}]},"Parts_done":9,)");
    auto job = from_json_bytes<Job>(text);
    ASSERT_TRUE(job.ok()) << job.error().text();
    // The 9 under the differently spelt key must not reach this field, which keeps the 0 from its
    // own key.
    EXPECT_EQ(job->parts_done, 0u);
    const std::string back = *to_compact_json(*job);
    EXPECT_EQ(back.find("newer"), std::string::npos);
    EXPECT_EQ(back.find("Parts_done"), std::string::npos);
}

TEST(JobRecord, CountsTakeTheWholeUnsignedRange) {
    std::string text = minimal_job;
    // 4294967295 is the largest u32. A reader going through a signed 32-bit number would fail
    // here.
    text.replace(text.find(R"("parts_done":0)"), 14, R"("parts_done":4294967295)");
    auto job = from_json_bytes<Job>(text);
    ASSERT_TRUE(job.ok()) << job.error().text();
    EXPECT_EQ(job->parts_done, 4294967295u);
}

TEST(JobRecord, ArrayFormHasExactlySixteenValues) {
    // The values follow the order in which the keys are written, so moving a field changes the
    // meaning of this form. The log line is an array too, and the fraction is given as the whole
    // number 1, which a float field accepts.
    const std::string array =
        R"(["j","voice","/f",["/f/a.wav"],null,{"b":1},"done",1,1,"",1,0,"boom",[[5,"x"]],1,2])";
    auto from_array = from_json_bytes<Job>(array);
    ASSERT_TRUE(from_array.ok()) << from_array.error().text();
    auto from_object = from_json_bytes<Job>(
        R"({"id":"j","tool":"voice","dir":"/f","inputs":["/f/a.wav"],"output":null,"settings":{"b":1},)"
        R"("state":"done","parts_done":1,"parts_total":1,"note":"","part_fraction":1,"problems":0,)"
        R"("error":"boom","log":[{"at":5,"text":"x"}],"created_at":1,"updated_at":2})");
    ASSERT_TRUE(from_object.ok()) << from_object.error().text();
    EXPECT_EQ(*from_array, *from_object);

    // Fifteen values: the optional error cannot be left off in this form either.
    const std::string fifteen = R"(["j","voice","/f",[],null,null,"done",1,1,"",1,0,null,[],1])";
    EXPECT_EQ(job_error(fifteen), "invalid length 15, expected struct Job with 16 elements");
    // The next value would be output, which an object may leave out. Here it is not filled in, and
    // the count stops at 4.
    EXPECT_EQ(job_error(R"(["j","voice","/f",[]])"),
              "invalid length 4, expected struct Job with 16 elements");
    // A seventeenth value is not reported as a wrong length: after sixteen the record is complete,
    // and what follows counts as trailing.
    EXPECT_EQ(job_error(R"(["j","voice","/f",[],null,null,"done",1,1,"",1,0,null,[],1,2,3])"),
              "trailing characters");
}

TEST(JobRecord, FractionKeepsItsExactValue) {
    // The comparison is exact, with no tolerance, so the text must carry enough digits to give
    // back the same float, also for values such as 0.33333334 that have no short binary form.
    for (float f : {0.1f, 0.0f, 1.0f, 0.33333334f, 1e-7f, 0.999999f}) {
        Job job = sample_job();
        job.part_fraction = f;
        auto back = from_json_bytes<Job>(*to_compact_json(job));
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(back->part_fraction, f);
    }
    Job job = sample_job();
    job.part_fraction = 0.1f;
    // The number is written with the digits a float needs. Widened to double first, 0.1f would
    // come out as 0.10000000149011612, and the comma in the search text rules out such extra
    // digits.
    EXPECT_NE(to_compact_json(job)->find(R"("part_fraction":0.1,)"), std::string::npos);
}

TEST(JobRecord, LongLogsAreKeptWhole) {
    Job job = sample_job();
    job.log.clear();
    // Each line has its own time and text, so a dropped, repeated or reordered entry shows in the
    // comparison, not just in the count.
    for (std::uint64_t i = 0; i < 500; ++i) job.log.push_back({i, "line " + std::to_string(i)});
    auto back = from_json_bytes<Job>(*to_pretty_json(job));
    ASSERT_TRUE(back.ok()) << back.error().text();
    ASSERT_EQ(back->log.size(), 500u);
    EXPECT_EQ(back->log, job.log);
}

// The byte 0xff occurs nowhere in valid UTF-8. Each round spoils one of the three path fields, and
// the whole write must fail instead of replacing the byte, since a changed path would name another
// file.
TEST(JobRecord, PathsThatAreNotUtf8CannotBeWritten) {
    for (int which = 0; which < 3; ++which) {
        Job job = sample_job();
        const std::filesystem::path bad = std::string("/films/\xff");
        if (which == 0) job.dir = bad;
        // The bad path comes after a good one, so every entry of the list has to be checked.
        if (which == 1) job.inputs.push_back(bad);
        if (which == 2) job.output = bad;
        auto pretty = to_pretty_json(job);
        ASSERT_FALSE(pretty.ok()) << which;
        EXPECT_EQ(pretty.error().text(), "path contains invalid UTF-8 characters");
        EXPECT_FALSE(to_compact_json(job).ok());
    }
}

TEST(JobRecord, AListOfJobsIsACompactArray) {
    EXPECT_EQ(*to_compact_json(std::vector<Job>{}), "[]");
    auto one = *from_json_bytes<Job>(minimal_job);
    const std::string single = *to_compact_json(one);
    // Each job in the list has exactly the text it has alone, with no blanks around the commas.
    EXPECT_EQ(*to_compact_json(std::vector<Job>{one, one}), "[" + single + "," + single + "]");
}

}  // namespace
