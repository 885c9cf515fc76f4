/*
 * Carries out a translate job part by part: each batch is one part, and a last part retries the
 * failed cues and writes the translation. For a batch, the cues still open go into a request, the
 * raw reply is saved, parsed and checked, and the usable lines are kept while the rest are asked
 * for again. State between parts lives in the work folder: a reply file per attempt and a result
 * file per batch. A resumed job relies on both, so a reply must be saved before it is used, and
 * the result file written last.
 */
#include "core/translate/step.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "core/engines/translator.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/text/white_space.hpp"
#include "core/translate/lists.hpp"
#include "core/translate/output.hpp"
#include "core/translate/request_lines.hpp"
#include "core/translate/translator.hpp"

namespace core::translate {

namespace fs = std::filesystem;

namespace {

// Counts requests per batch and pass, so a cue that keeps failing is sent up to twice in the first
// pass and twice more in the retry.
constexpr int attempts = 2;

std::string joined(const std::vector<std::uint32_t>& numbers) {
    std::string text;
    for (std::uint32_t n : numbers) {
        if (!text.empty()) text += ", ";
        text += std::to_string(n);
    }
    return text;
}

// Removes a leading speaker tag "[S0]" to "[S255]" (one optional "+"), then trims again.
std::string_view without_speaker_tag(std::string_view line) {
    // "[S12] text" and "[S+12] text" both become "text", while "[S]", "[S256]" and "[Sx]" don't
    // match the tag's form and leave the line as it was.
    if (!line.starts_with("[S")) return line;
    const std::size_t close = line.find(']', 2);
    if (close == std::string_view::npos) return line;
    std::string_view number = line.substr(2, close - 2);
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return line;
    unsigned value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return line;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the value small, so a long run of digits can't overflow
        // it.
        if (value > 255) return line;
    }
    return text::trim_white_space(line.substr(close + 1));
}

// The two ranges are the Khmer and Khmer Symbols blocks of Unicode.
bool khmer_script(char32_t c) { return (c >= 0x1780 && c <= 0x17FF) || (c >= 0x19E0 && c <= 0x19FF); }
// Characters below U+0400, such as Latin letters and digits, may stand, and so may those from
// U+2000 to U+2E7F, which include common punctuation and the zero-width space. Cyrillic, Thai and
// Chinese characters fall in the refused ranges.
bool other_script(char32_t c) {
    return ((c >= 0x0400 && c <= 0x1FFF) || (c >= 0x2E80 && c <= 0xD7FF)) && !khmer_script(c);
}

// The first character of another script, as UTF-8; none when every character may stand.
std::optional<std::string_view> first_foreign_char(std::string_view line) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto length = static_cast<std::int32_t>(line.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Malformed bytes decode to a negative value and are passed over; they must not reach the
        // cast to an unsigned character.
        if (c >= 0 && other_script(static_cast<char32_t>(c)))
            return line.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    }
    return std::nullopt;
}

std::vector<records::Cue> cues_not_in(const std::vector<records::Cue>& cues, const records::CueTexts& lines) {
    std::vector<records::Cue> left;
    for (const records::Cue& cue : cues)
        if (!lines.contains(cue.n)) left.push_back(cue);
    return left;
}

// The up to three cues of the whole file just before the first cue to send.
std::vector<records::Cue> context_cues(const TranslateRun& run, const std::vector<records::Cue>& to_send) {
    if (to_send.empty()) return {};
    auto first = std::find_if(run.cues.begin(), run.cues.end(),
                              [&](const records::Cue& cue) { return cue.n == to_send.front().n; });
    // Clamping to the distance from the start keeps the iterator inside the list: a first cue at
    // index 12 gives cues 9 to 11, at index 1 just cue 0, and at index 0 none.
    const auto from = first - std::min<std::ptrdiff_t>(3, first - run.cues.begin());
    return {from, first};
}

}  // namespace

