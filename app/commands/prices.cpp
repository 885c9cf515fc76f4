// The price table the quotes are priced against.

#include "app/commands/commands.hpp"
#include "core/prices/prices.hpp"

namespace app::commands {

// The user's own rates are not applied here; they replace a listed price only in a quote.
Outcome price_table(App&, const Args&) { return json_answer(core::prices::price_table()); }

}  // namespace app::commands
