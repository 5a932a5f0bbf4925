// File handling shared by the GPS and TIC data logs: opening a log file
// safely and checking that its name still names it. Engine thread only.
#pragma once

#include <string>
#include <string_view>

namespace horalux {

// A configuration text as the logs write it: every CR removed, and the
// line feeds at its end.
[[nodiscard]] std::string WithoutCrAndTrailingLf(std::string_view text);

// The operating system's text for an errno value.
[[nodiscard]] std::string ErrnoText(int code);

// The name still names the open file (same device and inode): it was
// neither removed nor replaced since it was opened.
[[nodiscard]] bool NameIsFile(const std::string& name, int fd);

// Opens name for appending writes with the creation flags given (O_CREAT,
// O_EXCL, O_TRUNC or none), mode 0644. A symbolic link at the name is
// refused, never followed (O_NOFOLLOW); a FIFO cannot stall the engine
// (O_NONBLOCK) and, like anything but a regular file, is refused. The
// descriptor, or -1 with the reason in error.
[[nodiscard]] int OpenRegularLogFile(const std::string& name, int creationFlags,
                                     std::string& error);

}  // namespace horalux
