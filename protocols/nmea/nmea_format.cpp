/*
 * CTextFormatter creates a "C" locale once in its constructor and frees it in its destructor.
 * Format switches the calling thread to that locale and formats into a 256-byte stack buffer. When
 * the text does not fit, it formats a second time into a string sized from the first result. It
 * then restores the thread's previous locale.
 */
#include "protocols/nmea/nmea_format.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace horalux {

CTextFormatter::CTextFormatter() : cLocale(newlocale(LC_ALL_MASK, "C", locale_t{})) {}

CTextFormatter::~CTextFormatter() {
    // newlocale may have failed and left a null handle, which must not be freed.
    if (cLocale != locale_t{}) {
        freelocale(cLocale);
    }
}

std::string CTextFormatter::Format(const char* format, ...) const {
    // uselocale changes the calling thread's locale only, so other threads
    // and the rest of this thread's work are not affected.
    const locale_t previous = cLocale != locale_t{} ? uselocale(cLocale) : locale_t{};
    std::string text;
    char small[256];
    std::va_list args;
    va_start(args, format);
    // needed excludes the terminator; a negative result or zero leaves text empty.
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed > 0 && static_cast<std::size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(needed));
    } else if (needed > 0) {
        // One extra byte for the terminator vsnprintf writes: needed 300 gives size 301, which is
        // cut back to 300 afterwards.
        text.resize(static_cast<std::size_t>(needed) + 1);
        // The first vsnprintf consumed args, so they must be started again before reuse.
        va_start(args, format);
        std::vsnprintf(text.data(), text.size(), format, args);
        va_end(args);
        text.resize(static_cast<std::size_t>(needed));
    }
    if (previous != locale_t{}) {
        uselocale(previous);
    }
    return text;
}

}  // namespace horalux
