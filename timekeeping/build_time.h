// The program's build time.
#pragma once

#include <cstdint>

namespace horalux {

// UTC seconds since 1970 at which this program was configured for building.
// A GPS time earlier than this cannot be right and is never applied to the
// PC clock.
[[nodiscard]] std::int64_t ProgramBuildTime();

}  // namespace horalux
