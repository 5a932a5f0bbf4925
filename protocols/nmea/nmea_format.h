// printf-style texts for the decoders' status cells, log records and raw data
// window lines, always in the C locale: a decimal point is "." whatever
// locale the desktop process runs in (the GUI sets the user's locale).
//
// One formatter per decoder; it runs on the engine thread like its owner.
#pragma once

#include <locale.h>

#include <string>

namespace horalux {

class CTextFormatter {
  public:
    CTextFormatter();
    ~CTextFormatter();
    CTextFormatter(const CTextFormatter&) = delete;
    CTextFormatter& operator=(const CTextFormatter&) = delete;

    // The text snprintf would make of format and its arguments in the "C"
    // locale. Texts of any length are returned whole.
    [[nodiscard]] std::string Format(const char* format, ...) const
        __attribute__((format(printf, 2, 3)));

  private:
    // The "C" locale object used for the duration of each call; when it
    // cannot be created the thread's locale is used as it is.
    locale_t cLocale;
};

}  // namespace horalux
