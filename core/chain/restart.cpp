#include "core/chain/restart.hpp"

#include <variant>

namespace core::chain {

bool pause_left_running(records::Chain& chain) {
    auto* running = std::get_if<records::ChainRunning>(&chain.state);
    if (!running) return false;
    chain.state = records::ChainPaused{running->step};
    return true;
}

void pause_chain_after_restart(const std::filesystem::path& film_dir) {
    auto chain = records::load_chain(film_dir);
    if (!chain || !pause_left_running(*chain)) return;
    (void)records::save_chain(film_dir, *chain);
}

}  // namespace core::chain
