// Texts that the desktop program shows in a message box; the daemon logs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace horalux {

enum class NoticeKind { Information, Warning, Error };

class INotifier {
  public:
    virtual ~INotifier() = default;
    // Engine thread only: a message box is never raised from a worker thread.
    virtual void Notify(NoticeKind kind, std::string_view text) = 0;
};

}  // namespace horalux
