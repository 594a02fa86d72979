#pragma once
// The random password generator: characters from up to four sets, at least
// one of every chosen set, uniformly drawn from the system's generator.

#include <QString>

namespace vk {

// A random password. `length` is clamped to 8..128; with no set chosen the
// lower-case letters serve alone; `avoid_ambiguous` leaves out "Il1O0o".
// Never throws for any combination of options.
QString generate(int length = 20, bool upper = true, bool lower = true, bool digits = true,
                 bool symbols = true, bool avoid_ambiguous = true);

} // namespace vk
