#include "core/chain/state.hpp"

#include <cmath>
#include <system_error>
#include <variant>

#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film_folder.hpp"
#include "core/text/numbers.hpp"

namespace core::chain {

namespace {

// A price with exactly two decimals, and where it came from.
std::string price_text(const prices::EstimateRate& rate) {
    const std::string usd = "$" + text::fixed_decimals(rate.usd, 2);
    if (rate.listed_on) return "the listed " + usd + " (read " + *rate.listed_on + ")";
    return "your " + usd;
}

// A count rounded to the nearest whole number, halves away from zero.
std::string whole_count(double value) { return text::fixed_decimals(std::round(value), 0); }

}  // namespace

std::string_view chain_step_name(records::ChainStep step) {
    for (const auto& [name, value] : json::descriptor_of<records::ChainStep>.variants)
        if (value == step) return name;
    return {};
}

Result<std::optional<records::Chain>> apply_chain_answer(const std::filesystem::path& film_dir,
                                                         const records::Answer& answer) {
    if (std::holds_alternative<records::AnswerStop>(answer)) {
        std::error_code ec;
        std::filesystem::remove(records::chain_path(film_dir), ec);
        if (ec) return fail(CoreError::io(ec));
        return std::optional<records::Chain>();
    }
    records::Chain chain = records::load_chain(film_dir).value_or(records::Chain{});
    if (std::holds_alternative<records::AnswerSpeakersChecked>(answer)) chain.speakers_checked = true;
    if (const auto* confirm = std::get_if<records::AnswerConfirm>(&answer))
        chain.confirmed_usd[confirm->step] = confirm->usd;
    if (auto saved = records::save_chain(film_dir, chain); !saved) return fail(std::move(saved).error());
    return std::optional<records::Chain>(std::move(chain));
}

Result<records::Chain> set_chain_state(const std::filesystem::path& film_dir, records::Chain& chain,
                                       records::ChainState state, const EmitChain& emit) {
    chain.state = std::move(state);
    // A dub that a copy on another computer took over is that copy's to save; the page is shown
    // its record as that copy has it.
    if (auto held = jobs::check_hold(film_dir, jobs::chain_hold_name); !held) {
        if (auto theirs = records::load_chain(film_dir); theirs && emit) emit(*theirs);
        return fail(std::move(held).error());
    }
    if (auto saved = records::save_chain(film_dir, chain); !saved) {
        // A folder that went, or that cannot be reached (a share that was cut), cannot keep the
        // record; the page still learns that the dub stopped, so that nothing shows it running.
        if (emit && !std::holds_alternative<records::ChainRunning>(chain.state) &&
            library::film_folder_unreachable(film_dir))
            emit(chain);
        return fail(std::move(saved).error());
    }
    if (emit) emit(chain);
    return chain;
}

std::string cost_basis_text(const prices::Estimate& estimate) {
    const std::string price = price_text(estimate.rate);
    switch (estimate.rate.unit) {
        case prices::RateUnit::audio_hour:
            return text::fixed_decimals(estimate.quantity, 2) + " hours of sound at " + price +
                   " per hour. Your own plan may differ.";
        case prices::RateUnit::million_chars:
            return whole_count(estimate.quantity * 1'000'000.0) + " characters at " + price +
                   " per million. Your own plan may differ.";
        case prices::RateUnit::picture:
            return whole_count(estimate.quantity) + " picture(s) at " + price + " each. Your own plan may differ.";
    }
    return {};
}

std::optional<records::Job> load_chain_job(const std::filesystem::path& film_dir, std::string_view id) {
    auto job = jobs::read_trusted_job(film_dir, id);
    if (!job || job->state == records::JobStatus::done) return std::nullopt;
    return std::move(job).value();
}

}  // namespace core::chain