// Works at two levels. A repeated, missing or unasked number fails the whole reply, since its
// lines can't be trusted to sit at the right cues; a blank line or one in another script marks
// only that cue unusable. Asked for 4, 5 and 6, a reply with 4, 6 and 7 fails with "missing cue 5;
// cue 7 not asked for".
Expected<CheckedLines, std::string> check_reply_lines(std::span<const records::RequestLine> asked,
                                                      const engines::ReplyLines& reply) {
    std::set<std::uint32_t> seen;
    for (const auto& [n, km] : reply)
        if (!seen.insert(n).second) return fail("cue " + std::to_string(n) + " came back twice");

    std::set<std::uint32_t> wanted;
    for (const records::RequestLine& line : asked) wanted.insert(line.n);
    std::vector<std::uint32_t> missing, extra;
    // `set_difference` needs both ranges sorted, which the two sets ensure.
    std::set_difference(wanted.begin(), wanted.end(), seen.begin(), seen.end(), std::back_inserter(missing));
    std::set_difference(seen.begin(), seen.end(), wanted.begin(), wanted.end(), std::back_inserter(extra));
    if (!missing.empty() || !extra.empty()) {
        std::string what;
        if (!missing.empty()) what = "missing cue " + joined(missing);
        if (!extra.empty()) what += (what.empty() ? "" : "; ") + std::string("cue ") + joined(extra) + " not asked for";
        return fail("the cue numbers did not match the request: " + what);
    }

    CheckedLines checked;
    for (const auto& [n, km] : reply) {
        // Trimming comes first so that a tag after leading white space is still found. A line that
        // holds nothing but a tag ends up empty and is refused below.
        const std::string_view line = without_speaker_tag(text::trim_white_space(km));
        if (line.empty()) {
            checked.unusable.insert_or_assign(n, "the line came back empty");
        } else if (auto foreign = first_foreign_char(line)) {
            checked.unusable.insert_or_assign(n, "the line has `" + std::string(*foreign) + "`, which is not Khmer script");
        } else {
            checked.usable.insert_or_assign(n, std::string(line));
        }
    }
    return checked;
}

// The lines and context must be filled before the glossary and speakers, because those are chosen
// by what the lines and context hold.
TranslateRequest build_translate_request(const TranslateRun& run, records::Task task,
                                         std::span<const records::Cue> to_send,
                                         std::span<const records::Cue> context, const records::CueTexts& known) {
    const records::TranslateSettings& settings = run.settings;
    TranslateRequest request;
    request.task = task;
    request.from = settings.options.from;
    request.register_ = settings.options.register_;
    request.fit_length = settings.options.fit_length;
    request.lines = request_lines(to_send, task, known, settings.rates, settings.options.fit_length);
    if (settings.options.whole_scene) request.context = context_request_lines(context, known);
    std::string texts;
    for (const std::string& text : fold_chained_texts(request.lines, request.context)) {
        // The line feed keeps the end of one line and the start of the next from running together
        // into a term that neither contains.
        if (!texts.empty()) texts += '\n';
        texts += text;
    }
    request.glossary = glossary_for_text(settings.glossary, texts);
    request.speakers = speakers_for_lines(settings.speakers, request.lines, request.context);
    return request;
}

// Batch 6 in the pass "reply" at attempt 1 gives "batch-006-reply-1.json". The name must stay the
// same across restarts, because a saved reply is found by it.
std::string batch_reply_name(std::uint32_t batch, std::string_view pass, int attempt) {
    char index[16];
    std::snprintf(index, sizeof index, "%03u", static_cast<unsigned>(batch));
    return "batch-" + std::string(index) + "-" + std::string(pass) + "-" + std::to_string(attempt) + ".json";
}

// Clears the retry pass's saved replies for all batches, so that a later retry asks the translator
// again instead of reading the old answers. Replies of the first pass stay. A file that isn't
// there is no error, and other failures to remove one are ignored.
void forget_retry_replies(const TranslateRun& run, const fs::path& work) {
    for (std::uint32_t b = 0; b < run.batches.size(); ++b)
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            std::error_code ec;
            fs::remove(work / batch_reply_name(b, "again", attempt), ec);
        }
}

