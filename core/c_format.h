// printf into a string with numbers in the C locale ("1.5", never "1,5"),
// whatever the process locale: for every text a log, a profile or a peer
// reads. Any thread (the locale is switched for the calling thread only).
#pragma once

#include <string>

namespace horalux {

[[nodiscard]] std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace horalux
