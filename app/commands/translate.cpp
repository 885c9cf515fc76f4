// Commands of the Translate screen: what a run would send and cost, starting it, watching it,
// and the editor's opening, saving, keeping, glossary and proposals.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/commands.hpp"
#include "core/records/settings.hpp"
#include "core/records/translate_commands.hpp"
#include "core/engines/translator.hpp"
#include "core/jobs/job_file.hpp"
#include "core/translate/alternatives.hpp"
#include "core/translate/editor.hpp"
#include "core/translate/glossary.hpp"
#include "core/translate/plan.hpp"
#include "core/translate/progress.hpp"

namespace app::commands {

namespace {

// The plan made ready and priced; refused unless its cost was confirmed where one is asked for.
core::Result<core::translate::PreparedPlan> confirmed_plan(const core::records::Settings& settings,
                                                           const core::records::Plan& plan) {
    // The plan is prepared once, and that same value is priced, checked and returned, so a caller
    // runs exactly what the cost was worked out for. Both start_translate and
    // translate_alternatives come through here and so meet the same check.
    auto prepared = core::translate::prepare_translate_plan(settings, plan);
    if (!prepared) return prepared;
    auto quote = core::translate::quote_translation(settings, plan, *prepared);
    // The quote is a result of another type, so its error is moved into a new one; the failed plan
    // above could be returned as it was.
    if (!quote) return core::fail(std::move(quote).error());
    if (auto confirmed = core::translate::require_translate_confirmed(*quote, *prepared, plan.confirmed_usd); !confirmed)
        return core::fail(std::move(confirmed).error());
    return prepared;
}

}  // namespace

// The steps are those of confirmed_plan without the demand for a confirmation, so the page can
// learn the price it then asks the user to accept. Nothing is started.
Outcome translate_quote(App& app, const Args& args) {
    auto given = args.read(arg<core::records::Plan>("plan"));
    if (!given) return core::fail(given.error());
    auto& [plan] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    auto prepared = core::translate::prepare_translate_plan(*settings, plan);
    if (!prepared) return error_answer(prepared.error());
    auto quote = core::translate::quote_translation(*settings, plan, *prepared);
    if (!quote) return error_answer(quote.error());
    return json_answer(*quote);
}

Outcome start_translate(App& app, const Args& args) {
    auto given = args.read(arg<core::records::Plan>("plan"));
    if (!given) return core::fail(given.error());
    auto& [plan] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    // Turned away before the plan is prepared or priced. Alternatives for a cue are answered
    // directly by their own command, while this one answers with a job.
    if (plan.kind == core::records::PlanKind::alternatives)
        return core::fail("Alternatives are asked for with translate_alternatives.");
    // A refusal for want of confirmation arrives here as an error like any other, before a job id
    // is taken.
    auto prepared = confirmed_plan(*settings, plan);
    if (!prepared) return error_answer(prepared.error());

    // The id is held before the job is opened: a start while the job runs answers it as it
    // stands and leaves its file and work folder alone, whatever register or cues it asks for.
    const core::records::TranslateSettings& step = prepared->settings;
    // The id is built from the source, the output and the task alone. Two plans that differ only
    // in their cue lists therefore share one id, and the second finds the first one's job while it
    // runs. The lambda borrows prepared and step, and step itself refers into prepared, so
    // prepared must stay alive and unmoved until the call is over.
    auto job = app.running.start_opened(
        core::translate::translate_job_dir(step), core::translate::translate_temp_name(prepared->source, step.out, step.task),
        [&] { return core::translate::open_translate_job(prepared->source, step); });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

// The translator is run within this call and the answer carries the alternatives themselves; no
// job is opened and app.running is not involved.
Outcome translate_alternatives(App& app, const Args& args) {
    auto given = args.read(arg<core::records::Plan>("plan"), arg<std::uint32_t>("n"));
    if (!given) return core::fail(given.error());
    auto& [plan, n] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    // Whatever kind and cues the plan names, it asks for cue n alone.
    plan.kind = core::records::PlanKind::alternatives;
    // Any cue list the page sent is replaced: with n = 12 the plan asks for {12}. This must happen
    // before confirmed_plan, or the price would be worked out for the cues the page named instead
    // of the one that is run.
    plan.only = std::vector<std::uint32_t>{n};
    auto prepared = confirmed_plan(*settings, plan);
    if (!prepared) return error_answer(prepared.error());

    // The engine is taken from the prepared settings, the ones that were priced, and not from the
    // plan again.
    const core::records::TranslatorChoice choice = prepared->settings.engine;
    // This wrapper binds the chosen engine and the application's roots, so the code that builds
    // the request needs to know neither. It holds references to choice and app, so it must not be
    // kept beyond this function.
    const core::translate::Translator translator = [&](const core::translate::TranslateRequest& request,
                                                       const core::jobs::ControlReceiver& control) {
        return core::engines::run_translator(choice, request, app.roots, control);
    };
    auto alternatives = core::translate::translate_alternatives_for(prepared->settings, n, translator);
    if (!alternatives) return error_answer(alternatives.error());
    return json_answer(*alternatives);
}

Outcome translate_open(App& app, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"));
    if (!given) return core::fail(given.error());
    auto& [dir] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    // The view is built from the saved settings as well as the folder, so unreadable settings stop
    // the film from opening here.
    auto view = core::translate::translate_view(dir, *settings);
    if (!view) return error_answer(view.error());
    return json_answer(*view);
}

Outcome translate_progress(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"), arg<std::string>("id"));
    if (!given) return core::fail(given.error());
    auto& [dir, id] = *given;
    // Checked as a job id before any file is read: "../x" must not read other JSON files as jobs.
    auto job = core::jobs::read_trusted_job(dir, id);
    if (!job) return error_answer(job.error());
    // Progress is worked out from the job record just read from the folder, not from app.running,
    // so the application's own state is not needed.
    auto progress = core::translate::translation_progress(*job);
    if (!progress) return error_answer(progress.error());
    return json_answer(*progress);
}

// The page sends a list of edits and the path they belong to, unlike save_transcript, which
// receives the whole text.
Outcome translate_save(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("path"),
                           arg<std::vector<core::records::Edit>>("edits"));
    if (!given) return core::fail(given.error());
    auto& [path, edits] = *given;
    if (auto saved = core::translate::save_translation_edits(path, edits); !saved) return error_answer(saved.error());
    return null_answer();
}

Outcome translate_keep(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("path"));
    if (!given) return core::fail(given.error());
    auto& [path] = *given;
    if (auto kept = core::translate::keep_translation(path); !kept) return error_answer(kept.error());
    return null_answer();
}

Outcome translate_save_glossary(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("dir"), arg<core::records::Glossary>("glossary"));
    if (!given) return core::fail(given.error());
    auto& [dir, glossary] = *given;
    // The file's name is fixed here and the page names only the folder: for /films/one the
    // glossary goes to /films/one/glossary.json.
    if (auto saved = core::translate::save_glossary(dir / "glossary.json", glossary); !saved)
        return error_answer(saved.error());
    return null_answer();
}

Outcome translate_clear_proposals(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("path"));
    if (!given) return core::fail(given.error());
    auto& [path] = *given;
    // Only the path is needed: which proposals to clear is not the page's choice.
    if (auto cleared = core::translate::clear_proposals(path); !cleared) return error_answer(cleared.error());
    return null_answer();
}

}  // namespace app::commands