// `earlier` holds lines already accepted for this batch; they are not sent again but do go into
// the new result. Cues still open after the last attempt don't fail the step: they are written to
// the result as failed, with a reason. Errors from the translator, the disk or `still_held` do end
// it, with no result file written, so the batch is taken up again later.
Result<void> run_translate_step(const TranslateRun& run, const jobs::StepContext& step, const fs::path& work,
                                std::uint32_t batch, std::string_view pass, records::CueTexts earlier,
                                const Translator& translator) {
    const records::TranslateSettings& settings = run.settings;
    const Batch& numbers = run.batches.at(batch);
    const std::vector<records::Cue> cues = collect_planned_cues(run, numbers);
    const std::string label = batch_label(numbers);

    auto on_disk = known_khmer_lines(settings.out);
    if (!on_disk) return fail(std::move(on_disk).error());
    records::CueTexts known = std::move(on_disk).value();
    // The cues just before this batch usually belong to the previous one, so its lines are merged
    // in to give the context their Khmer.
    if (batch > 0)
        if (auto before = read_batch_result(work, batch - 1)) records::merge_cue_texts(known, before->lines);

    records::CueTexts done = std::move(earlier);
    std::vector<records::Cue> to_send = cues_not_in(cues, done);
    records::CueTexts reasons;
    std::string last_error;

    // After a rejected reply the same cues are sent again; after an accepted one, only those whose
    // lines were unusable.
    for (int attempt = 1; attempt <= attempts && !to_send.empty(); ++attempt) {
        // Lines accepted so far become known, so a second attempt can show them as context. In the
        // other tasks `known` also supplies the Khmer lines to be reworked and is left as it was.
        if (settings.task == records::Task::translate) {
            records::CueTexts fresh = done;
            records::merge_cue_texts(known, fresh);
        }
        const std::vector<records::Cue> context = context_cues(run, to_send);
        const TranslateRequest request = build_translate_request(run, settings.task, to_send, context, known);
        const fs::path reply_file = work / batch_reply_name(batch, pass, attempt);

        std::string bytes;
        std::error_code ec;
        // A resumed step replays its saved replies through the same checks, so it comes to the
        // same open cues without sending those requests again. A saved reply that was rejected is
        // rejected again and uses up its attempt.
        if (fs::exists(reply_file, ec)) {
            jobs::job_log(step.job, "Using the reply for " + label + " saved earlier. Nothing was sent again.");
            auto saved = library::read_whole_file(reply_file, translation_reply_limit);
            if (!saved) return fail(std::move(saved).error());
            bytes = std::move(saved).value();
        } else {
            step.set_note("Translating " + label + " (batch " + std::to_string(batch + 1) + " of " +
                          std::to_string(run.batches.size()) + ")");
            if (auto held = step.still_held(); !held) return held;
            auto reply = translator(request, step.control);
            if (!reply) return fail(std::move(reply).error());
            // Asked again because the translator call may take long; when the check fails, the
            // reply is dropped before it reaches the disk.
            if (auto held = step.still_held(); !held) return held;
            // On disk before it is read: a restart reads these same bytes.
            if (auto written = library::write_atomic(reply_file, *reply); !written) return written;
            bytes = std::move(reply).value();
        }

        std::string rejection;
        auto parsed = parse_translator_reply(settings.engine, bytes);
        if (!parsed) {
            rejection = parsed.error().message();
        } else if (auto checked = check_reply_lines(request.lines, *parsed); !checked) {
            rejection = checked.error();
        } else {
            // An accepted reply clears the earlier rejection, so cues left open now are explained
            // by their own line's fault.
            last_error.clear();
            const std::size_t unusable = checked->unusable.size();
            records::merge_cue_texts(done, checked->usable);
            if (unusable)
                jobs::job_log(step.job, std::to_string(unusable) + " of the lines for " + label + " unusable, attempt " +
                                            std::to_string(attempt) + " of " + std::to_string(attempts));
            std::vector<records::Cue> again;
            // The reply's numbers matched the request exactly, so a cue not marked unusable has
            // its line in `done`.
            for (const records::Cue& cue : to_send)
                if (checked->unusable.contains(cue.n)) again.push_back(cue);
            to_send = std::move(again);
            reasons = std::move(checked->unusable);
            continue;
        }
        // `reasons` from an earlier attempt stays in place here, so both it and this rejection are
        // at hand for the failure notes.
        last_error = rejection;
        jobs::job_log(step.job, "Reply for " + label + " rejected, attempt " + std::to_string(attempt) + " of " +
                                    std::to_string(attempts) + ": " + rejection);
    }

    records::BatchResult result;
    result.lines = std::move(done);
    for (auto& [n, note] : rejected_cue_notes(to_send, reasons, last_error)) result.failed.insert_or_assign(n, note);
    step.job.problems += static_cast<std::uint32_t>(to_send.size());
    if (auto held = step.still_held(); !held) return held;
    // Written last, because `translate_part` takes this file's existence to mean that the batch is
    // done.
    return library::write_atomic(batch_result_path(work, batch), records::serialize_batch_result(result));
}

