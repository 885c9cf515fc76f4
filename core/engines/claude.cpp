/*
 * Translates a batch of subtitle lines by running the claude command once and reading the JSON it
 * prints. claude_translate finds the program, builds the run, starts it and lets claude_outcome
 * decide whether the output counts as a reply. parse_claude_reply is a separate later step that
 * turns those bytes into pairs of cue number and Khmer. The agent can report a refusal inside
 * well-formed JSON, so both stages look at the is_error flag before they trust the rest.
 */
#include "core/engines/claude.hpp"

#include <system_error>

#include "core/helpers/lookup.hpp"
#include "core/helpers/platform.hpp"
#include "core/json/json.hpp"
#include "core/process/failure.hpp"
#include "core/records/step_texts.hpp"
#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "core/translate/translator.hpp"

namespace core::engines {

namespace fs = std::filesystem;

namespace {

// Counted in characters, not bytes; it bounds how much of the error output goes into the message
// shown to the user.
constexpr std::size_t stopped_detail_chars = 300;

// The `result` text of an answer when it is a string.
const std::string* result_text(const json::JsonValue& answer) {
    // The pointer leads into the answer, so the answer must outlive its use. A missing result and
    // one of another type both give null.
    const json::JsonValue* result = answer.find("result");
    return result && result->is_string() ? &result->as_string() : nullptr;
}

// Only a boolean true counts. An answer without the flag, or with a flag of another type, is
// treated as no error.
bool is_error_answer(const json::JsonValue& answer) {
    const json::JsonValue* flag = answer.find("is_error");
    return flag && flag->is_bool() && flag->as_bool();
}

// One unreadable line fails the whole batch, so a caller never gets part of a reply. The Khmer
// text is moved out of the parsed lines, which are not used afterwards.
Result<ReplyLines> pairs_of(const json::Array& lines) {
    auto read = translate::claude_answer_lines(lines);
    if (!read) return fail(CoreError::message("a line in the reply had no cue number or no Khmer"));
    ReplyLines pairs;
    pairs.reserve(read->size());
    for (records::LineOut& line : *read) pairs.emplace_back(line.n, std::move(line.km));
    return pairs;
}

}  // namespace

Result<fs::path> find_claude() {
    if (auto found = helpers::find_helper("claude")) return std::move(found).value();
    // A relative home would name a file in whatever folder the application runs in.
    auto home = helpers::home_dir();
    if (home && home->is_absolute()) {
        for (const fs::path& candidate : {*home / ".local" / "bin" / "claude", *home / ".claude" / "local" / "claude"}) {
            // The error_code form keeps an unreadable folder from throwing; such a candidate
            // simply does not match and the next is tried. Symbolic links are followed, so a link
            // to the real program counts.
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return fail(CoreError::message(std::string(claude_missing_message)));
}

Result<process::ChildRun> claude_run(const fs::path& program, std::string_view model,
                                     const translate::TranslateRequest& request) {
    // The steps that can fail come before the run is filled in, so a caller gets either a complete
    // run or an error.
    auto schema = json::to_compact_json(translate::lines_schema());
    if (!schema) return fail(CoreError::json(std::move(schema).error()));
    auto content = json::to_compact_json(translate::translate_user_content(request));
    if (!content) return fail(CoreError::json(std::move(content).error()));
    auto folder = helpers::private_temp_dir();
    if (!folder) return fail(std::move(folder).error());

    process::ChildRun run;
    run.program = program;
    // "--tools" with an empty list keeps the subtitles from ever making the agent run a tool.
    run.args = {"-p",
                "--output-format",
                "json",
                "--model",
                std::string(model),
                "--system-prompt",
                translate::translate_system_prompt(request),
                "--tools",
                "",
                "--strict-mcp-config",
                "--setting-sources",
                "",
                "--no-session-persistence",
                "--disable-slash-commands",
                "--json-schema",
                std::move(schema).value()};
    // With either variable set, the agent would use that API account instead of the subscription
    // the user signed in with.
    run.env_remove = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"};
    run.cwd = std::move(folder).value();
    // The subtitles go in through standard input, so a large batch does not run into the system's
    // limit on command-line length. The system prompt and the schema do travel as arguments.
    run.input = std::move(content).value();
    return run;
}

std::optional<std::string> claude_error_reason(std::string_view output) {
    // Output that is not JSON gives none, just like an answer without an error. None therefore
    // means that no refusal was found, not that the run succeeded.
    auto answer = records::value_from_slice(output);
    if (!answer || !is_error_answer(*answer)) return std::nullopt;
    const std::string* reason = result_text(*answer);
    return reason ? process::bounded_line(*reason) : std::string("no reason given");
}

Result<std::string> claude_outcome(const process::ChildExit& exit) {
    if (exit.input_error) return fail(CoreError::io(*exit.input_error));
    // This comes before the exit status is looked at, so a refusal is reported in the agent's own
    // words whether the process ended with 0 or with another code.
    if (auto reason = claude_error_reason(exit.stdout_bytes))
        return fail(CoreError::message("Claude could not run (" + *reason +
                                       "). Check the internet connection and your Claude usage limit, then "
                                       "resume; the translation continues from this batch."));
    // A failed exit whose output begins with a brace is still passed on as a reply, for
    // parse_claude_reply to judge. The empty test must come first because front() on an empty
    // string is undefined.
    if (!exit.success() && (exit.stdout_bytes.empty() || exit.stdout_bytes.front() != '{')) {
        const process::ErrorTail errors = process::error_tail(exit.stderr_bytes);
        if (auto ended = process::ended_by_signal_sentence("claude", exit, errors))
            return fail(CoreError::message(std::move(*ended)));
        // The decoded text needs a name because the cut below is only a view into it. Trimming
        // comes before cutting, so leading blanks do not use up the 300 characters.
        const std::string detail = text::lossy_utf8(exit.stderr_bytes);
        const std::string_view cut = text::first_chars(text::trim_white_space(detail), stopped_detail_chars);
        return fail(CoreError::message("Claude stopped: " + std::string(cut) +
                                       ". Check that `claude` is signed in, then resume."));
    }
    return exit.stdout_bytes;
}

Result<std::string> claude_translate(std::string_view model, const translate::TranslateRequest& request,
                                     const jobs::ControlReceiver& control) {
    auto program = find_claude();
    if (!program) return fail(std::move(program).error());
    auto run = claude_run(*program, model, request);
    if (!run) return fail(std::move(run).error());
    // claude_run leaves the control unset; without this line a pause could not reach the running
    // process.
    run->control = control;
    // Its answer for a batch, the lines with the run's own account around them, is a few kB.
    constexpr std::uint64_t answer_limit = 20'000'000;
    run->max_output_bytes = answer_limit;
    auto exit = process::run_child(*run);
    if (!exit) return fail(std::move(exit).error());
    return claude_outcome(*exit);
}

Result<ReplyLines> parse_claude_reply(std::string_view bytes) {
    auto answer = records::value_from_slice(bytes);
    if (!answer) return fail(CoreError::json(std::move(answer).error()));
    // The flag is checked again because this function also takes saved bytes on their own, without
    // claude_outcome having seen them.
    if (is_error_answer(*answer)) {
        const std::string* reason = result_text(*answer);
        const std::string said = reason ? process::bounded_line(*reason) : std::string("no reason given");
        return fail(CoreError::message("Claude refused the run (" + said +
                                       "). If it is a usage limit, wait for it to reset, then resume."));
    }
    const json::JsonValue* structured = answer->find("structured_output");
    const json::JsonValue* lines = structured ? structured->find("lines") : nullptr;
    // Absent or null lines lead to the text form below. Lines of any other type than an array are
    // an error at once, with no second try.
    if (lines && !lines->is_null()) {
        if (!lines->is_array()) return fail(CoreError::message("the reply had no lines"));
        return pairs_of(lines->as_array());
    }
    const std::string* result = result_text(*answer);
    // Without a result string the text is empty, which is not valid JSON, so that case ends in the
    // message about the reply not being the JSON asked for.
    const std::string_view text = result ? text::trim_white_space(*result) : std::string_view();
    auto inner = json::json_value_from_str(text);
    if (!inner) return fail(CoreError::message("the reply was not the JSON asked for (" + inner.error().text() + ")"));
    const json::JsonValue* inner_lines = inner->is_object() ? inner->find("lines") : nullptr;
    if (!inner_lines || !inner_lines->is_array()) return fail(CoreError::message("the reply had no lines"));
    return pairs_of(inner_lines->as_array());
}

}  // namespace core::engines
