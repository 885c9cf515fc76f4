/*
 * Works out a translate job before it runs: its paths, settings, batches, price and job file.
 * `prepare_translate_plan` gathers the film, glossary and translator for `plan_translation`, which
 * adds the speakers, rates and hash. The resulting settings feed both the quote and
 * `open_translate_job`, and both cut their cues through `plan_batches`, so price and part count
 * rest on the same cutting. `require_translate_confirmed` needs the quote, and belongs before
 * opening, because opening itself checks neither key nor confirmation.
 */
#include "core/translate/plan.hpp"

#include <cstdlib>
#include <algorithm>
#include <variant>

#include "core/jobs/job_file.hpp"
#include "core/keys/keys.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/paths.hpp"
#include "core/prices/prices.hpp"
#include "core/records/srt.hpp"
#include "core/text/case.hpp"
#include "core/text/chars.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "core/translate/glossary.hpp"
#include "core/translate/lists.hpp"
#include "core/translate/request_lines.hpp"
#include "core/translate/run.hpp"
#include "core/translate/source.hpp"
#include "core/translate/speech.hpp"
#include "core/translate/translator.hpp"

namespace core::translate {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t batch_most = 50;
constexpr std::size_t batch_least = 30;
constexpr std::size_t id_bytes = 6;  // 12 hex digits

}  // namespace

std::string no_cues_message(const fs::path& source) {
    return text::lossy_utf8(source.filename().string()) +
           " holds no subtitle cues (no line like \"00:00:01,000 --> 00:00:02,000\"), so there is nothing to "
           "translate.";
}

std::pair<std::optional<fs::path>, fs::path> find_translate_source(const records::Film& film) {
    std::optional<fs::path> source;
    if (auto name = find_source_srt(film, source_language_codes)) source = library::film_file_path(film, *name);
    return {std::move(source), library::film_file_path(film, film.manifest.stem + ".km.srt")};
}

// The UTF-8 test comes before lower-casing because a file name can hold any bytes. Only the ending
// counts: "Film.EN.srt" gives "en", while "film.en.forced.srt" gives none.
std::optional<std::string> source_language_of(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || !text::valid_utf8(name)) return std::nullopt;
    const std::string lower = text::lower_case(name);
    if (lower.ends_with(".en.srt")) return "en";
    if (lower.ends_with(".zh.srt")) return "zh";
    return std::nullopt;
}

records::TranslatorChoice choose_translator(const records::Settings& settings) {
    // The environment variable is looked at first, so a test replay wins over any engine in the
    // settings and, not being Gemini, needs no key or confirmation later. The text is copied into
    // a path at once, since the pointer from getenv may not outlive a change to the environment.
    if (const char* fixture = std::getenv("MORV_TRANSLATE_FIXTURE"))
        return records::FixtureTranslator{fs::path(fixture)};
    if (settings.translate_engine == "claude") return records::ClaudeTranslator{settings.claude_model};
    return records::GeminiTranslator{settings.gemini_model};
}

Result<PreparedPlan> prepare_translate_plan(const records::Settings& settings, const records::Plan& plan) {
    auto film = library::load_film(plan.dir);
    if (!film) return fail(std::move(film).error());
    auto [source, out] = find_translate_source(*film);
    if (!source) return fail(CoreError::message(std::string(no_source_message)));
    records::TranslateOptions options{plan.from, plan.register_, plan.fit_length, plan.whole_scene};
    auto glossary = read_glossary(film->dir / "glossary.json");
    if (!glossary) return fail(std::move(glossary).error());
    // Every kind other than translate, alternatives included, is planned as shorter here;
    // `quote_translation` accounts for the second request of alternatives by doubling the
    // characters.
    const records::Task task = plan.kind == records::PlanKind::translate ? records::Task::translate : records::Task::shorter;
    auto planned = plan_translation(*source, out, choose_translator(settings), task, plan.only, std::move(options),
                                    std::move(glossary).value());
    if (!planned) return fail(std::move(planned).error());
    return PreparedPlan{std::move(planned).value(), std::move(*source)};
}

