// The full dub's command: the user's answer saved into the film's chain record, then the film's
// chain task started on a thread of its own unless one already runs for that folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/commands/commands.hpp"
#include "core/chain/plan.hpp"
#include "core/chain/state.hpp"
#include "core/chain/task.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/json/json.hpp"
#include "core/records/chain.hpp"
#include "core/translate/plan.hpp"
#include "core/voice/film_voice.hpp"

namespace app::commands {

namespace {

namespace fs = std::filesystem;
using core::records::Chain;

constexpr std::string_view chain_event = "chain://state";
constexpr std::chrono::seconds tool_run_poll{1};

// Sends "chain://state" with the folder as the page named it; a folder that is not UTF-8 sends
// nothing.
void emit_chain(App& app, const fs::path& dir, std::optional<Chain> chain) {
    auto payload = core::json::to_compact_json(core::records::ChainEvent{dir, std::move(chain)});
    if (!payload) return;
    try {
        app.host.emit(chain_event, *payload);
    } catch (...) {
        // A window that is gone must not stop the full dub.
    }
}

void chain_task(App& app, const fs::path& dir, const core::records::Settings& settings,
                const core::chain::ChainEngines& engines) {
    const core::chain::DecideStep decide = [&](bool need_speaker_check) {
        return core::chain::next_chain_step(dir, settings, engines, need_speaker_check);
    };
    const core::chain::EmitChain emit = [&](const Chain& chain) { emit_chain(app, dir, chain); };
    const core::chain::RunChainJob run_job = [&](core::chain::ChainJob job) {
        return core::chain::run_chain_job(app.running, std::move(job), tool_run_poll);
    };
    auto ended = [&]() -> core::Result<Chain> {
        try {
            return core::chain::run_chain(dir, decide, emit, app.running, run_job);
        } catch (const std::exception& e) {
            return core::fail(core::CoreError::message(std::string("The full dub stopped unexpectedly: ") + e.what()));
        }
    }();
    if (!ended) app.host.error_line("full dub of " + dir.string() + ": " + ended.error().message());
    app.chains.erase(dir);
}

}  // namespace

Outcome chain_run(App& app, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"), arg<std::optional<core::records::Answer>>("answer"));
    if (!given) return core::fail(given.error());
    auto& [dir, answer] = *given;

    // Held before the answer is written: a dub that another copy of the program runs keeps its
    // record whatever this window answers.
    auto inserted = app.chains.insert(dir);
    if (!inserted) return error_answer(inserted.error());
    const bool runs_here_already = !*inserted;
    auto let_go = [&] {
        if (!runs_here_already) app.chains.erase(dir);
    };

    if (answer) {
        auto applied = core::chain::apply_chain_answer(dir, *answer);
        if (!applied) {
            let_go();
            return error_answer(applied.error());
        }
        if (!*applied) {
            let_go();
            emit_chain(app, dir, std::nullopt);
            return null_answer();
        }
    }
    if (runs_here_already) return null_answer();

    auto settings = saved_settings(app);
    if (!settings) {
        let_go();
        return error_answer(settings.error());
    }
    core::chain::ChainEngines engines{core::translate::choose_translator(*settings),
                                      core::engines::choose_engine(std::nullopt),
                                      core::voice::voice_choice(*settings)};

    // Counted as a call in flight, so that the application is not taken down under the task.
    app.calls.begin();
    std::thread([&app, dir, settings = std::move(settings).value(), engines = std::move(engines)] {
        chain_task(app, dir, settings, engines);
        app.calls.end();
    }).detach();
    return null_answer();
}

}  // namespace app::commands
