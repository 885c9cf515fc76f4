// Commands of the Translate screen: what a run would send and cost, and starting it.

#include <filesystem>
#include <string>

#include "app/commands/commands.hpp"
#include "core/records/settings.hpp"
#include "core/records/translate_commands.hpp"
#include "core/translate/plan.hpp"

namespace app::commands {

Outcome translate_quote(App& app, const Args& args) {
    auto plan = args.get<core::records::Plan>("plan");
    if (!plan) return core::fail(plan.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    auto prepared = core::translate::prepare_translate_plan(*settings, *plan);
    if (!prepared) return error_answer(prepared.error());
    auto quote = core::translate::quote_translation(*settings, *plan, *prepared);
    if (!quote) return error_answer(quote.error());
    return json_answer(*quote);
}

Outcome start_translate(App& app, const Args& args) {
    auto plan = args.get<core::records::Plan>("plan");
    if (!plan) return core::fail(plan.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    if (plan->kind == core::records::PlanKind::alternatives)
        return core::fail("Alternatives are asked for with translate_alternatives.");
    auto prepared = core::translate::prepare_translate_plan(*settings, *plan);
    if (!prepared) return error_answer(prepared.error());
    auto quote = core::translate::quote_translation(*settings, *plan, *prepared);
    if (!quote) return error_answer(quote.error());
    if (auto confirmed = core::translate::require_translate_confirmed(*quote, *prepared, plan->confirmed_usd); !confirmed)
        return error_answer(confirmed.error());

    // The id is held before the job is opened: a start while the job runs answers it as it
    // stands and leaves its file and work folder alone, whatever register or cues it asks for.
    const core::records::TranslateSettings& step = prepared->settings;
    auto job = app.running.start_opened(
        core::translate::translate_job_dir(step), core::translate::translate_temp_name(prepared->source, step.out, step.task),
        [&] { return core::translate::open_translate_job(prepared->source, step); });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

}  // namespace app::commands
