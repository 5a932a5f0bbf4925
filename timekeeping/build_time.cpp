/*
 * Reports the build-supplied HORALUX_BUILD_TIME in seconds, or 0 when the build defines none.
 */
#include "timekeeping/build_time.h"

#ifndef HORALUX_BUILD_TIME
#define HORALUX_BUILD_TIME 0
#endif

namespace horalux {

std::int64_t ProgramBuildTime() {
    return static_cast<std::int64_t>(HORALUX_BUILD_TIME);
}

}  // namespace horalux
