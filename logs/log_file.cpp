/*
 * Small helpers for the data log writers: cleaning configuration text for output, turning errno
 * values into text, opening an append-only regular file without following links, and checking by
 * device and inode that a name still refers to an open descriptor.
 */
#include "logs/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace horalux {

std::string WithoutCrAndTrailingLf(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') {
            clean.push_back(c);
        }
    }
    // Only line feeds at the very end are dropped; an inner LF stays, e.g. "a\r\nb\r\n" becomes
    // "a\nb".
    while (!clean.empty() && clean.back() == '\n') {
        clean.pop_back();
    }
    return clean;
}

std::string ErrnoText(int code) {
    return std::generic_category().message(code);
}

bool NameIsFile(const std::string& name, int fd) {
    struct stat byName {};
    struct stat byFd {};
    // lstat, not stat, so a symbolic link now standing at the name compares as a different file
    // and the result is false.
    return ::lstat(name.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

int OpenRegularLogFile(const std::string& name, int creationFlags, std::string& error) {
    const int fd =
        ::open(name.c_str(),
               creationFlags | O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = ErrnoText(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return -1;
    }
    return fd;
}

}  // namespace horalux
