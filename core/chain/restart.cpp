#include "core/chain/restart.hpp"

#include <variant>

#include "core/records/chain.hpp"

namespace core::chain {

void pause_chain_after_restart(const std::filesystem::path& film_dir) {
    auto chain = records::load_chain(film_dir);
    if (!chain) return;
    auto* running = std::get_if<records::ChainRunning>(&chain->state);
    if (!running) return;
    chain->state = records::ChainPaused{running->step};
    (void)records::save_chain(film_dir, *chain);
}

}  // namespace core::chain