Result<records::TranslateSettings> plan_translation(const fs::path& source, const fs::path& out,
                                                    records::TranslatorChoice engine, records::Task task,
                                                    std::optional<std::vector<std::uint32_t>> only,
                                                    records::TranslateOptions options, records::Glossary glossary) {
    records::TranslateSettings settings;
    settings.engine = std::move(engine);
    settings.out = out;
    settings.task = task;
    settings.only = std::move(only);
    settings.options = std::move(options);
    settings.glossary = std::move(glossary);
    auto speakers = records::read_speakers_file(records::speakers_file_path(source));
    if (!speakers) return fail(std::move(speakers).error());
    // There are two layers here: a read that fails has already stopped the planning, while a
    // successful read that holds nothing leaves the job without speaker names.
    if (*speakers) settings.speakers = speaker_names_by_key(**speakers);
    if (auto rates = read_voice_timing(out)) settings.rates = std::move(*rates);
    auto hash = library::cached_file_hash(source);
    if (!hash) return fail(std::move(hash).error());
    settings.input_hash = std::move(hash).value();
    return settings;
}

std::vector<Batch> plan_batches(std::span<const records::Cue> cues, const records::TranslateSettings& settings) {
    records::CueTexts khmer;
    // A Khmer file too large to read plans nothing here: the estimate and the run refuse it first.
    if (settings.task != records::Task::translate)
        if (auto known = known_khmer_lines(settings.out)) khmer = std::move(known).value();
    // Selection comes first and cutting second, so silences are measured between the cues that are
    // planned, not between all cues of the file.
    const std::vector<records::Cue> planned = cues_to_translate(cues, settings.task, settings.only, khmer);
    return batches_by_gap(planned);
}

std::vector<Batch> batches_by_gap(std::span<const records::Cue> planned) {
    std::vector<Batch> batches;
    std::size_t b = 0;
    while (b < planned.size()) {
        std::size_t end = planned.size();
        // With 120 cues the first cut lies 30 to 50 cues in; if it falls at 42, 78 are left and a
        // second cut is made, say after 35 more, and the remaining 43 form the last batch. Exactly
        // 50 left are not cut, while 51 are. The cut has to lie after `b`, or the loop would never
        // end.
        if (planned.size() - b > batch_most)
            end = widest_gap_index(planned, {0, b + batch_least}, b + batch_least, b + batch_most).second;
        Batch batch;
        batch.reserve(end - b);
        for (std::size_t i = b; i < end; ++i) batch.push_back(planned[i].n);
        batches.push_back(std::move(batch));
        b = end;
    }
    return batches;
}

Result<std::pair<std::uint64_t, std::uint64_t>> translate_estimate(const fs::path& source,
                                                                   const records::TranslateSettings& settings) {
    auto cues = records::read_srt_cues(source);
    if (!cues) return fail(std::move(cues).error());
    records::CueTexts khmer;
    const bool reworks = settings.task != records::Task::translate;
    // The Khmer file is read here although `plan_batches` reads it too, because that one turns a
    // failed read into no batches. The quote would then show zero characters, which
    // `require_translate_confirmed` lets through.
    if (reworks) {
        auto known = known_khmer_lines(settings.out);
        if (!known) return fail(std::move(known).error());
        khmer = std::move(known).value();
    }
    std::vector<std::uint32_t> numbers;
    numbers.reserve(cues->size());
    for (const Batch& batch : plan_batches(*cues, settings)) numbers.insert(numbers.end(), batch.begin(), batch.end());
    // Sorting is needed for the binary search below and puts equal numbers side by side for
    // `unique`, so a number planned twice counts as one cue.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::uint64_t chars = 0;
    for (const records::Cue& cue : *cues) {
        if (!std::binary_search(numbers.begin(), numbers.end(), cue.n)) continue;
        chars += text::char_count(cue.text);
        if (!reworks) continue;
        // A reworked cue counts both texts: 20 characters of source with 30 of Khmer add 50.
        if (auto line = khmer.find(cue.n); line != khmer.end()) chars += text::char_count(line->second);
    }
    return std::pair<std::uint64_t, std::uint64_t>{numbers.size(), chars};
}

