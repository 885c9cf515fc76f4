#include "core/chain/task.hpp"

#include <cmath>
#include <exception>
#include <string>
#include <thread>
#include <variant>

#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/film_folder.hpp"

namespace core::chain {

namespace {

using records::Chain;
using records::ChainStep;

// The step an outcome of the decision names; none for an unreadable film and for all done.
std::optional<ChainStep> step_of(const NextStep& next) {
    if (const auto* n = std::get_if<NextCheckSpeakers>(&next)) return n->step;
    if (const auto* n = std::get_if<NextPlanFailed>(&next)) return n->step;
    if (const auto* n = std::get_if<NextReady>(&next)) return n->step;
    return std::nullopt;
}

Result<NextStep> decide_guarded(const DecideStep& decide, bool need_speaker_check) {
    try {
        return decide(need_speaker_check);
    } catch (const std::exception& e) {
        return fail(CoreError::message(std::string("The full dub stopped while choosing its next step: ") + e.what()));
    } catch (...) {
        return fail(CoreError::message("The full dub stopped while choosing its next step."));
    }
}

Result<ChainJob> make_job_guarded(MakeJob& make_job, const OpenTask& open_task) {
    try {
        return make_job(open_task);
    } catch (const std::exception& e) {
        return fail(CoreError::message(std::string("The step's job could not be opened: ") + e.what()));
    }
}

// Whether the user's confirmed amount, or the settings' threshold, lets the estimate run unasked.
bool cost_agreed(const Chain& chain, ChainStep step, const prices::Estimate& estimate) {
    if (auto confirmed = chain.confirmed_usd.find(step); confirmed != chain.confirmed_usd.end())
        if (confirmed->second + 1e-9 >= estimate.usd) return true;
    return estimate.under_dont_ask;
}

}  // namespace

Result<Chain> run_chain(const std::filesystem::path& dir, const DecideStep& decide, const EmitChain& emit,
                        jobs::Running& running, const RunChainJob& run_job) {
    Chain chain;
    if (auto saved = records::load_chain(dir)) chain = std::move(*saved);
    else chain.state = records::ChainRunning{ChainStep::transcribe};
    std::optional<ChainStep> last_step;
    auto set_state = [&](records::ChainState state) { return set_chain_state(dir, chain, std::move(state), emit); };
    const OpenTask open_task = [&running](const std::filesystem::path& job_dir, const std::string& id,
                                          const std::function<Result<records::Job>()>& open) {
        return running.open_task(job_dir, id, open);
    };

    for (;;) {
        // Before each step: a dub taken over by a copy on another computer runs no further step.
        if (auto held = jobs::check_hold(dir, jobs::chain_hold_name); !held) {
            if (auto theirs = records::load_chain(dir); theirs && emit) emit(*theirs);
            return fail(std::move(held).error());
        }
        auto decided = decide_guarded(decide, !chain.speakers_checked);
        if (!decided) return fail(std::move(decided).error());
        NextStep& next = *decided;
        if (auto* unreadable = std::get_if<NextUnreadable>(&next)) {
            // A folder that went under a running dub stops it: the page learns so, though nothing
            // can be saved there.
            if (const auto* was = std::get_if<records::ChainRunning>(&chain.state))
                if (auto unreachable = library::film_folder_unreachable(dir))
                    return set_state(records::ChainFailed{was->step, unreachable->message()});
            return fail(std::move(unreadable->error));
        }
        if (auto* done = std::get_if<NextAllDone>(&next)) return set_state(done->done);

        const ChainStep step = *step_of(next);
        if (step == last_step) return set_state(records::ChainFailed{step, std::string(step_repeated_message)});
        if (std::holds_alternative<NextCheckSpeakers>(next)) return set_state(records::ChainCheckSpeakers{});
        if (auto* refused = std::get_if<NextPlanFailed>(&next))
            return set_state(records::ChainFailed{step, refused->error.message()});

        StepPlan& plan = std::get<NextReady>(next).plan;
        if (plan.quote) {
            const prices::Estimate& estimate = plan.quote->estimate;
            // chain.json cannot hold such an amount, and no confirmation can cover it.
            if (!std::isfinite(estimate.usd))
                return set_state(records::ChainFailed{step, std::string(cost_unknown_message)});
            if (!cost_agreed(chain, step, estimate))
                return set_state(records::ChainConfirmCost{
                    step, records::Cost{estimate.usd, plan.quote->sends, cost_basis_text(estimate)}});
        }

        auto job = make_job_guarded(plan.make_job, open_task);
        if (!job) return set_state(records::ChainFailed{step, job.error().message()});
        // A failed save ends the dub here, and dropping the task gives its id back.
        if (auto saved = set_state(records::ChainRunning{step}); !saved) return saved;

        // The dub taken over stops its step's job at once, as a pause would.
        if (job->task)
            jobs::when_hold_taken(dir, jobs::chain_hold_name,
                                  [&running, id = job->job.id] { (void)running.pause_job(id); });
        const records::Job ended = run_job(std::move(job).value());
        switch (ended.state) {
            case records::JobStatus::done:
                // The confirmation is used up; it leaves the file with the next saved state.
                chain.confirmed_usd.erase(step);
                last_step = step;
                continue;
            case records::JobStatus::failed:
                return set_state(records::ChainFailed{step, ended.error.value_or("")});
            default:
                return set_state(records::ChainPaused{step});
        }
    }
}

records::Job run_chain_job(jobs::Running& running, ChainJob job, std::chrono::milliseconds poll) {
    if (job.task) return job.task->run([&running](const records::Job& j) { running.emit_progress(j); });
    while (running.contains(job.job.id)) std::this_thread::sleep_for(poll);
    if (auto saved = jobs::read_trusted_job(job.job.dir, job.job.id)) return std::move(saved).value();
    return std::move(job.job);
}

}  // namespace core::chain
