/*
 * Formats printf-style text into a std::string with the C locale switched in for the calling
 * thread only, then puts that thread's previous locale back. A 128-byte stack buffer serves short
 * results. Longer ones need a second vsnprintf pass into the string, which uses a va_list copied
 * before the first pass used up the arguments. A formatting error gives an empty string.
 */
#include "core/c_format.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>

namespace horalux {
namespace {

// One "C" locale object for the whole process; uselocale switches only the
// calling thread.
locale_t CLocale() {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return cLocale;
}

}  // namespace

std::string FormatC(const char* format, ...) {
    const locale_t c = CLocale();
    const locale_t previous =
        c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
    char small[128];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (needed >= 0) {
        const auto length = static_cast<std::size_t>(needed);
        if (length < sizeof small) {
            text.assign(small, length);
        } else {
            // The extra byte leaves room for vsnprintf's terminator, and the resize after the pass
            // drops it again.
            text.resize(length + 1);
            (void)std::vsnprintf(text.data(), text.size(), format, again);
            text.resize(length);
        }
    }
    va_end(again);
    if (previous != static_cast<locale_t>(nullptr)) {
        (void)uselocale(previous);
    }
    return text;
}

}  // namespace horalux