std::string_view translator_price_key(const records::TranslatorChoice& choice) {
    if (std::holds_alternative<records::GeminiTranslator>(choice)) return "gemini";
    if (std::holds_alternative<records::ClaudeTranslator>(choice)) return "claude";
    return "fixture";
}

Result<records::TranslateQuote> quote_translation(const records::Settings& settings, const records::Plan& plan,
                                                  const PreparedPlan& prepared) {
    auto counted = translate_estimate(prepared.source, prepared.settings);
    if (!counted) return fail(std::move(counted).error());
    records::TranslateQuote quote;
    quote.cues = counted->first;
    quote.chars = counted->second;
    // Doubled before pricing, so the quote shows and prices the same number: 12,000 characters
    // become 24,000, which is passed to `quote_cost` as 0.024 million.
    if (plan.kind == records::PlanKind::alternatives) quote.chars *= 2;
    quote.engine = translator_label(prepared.settings.engine);
    quote.estimate = prices::quote_cost(settings, translator_price_key(prepared.settings.engine),
                                        static_cast<double>(quote.chars) / 1'000'000.0);
    return quote;
}

Result<void> require_translate_confirmed(const records::TranslateQuote& quote, const PreparedPlan& prepared,
                                         std::optional<double> confirmed_usd) {
    // Only Gemini is checked; the other translators, and a plan with nothing to send, pass at
    // once.
    if (!std::holds_alternative<records::GeminiTranslator>(prepared.settings.engine) || quote.chars == 0) return {};
    if (!keys::key_is_saved(keys::KeyId::gemini)) return fail(CoreError::message("Add your Gemini key first."));
    // A quote without an estimate, or one with `under_dont_ask` set, goes ahead without a
    // confirmation.
    if (!confirmed_usd && quote.estimate && !quote.estimate->under_dont_ask)
        return fail(CoreError::message("Confirm the estimated cost before starting."));
    return {};
}

// These words are part of the hashed job id, so changing one gives that task's jobs new ids, and
// unfinished jobs stay under the old ones. The last return is reached only by a value outside the
// enumeration.
std::string_view task_name(records::Task task) {
    switch (task) {
        case records::Task::translate: return "Translate";
        case records::Task::shorter: return "Shorter";
        case records::Task::closer: return "Closer";
    }
    return "Translate";
}

namespace {

// The task is hashed with the paths so that translating and shortening the same file are separate
// jobs. For a.en.srt, a.km.srt and shorter the hashed text is "a.en.srt|a.km.srt|Shorter"; the
// order and the bars matter as much as the names.
std::string translate_id_of(const std::string& source, const std::string& out, records::Task task) {
    const std::string asked = source + "|" + out + "|" + std::string(task_name(task));
    return "translate-" + text::to_hex_prefix(library::sha256_digest(asked), id_bytes);
}

}  // namespace

std::string translate_temp_name(const fs::path& source, const fs::path& out, records::Task task) {
    return translate_id_of(path_in_folder(source, out.parent_path()), path_in_folder(out, out.parent_path()), task);
}

std::string earlier_translate_temp_name(const fs::path& source, const fs::path& out, records::Task task) {
    return translate_id_of(text::lossy_utf8(source.string()), text::lossy_utf8(out.string()), task);
}

fs::path translate_job_dir(const records::TranslateSettings& settings) { return settings.out.parent_path(); }

Result<records::Job> open_translate_job(const fs::path& source, const records::TranslateSettings& settings) {
    auto cues = records::read_srt_cues(source);
    if (!cues) return fail(std::move(cues).error());
    if (cues->empty()) return fail(CoreError::message(no_cues_message(source)));
    // One part is added below for the writing, so three batches make four parts, and a plan that
    // selects no cue still makes one.
    const auto batches = static_cast<std::uint32_t>(plan_batches(*cues, settings).size());
    // Writing fails only on a path that is not UTF-8; its sentence stands alone.
    auto value = records::translate_settings_to_value(settings);
    if (!value) return fail(CoreError::message(value.error().text()));
    return jobs::open_job(translate_job_dir(settings), translate_temp_name(source, settings.out, settings.task),
                          records::JobTool::translate, {source}, *value, batches + 1,
                          earlier_translate_temp_name(source, settings.out, settings.task));
}

}  // namespace core::translate
