/*
 * Asks for two variant Khmer lines of one cue by running the same steps twice in parallel, once
 * per task. Each run builds a one-cue request, names a cache file after it and the engine choice,
 * and takes the reply from that file or from the translator. The raw reply is stored before it is
 * parsed, so each later rejection has to remove the file again. The two runs share only a
 * first-error slot and a cancel signal, and the caller gets both lines or one error.
 */
#include "core/translate/alternatives.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/hashes.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/scoped_workers.hpp"
#include "core/text/hex.hpp"
#include "core/translate/output.hpp"
#include "core/translate/run.hpp"
#include "core/translate/translator.hpp"

namespace core::translate {

namespace fs = std::filesystem;

namespace {

// Counted in digest bytes, not characters: 8 bytes make the 16 hex digits of the name. Another
// value would leave the replies already cached unfound.
constexpr std::size_t cache_name_bytes = 8;

std::vector<json::JsonValue> line_value_list(std::span<const records::RequestLine> lines) {
    std::vector<json::JsonValue> values;
    values.reserve(lines.size());
    for (const records::RequestLine& line : lines) values.push_back(records::request_line_to_value(line));
    return values;
}

std::string unusable(std::uint32_t n, std::string_view reason) {
    return "The suggestion for cue " + std::to_string(n) + " was unusable: " + std::string(reason) + ".";
}

// The error code is dropped because the caller already has a failure to return. A file that could
// not be removed is simply read again at the next ask.
void forget(const fs::path& cached) {
    std::error_code ec;
    fs::remove(cached, ec);
}

}  // namespace

// The engine choice is part of the key, so the same request put to another translator gets its own
// file. A changed context line, glossary entry or speaker name also gives another key and so a
// fresh request.
Result<std::string> alternative_key_text(const TranslateRequest& request, const records::TranslatorChoice& choice) {
    // Filled by position: the values must stay in the order of RequestKey's members.
    const records::RequestKey key{request.task,           request.from,        request.register_,
                                  request.fit_length,     line_value_list(request.context),
                                  line_value_list(request.lines), request.glossary, request.speakers};
    auto request_text = json::to_compact_json(key);
    if (!request_text) return fail(CoreError::json(std::move(request_text).error()));
    auto choice_value = records::translator_choice_to_value(choice);
    if (!choice_value) return fail(CoreError::json(std::move(choice_value).error()));
    auto choice_text = json::to_compact_json(*choice_value);
    if (!choice_text) return fail(CoreError::json(std::move(choice_text).error()));
    return "[" + *request_text + "," + *choice_text + "]";
}

// The cache sits beside the Khmer file: for a/km.srt the reply goes to
// a/.work/translate/alternatives/.
Result<fs::path> alternative_cache_path(const fs::path& out, const TranslateRequest& request,
                                        const records::TranslatorChoice& choice) {
    auto key = alternative_key_text(request, choice);
    if (!key) return fail(std::move(key).error());
    const std::string name = text::to_hex_prefix(library::sha256_digest(*key), cache_name_bytes) + ".json";
    return out.parent_path() / ".work" / "translate" / "alternatives" / name;
}

Result<std::string> ask_alternative(const records::TranslateSettings& settings, records::Task task,
                                    const records::Cue& cue, std::span<const records::Cue> context,
                                    const records::CueTexts& known, const fs::path& out, const Translator& translator,
                                    const jobs::ControlReceiver& control) {
    // Only the settings are filled in; the cue, its context and the known lines go to the request
    // builder as arguments of their own.
    TranslateRun run;
    run.settings = settings;
    const TranslateRequest request = build_translate_request(run, task, std::span(&cue, 1), context, known);
    auto cached = alternative_cache_path(out, request, settings.engine);
    if (!cached) return fail(std::move(cached).error());

    std::string reply;
    // Any failure to read the file, not just its absence, counts as a cache miss and leads to a
    // new request.
    if (auto saved = library::read_whole_file(*cached, translation_reply_limit)) {
        reply = std::move(saved).value();
    } else {
        auto sent = translator(request, control);
        if (!sent) return fail(std::move(sent).error());
        // The folder is made only once a reply has arrived, so a failed request leaves nothing on
        // disk.
        if (auto made = library::make_film_subfolder(out.parent_path(), cached->parent_path()); !made)
            return fail(std::move(made).error());
        if (auto written = library::write_atomic(*cached, *sent); !written) return fail(std::move(written).error());
        reply = std::move(sent).value();
    }

    auto lines = parse_translator_reply(settings.engine, reply);
    if (!lines) {
        forget(*cached);
        return fail(std::move(lines).error());
    }
    auto checked = check_reply_lines(request.lines, *lines);
    if (!checked) {
        // A reply rejected as a whole says what was wrong with it in its own words.
        forget(*cached);
        return fail(CoreError::message(checked.error()));
    }
    if (auto bad = checked->unusable.find(cue.n); bad != checked->unusable.end()) {
        forget(*cached);
        return fail(CoreError::message(unusable(cue.n, bad->second)));
    }
    // at() relies on the check above having sorted the requested cue into either usable or
    // unusable; a number in neither would throw.
    return checked->usable.at(cue.n);
}

Result<records::Alternatives> translate_alternatives_for(const records::TranslateSettings& settings, std::uint32_t n,
                                                         const Translator& translator) {
    const fs::path& out = settings.out;
    auto record = read_translation_record(out);
    if (!record) return fail(std::move(record).error());
    const auto source = record_source_path(*record, out);
    if (!source) return fail(CoreError::message("This translation has no record of its source file."));
    auto cues = records::read_srt_cues(*source);
    if (!cues) return fail(std::move(cues).error());
    // The position is needed as well as the number, because the context is taken by position.
    std::size_t k = 0;
    while (k < cues->size() && (*cues)[k].n != n) ++k;
    if (k == cues->size()) return fail(CoreError::message("Cue " + std::to_string(n) + " is not in the source file."));
    auto on_disk = known_khmer_lines(out);
    if (!on_disk) return fail(std::move(on_disk).error());
    const records::CueTexts& known = *on_disk;
    if (auto line = known.find(n); line == known.end() || line->second.empty())
        return fail(CoreError::message("Cue " + std::to_string(n) + " has no Khmer yet. Retranslate it first."));
    // Up to three cues before this one: k = 5 gives positions 2, 3 and 4, k = 1 gives position 0
    // alone, and k = 0 gives an empty span. The span points into cues, which must stay unchanged
    // while the workers run.
    const std::span<const records::Cue> context(cues->data() + (k < 3 ? 0 : k - 3), cues->data() + k);

    // The first request to fail stops the other: its transfer is dropped, its agent killed.
    jobs::JobControl cancel;
    std::mutex first_mutex;
    std::optional<CoreError> first_error;
    // The order fixes the result: index 0 becomes the shorter line and index 1 the closer one in
    // the returned pair.
    const records::Task tasks[] = {records::Task::shorter, records::Task::closer};
    auto lines = run_scoped_workers(2, [&](std::size_t i) -> std::optional<std::string> {
        auto line = ask_alternative(settings, tasks[i], (*cues)[k], context, known, out, translator, cancel.subscribe());
        if (line) return std::move(line).value();
        std::lock_guard lock(first_mutex);
        // Only the first error is kept, since the other worker's may be no more than the effect of
        // the cancel set here.
        if (!first_error) {
            first_error = std::move(line).error();
            cancel.set(1);
        }
        return std::nullopt;
    });
    // Read without the lock, which relies on both workers having ended when run_scoped_workers
    // returns. A worker gives no line only after an error was stored, so past this test both lines
    // hold a value.
    if (first_error) return fail(std::move(*first_error));
    return records::Alternatives{std::move(lines[0]), std::move(lines[1])};
}

}  // namespace core::translate
