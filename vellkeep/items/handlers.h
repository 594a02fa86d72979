#pragma once
// Handler bodies of the items view. A failure ends the handler and goes no
// further: the save guard has told the user already, and no exception may
// cross the event loop.

#include <functional>

#include "vellkeep/shell/guard.h"

namespace vk {

// A slot (taking whatever the signal passes, and ignoring it) that runs fn
// and swallows its failure.
template <class F>
auto quiet_guard(F fn)
{
    return [fn = std::move(fn)](auto&&...) { guarded(quiet_sink(), fn); };
}

} // namespace vk
