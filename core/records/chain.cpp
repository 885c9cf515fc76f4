#include "core/records/chain.hpp"

#include <cmath>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/library/shared_record.hpp"

namespace core::records {
namespace {

std::string step_name(ChainStep step) {
    for (const auto& [name, value] : json::descriptor_of<ChainStep>.variants)
        if (value == step) return std::string(name);
    return {};
}

// The sentence that refuses a record which could not be read back once written.
std::optional<std::string> unsavable_amount(const Chain& chain) {
    if (const auto* confirm = std::get_if<ChainConfirmCost>(&chain.state)) {
        if (!std::isfinite(confirm->cost.usd))
            return "The cost estimate for the " + step_name(confirm->step) +
                   " step is not a finite number, so the full dub's progress was not saved.";
    }
    for (const auto& [step, usd] : chain.confirmed_usd) {
        if (!std::isfinite(usd))
            return "The amount confirmed for the " + step_name(step) +
                   " step is not a finite number, so the full dub's progress was not saved.";
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path chain_path(const std::filesystem::path& film_dir) {
    return film_dir / ".work" / "chain.json";
}

Result<void> save_chain(const std::filesystem::path& film_dir, Chain& chain) {
    if (auto refusal = unsavable_amount(chain)) return fail(CoreError::message(std::move(*refusal)));
    // The caller's record carries the time of this save even when the write below fails.
    chain.updated_at = unix_now();
    // A chain holds no path, so writing it cannot fail.
    std::string text = *json::to_pretty_json(chain);
    // A film that never ran a job has no .work folder yet, and its first answer to the dub must
    // still be kept.
    if (auto made = library::make_film_subfolder(film_dir, film_dir / ".work"); !made) return made;
    return library::write_atomic(chain_path(film_dir), text);
}

std::optional<Chain> load_chain(const std::filesystem::path& film_dir) {
    // Another computer may be replacing the record through a share as it is read.
    auto read = library::read_shared_record<Chain>(chain_path(film_dir), library::record_file_limit);
    if (!read) return std::nullopt;
    return std::move(read).value();
}

}  // namespace core::records
