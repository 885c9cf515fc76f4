/*
 * Drives the add-on's Python script, one process for each request, and turns its answer lines into
 * job progress, a JSON value or an error. The public transcription and separation calls check for
 * a pause, build the params and go through addon_run, which writes the request, reads the lines as
 * they come and picks the outcome. Separation then checks that the files named in the answer
 * exist. The job is reached through references in the hook, so copies of the hook all change the
 * same record.
 */
#include "core/addon/runs.hpp"

#include <string.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "core/addon/install.hpp"
#include "core/addon/script.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film_folder.hpp"
#include "core/process/failure.hpp"
#include "core/records/addon_line.hpp"
#include "core/text/utf8.hpp"

namespace core::addon {

namespace {

constexpr std::string_view addon_name = "The offline add-on";

// The progress callback may be empty, and calling an empty std::function would throw.
void report(const JobHook& hook) {
    if (hook.progress) hook.progress(hook.job);
}

// A path goes into the request as JSON text, which only valid UTF-8 can be.
Result<json::JsonValue> path_text(const std::filesystem::path& path) {
    std::string name = path.string();
    if (!text::valid_utf8(name))
        return fail(CoreError::message("The offline add-on cannot be given " + process::lossy_utf8(name) +
                                       ": the path is not valid Unicode. Rename the file or folder, then try again."));
    return json::JsonValue(std::move(name));
}

// The script puts these paths together from the input's name without looking at the disk, so an
// answer alone does not prove that the files exist. A missing key, a value that is not a string
// and a missing file all give the same message.
Result<std::filesystem::path> stem_path(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* named = value.find(key);
    if (named && named->is_string()) {
        std::filesystem::path path = named->as_string();
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return fail(CoreError::message("Demucs did not write its " + std::string(key) + " file."));
}

Result<Stems> separate(const std::filesystem::path& input, const std::filesystem::path& out, JobHook hook,
                       const jobs::ControlReceiver& control) {
    // Tested first, so that a job already paused leaves no new folder behind.
    if (control.pause_requested()) return fail(CoreError::paused());
    // `out` lies in the job's work folder, inside the film's.
    if (auto made = library::make_film_subfolder(hook.job.dir, out); !made) return fail(std::move(made).error());

    auto input_text = path_text(input);
    if (!input_text) return fail(std::move(input_text).error());
    auto out_text = path_text(out);
    if (!out_text) return fail(std::move(out_text).error());
    json::Object params;
    params.set("input", std::move(*input_text));
    params.set("out", std::move(*out_text));

    // Notes::drop still lets the fraction through; only the text of the job's note is left as the
    // step set it.
    auto value = addon_run("separate", json::JsonValue(std::move(params)), hook, control, Notes::drop);
    if (!value) return fail(std::move(value).error());
    auto vocals = stem_path(*value, "vocals");
    if (!vocals) return fail(std::move(vocals).error());
    auto rest = stem_path(*value, "rest");
    if (!rest) return fail(std::move(rest).error());
    return Stems{std::move(*vocals), std::move(*rest)};
}

}  // namespace

std::string exit_status_text(const process::ChildExit& exit) {
    if (exit.signal != 0) {
        std::string text = "signal: " + std::to_string(exit.signal);
        // sigabbrev_np answers null for a number it does not know, and the number then stands
        // alone. Signal 9 gives "signal: 9 (SIGKILL)".
        if (const char* name = ::sigabbrev_np(exit.signal)) text += std::string(" (SIG") + name + ")";
        return text;
    }
    // Made unsigned so that a negative code shows its bit pattern: -1073741819 becomes 0xc0000005.
    // With the top bit clear the code is printed in decimal, so 1 gives "exit code: 1".
    auto code = static_cast<std::uint32_t>(exit.code);
    if (code & 0x80000000u) {
        // 32 bits take at most eight hexadecimal digits and the closing zero, which fits in 16.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", code);
        return std::string("exit code: 0x") + hex;
    }
    return "exit code: " + std::to_string(code);
}

Result<json::JsonValue> addon_run(std::string_view method, const json::JsonValue& params, JobHook hook,
                                  const jobs::ControlReceiver& control, Notes notes) {
    if (!read_addon_status().installed)
        return fail(CoreError::message(
            "The offline add-on is not installed. Install it in Settings, or choose another engine."));
    // Brought up to date before each run, so the request always meets the script this build
    // carries.
    auto script = write_addon_script();
    if (!script) return fail(std::move(script).error());

    // Keys sorted, as every object the application assembles: method, params, type.
    json::Object request;
    request.set("method", json::JsonValue(std::string(method)));
    request.set("params", params);
    request.set("type", json::JsonValue("request"));
    // The script reads a single line. Compact JSON has no line breaks of its own and escapes those
    // inside strings, so the newline added below is the only one.
    auto line = json::to_compact_json(json::JsonValue(std::move(request)));
    if (!line) return fail(CoreError::json(std::move(line).error()));

    // Filled in by the line callback and read after run_child returns. The callbacks hold these by
    // reference, so run must not be used beyond this call.
    std::optional<json::JsonValue> answer;
    std::optional<std::string> refusal;
    process::ChildRun run;
    run.program = addon_python();
    run.args = {script->string()};
    run.env = addon_env();
    run.input = std::move(*line) + "\n";
    run.control = control;
    // Lines go to the callback instead of being gathered, which is why the failure text below
    // looks at standard error alone.
    run.capture_stdout = false;
    run.on_stdout_line = [&](std::string_view text) {
        // Whatever is not an answer line is passed over: the script keeps such output off this
        // stream, and one stray line must not cost a run that may have taken hours.
        auto parsed = json::from_json_bytes<records::AddonLine>(text);
        if (!parsed) return;
        if (auto* p = std::get_if<records::AddonProgress>(&*parsed)) {
            // Held between 0 and 1: 1.2 is stored as 1 and -0.1 as 0.
            float fraction = p->fraction < 0 ? 0.0f : (p->fraction > 1 ? 1.0f : p->fraction);
            jobs::set_part_fraction(hook.job, fraction);
            report(hook);
            // The fraction has already been reported, so a line with a note reports twice. An
            // empty note leaves the previous one standing.
            if (notes == Notes::copy && !p->note.empty()) {
                hook.job.note = process::bounded_line(p->note);
                report(hook);
            }
        } else if (auto* r = std::get_if<records::AddonResult>(&*parsed)) {
            answer = std::move(r->value);
        } else if (auto* e = std::get_if<records::AddonError>(&*parsed)) {
            refusal = process::bounded_line(e->message);
        }
    };
    // True from the first result or error line on, as nothing useful follows it.
    run.stop_when = [&] { return answer.has_value() || refusal.has_value(); };
    // The largest answer line, a word-timed transcript of a five-hour film, is about 20 MB.
    constexpr std::uint64_t answer_line_limit = 100'000'000;
    run.max_output_bytes = answer_line_limit;
    run.name = "the offline add-on";

    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    // An answer wins whatever the exit status says, since the process may have been stopped after
    // giving it.
    if (answer) return std::move(*answer);
    if (refusal) return fail(CoreError::failed(std::string(addon_name), std::move(*refusal)));

    // Reached when the output ended with neither line, for example "it stopped (exit code: 1)
    // without an answer: no message".
    std::string detail =
        records::last_nonempty_line("", process::read_pipe_text(exit->stderr_bytes)).value_or("no message");
    return fail(CoreError::failed(std::string(addon_name),
                                  "it stopped (" + exit_status_text(*exit) + ") without an answer: " + detail));
}

Result<json::JsonValue> addon_transcribe(const std::filesystem::path& audio, const std::optional<std::string>& language,
                                         std::optional<std::uint8_t> speakers, JobHook hook,
                                         const jobs::ControlReceiver& control, const ReadKey& read_hf_key) {
    if (control.pause_requested()) return fail(CoreError::paused());
    // Without a key the add-on simply skips telling speakers apart; a key store that cannot be
    // read is no reason to refuse the transcription.
    json::JsonValue token;
    if (read_hf_key) {
        auto key = read_hf_key();
        // Needs both a successful read and a saved key. Otherwise token stays null, which the
        // script sees as None and skips the speaker step.
        if (key && *key) token = json::JsonValue(std::move(**key));
    }
    auto audio_text = path_text(audio);
    if (!audio_text) return fail(std::move(audio_text).error());

    json::Object params;
    params.set("audio", std::move(*audio_text));
    params.set("hf_token", std::move(token));
    // A null language leaves WhisperX to detect it from the sound.
    params.set("language", language ? json::JsonValue(*language) : json::JsonValue());
    // The script uses this number as both the minimum and the maximum, so it is an exact count;
    // null sets no bound. It matters only when a key was sent.
    params.set("speakers", speakers ? json::JsonValue(static_cast<std::uint64_t>(*speakers)) : json::JsonValue());
    return addon_run("transcribe", json::JsonValue(std::move(params)), hook, control, Notes::copy);
}

Result<Stems> addon_separate(const std::filesystem::path& input, const std::filesystem::path& out, JobHook hook,
                             const jobs::ControlReceiver& control) {
    return separate(input, out, hook, control);
}

// Does the same work as addon_separate; a change to separate reaches both steps.
Result<Stems> addon_separate_for_combine(const std::filesystem::path& input, const std::filesystem::path& out,
                                         JobHook hook, const jobs::ControlReceiver& control) {
    return separate(input, out, hook, control);
}

}  // namespace core::addon
