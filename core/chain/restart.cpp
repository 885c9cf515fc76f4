#include "core/chain/restart.hpp"

#include <variant>

#include "core/jobs/hold.hpp"

namespace core::chain {

bool pause_left_running(records::Chain& chain) {
    auto* running = std::get_if<records::ChainRunning>(&chain.state);
    if (!running) return false;
    chain.state = records::ChainPaused{running->step};
    return true;
}

void pause_chain_after_restart(const std::filesystem::path& film_dir) {
    auto chain = records::load_chain(film_dir);
    if (!chain || !std::holds_alternative<records::ChainRunning>(chain->state)) return;
    // A dub that another copy of the program runs is left as it stands; one that cannot be held
    // cannot be run either, and stays as it is.
    auto hold = jobs::take_hold(film_dir, jobs::chain_hold_name);
    if (!hold) return;
    chain = records::load_chain(film_dir);
    if (!chain || !pause_left_running(*chain)) return;
    (void)records::save_chain(film_dir, *chain);
}

}  // namespace core::chain