// With 5 batches, parts 0 to 4 each translate one, and part 5 goes over the results and writes the
// translation. Calling a finished part again is cheap: its result file is found and nothing is
// sent.
Result<void> translate_part(const TranslateRun& run, const jobs::StepContext& step, std::uint32_t part,
                            const Translator& translator) {
    const fs::path work = jobs::job_work_dir(step.job.dir, step.job.id);
    if (auto made = library::make_film_subfolder(step.job.dir, work); !made) return made;

    const auto batches = static_cast<std::uint32_t>(run.batches.size());
    if (part < batches) {
        std::error_code ec;
        if (fs::exists(batch_result_path(work, part), ec)) return {};
        return run_translate_step(run, step, work, part, "reply", {}, translator);
    }
    for (std::uint32_t b = 0; b < batches; ++b) {
        auto saved = read_batch_result(work, b);
        if (saved && saved->failed.empty()) continue;
        // With no readable result nothing is kept, so the batch's cues are all sent again.
        records::CueTexts kept = saved ? std::move(saved->lines) : records::CueTexts{};
        const Batch& numbers = run.batches[b];
        const auto count = static_cast<std::uint32_t>(
            std::count_if(numbers.begin(), numbers.end(), [&](std::uint32_t n) { return !kept.contains(n); }));
        // These cues were counted as problems when they failed, and `run_translate_step` adds
        // those that fail again. With 3 failed and 1 failing again, the count goes from 3 to 0 to
        // 1. Stopping at 0 keeps the unsigned count from wrapping.
        step.job.problems = step.job.problems > count ? step.job.problems - count : 0;
        jobs::job_log(step.job, "Trying " + std::to_string(count) + " of cues " + std::to_string(numbers.front()) +
                                    "\xE2\x80\x93" + std::to_string(numbers.back()) + " again: they failed earlier.");
        // The pass name "again" gives the retry its own reply files; under "reply" the step would
        // find the first pass's answers and send nothing.
        if (auto retried = run_translate_step(run, step, work, b, "again", std::move(kept), translator); !retried)
            return retried;
    }
    if (auto held = step.still_held(); !held) return held;
    return write_translation(run, step, work);
}

namespace {

// The closure owns the run and the translator, so the parts it is called for share one plan and
// one set of cues, while the step context is made anew for each call.
jobs::PartWork translate_part_work(TranslateRun run, Translator translator) {
    return [run = std::move(run), translator = std::move(translator)](
               records::Job& running, const jobs::ControlReceiver& control, const jobs::Progress& progress,
               std::uint32_t part) {
        return translate_part(run, jobs::StepContext{running, control, progress}, part, translator);
    };
}

}  // namespace

Result<jobs::PartWork> prepare_translate_step_with(const records::Job& job, Translator translator) {
    auto run = translate_settings_from_job(job);
    if (!run) return fail(std::move(run).error());
    return translate_part_work(std::move(run).value(), std::move(translator));
}

Result<jobs::PartWork> prepare_translate_step(const records::Job& job, const engines::VendorRoots& roots) {
    auto run = translate_settings_from_job(job);
    if (!run) return fail(std::move(run).error());
    // The engine choice is copied into the closure because `run` is moved from in the return
    // below.
    Translator translator = [choice = run->settings.engine, roots](const TranslateRequest& request,
                                                                   const jobs::ControlReceiver& control) {
        return engines::run_translator(choice, request, roots, control);
    };
    return translate_part_work(std::move(run).value(), std::move(translator));
}

}  // namespace core::translate
