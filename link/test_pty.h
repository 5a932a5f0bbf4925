// Test helpers for the port tests: a pseudo-terminal pair that plays the
// receiver, and a stop eventfd. Tests only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace horalux::test {

// A pseudo-terminal pair: the port under test opens the slave by its path,
// the test plays the receiver on the master side.
class CPty {
  public:
    CPty() {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            ::close(slave);
            path_ = name;
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~CPty() { CloseMaster(); }
    CPty(const CPty&) = delete;
    CPty& operator=(const CPty&) = delete;

    [[nodiscard]] bool Ok() const { return master_ >= 0; }
    [[nodiscard]] const std::string& Path() const { return path_; }
    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Collects what the port wrote until `count` bytes came or 5 s passed.
    [[nodiscard]] std::string Receive(std::size_t count) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

  private:
    int master_ = -1;
    std::string path_;
};

// An eventfd for stop requests, closed at the end of the test.
class CStopFd {
  public:
    CStopFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~CStopFd() { ::close(fd_); }
    CStopFd(const CStopFd&) = delete;
    CStopFd& operator=(const CStopFd&) = delete;
    [[nodiscard]] int Fd() const { return fd_; }
    void Signal() const {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

  private:
    int fd_;
};

}  // namespace horalux::test
