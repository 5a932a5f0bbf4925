/*
 * Bridges a simulated receiver to a pseudo-terminal the program opens as its serial port. Open
 * builds the line step by step (master, unlock, own slave descriptor set raw at the receiver's
 * rate, non-blocking master, optional link), then registers the master with the event loop and
 * starts the stream. Bytes the program writes come out of the master in OnMasterReadable and go to
 * the CSimStream. The stream writes back through WriteMaster and checks SettingsMatch, both handed
 * to it as callbacks in the constructor. Close undoes everything, runs at the start of Open and in
 * the destructor, and can be repeated, so Open may be called again.
 */
#include "sim/sim_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "link/serial_port.h"

namespace horalux::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;

// Resetting fd to -1 makes a second call a no-op, which matters because Close runs on every
// failure path, in Open and in the destructor.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Callers invoke this right after the failing system call, while errno still holds that call's
// error.
LinkResult SystemFailure(const std::string& what) {
    return LinkResult::Failure(what + ": " + ErrorText(errno));
}

// Replaces a symbolic link an earlier run left at path; refuses any other
// file there.
LinkResult MakeLink(const std::string& target, const std::string& path) {
    struct stat info {};
    // lstat examines the link itself, so a link whose target is gone is still found and replaced;
    // a missing path goes straight to symlink.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            return LinkResult::Failure(path + " exists and is not a symbolic link");
        }
        if (::unlink(path.c_str()) != 0) {
            return SystemFailure("cannot remove the old link " + path);
        }
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        return SystemFailure("cannot make the link " + path);
    }
    return LinkResult::Success();
}

// The target of the symbolic link at path; empty when it is none.
std::string LinkTarget(const std::string& path) {
    std::array<char, 4096> buffer{};
    // readlink fails when path is missing or not a link, giving the empty string that Close
    // compares with devicePath.
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string();
}

}  // namespace

CSimPtyTransport::CSimPtyTransport(IEventLoop& eventLoop, const IClock& clock,
                                   ISimReceiver& simReceiver, SimFaults faults)
    : loop(eventLoop), receiver(simReceiver) {
    // The stream reaches the pseudo-terminal only through these two callbacks, which capture this.
    CSimStream::Line line;
    line.write = [this](std::string_view bytes) { return WriteMaster(bytes); };
    line.settingsMatch = [this](std::int32_t rate) { return SettingsMatch(rate); };
    stream = std::make_unique<CSimStream>(loop, clock, receiver, faults, std::move(line));
}

CSimPtyTransport::~CSimPtyTransport() {
    Close();
}

void CSimPtyTransport::SetCommandHandler(std::function<void(const std::string&)> handler) {
    stream->SetCommandHandler(std::move(handler));
}

LinkResult CSimPtyTransport::Open(const std::string& wantedLink) {
    // Releases any earlier pseudo-terminal, watch and link before a new one is made.
    Close();
    masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd < 0) {
        return SystemFailure("cannot make a pseudo-terminal");
    }
    std::array<char, 256> name{};
    if (::grantpt(masterFd) != 0 || ::unlockpt(masterFd) != 0 ||
        ::ptsname_r(masterFd, name.data(), name.size()) != 0) {
        // The text is built before Close, whose close calls could change errno.
        const LinkResult failure = SystemFailure("cannot unlock the pseudo-terminal");
        Close();
        return failure;
    }
    devicePath = name.data();
    slaveFd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveFd < 0) {
        const LinkResult failure = SystemFailure("cannot open " + devicePath);
        Close();
        return failure;
    }
    // Raw 8N1 at the receiver's rate until the program sets its own.
    SerialSettings settings;
    // The program may later change the slave's rate; SettingsMatch detects that.
    settings.bitsPerSecond = receiver.Rate();
    const LinkResult configured = ConfigureSerialFd(slaveFd, settings);
    if (!configured.ok) {
        const std::string reason = "cannot set up " + devicePath + ": " + configured.errorText;
        Close();
        return LinkResult::Failure(reason);
    }
    // A non-blocking master lets OnMasterReadable read until EAGAIN and WriteMaster return at once
    // instead of stalling the event loop.
    const int flags = ::fcntl(masterFd, F_GETFL);
    if (flags < 0 || ::fcntl(masterFd, F_SETFL, flags | O_NONBLOCK) < 0) {
        const LinkResult failure = SystemFailure("cannot set up the pseudo-terminal");
        Close();
        return failure;
    }
    // The link comes after every other step that can fail, and linkPath is set only on success, so
    // Close removes only a link this object made.
    if (!wantedLink.empty()) {
        const LinkResult linked = MakeLink(devicePath, wantedLink);
        if (!linked.ok) {
            Close();
            return linked;
        }
        linkPath = wantedLink;
    }
    // Reads are watched and the stream started only after every step succeeded.
    watch = loop.WatchFd(masterFd, POLLIN, [this](short revents) { OnMasterReadable(revents); });
    stream->Start();
    return LinkResult::Success();
}

void CSimPtyTransport::Close() {
    // The stream stops first, while the descriptors are still open.
    stream->Stop();
    if (watch != 0) {
        loop.UnwatchFd(watch);
        watch = 0;
    }
    if (!linkPath.empty()) {
        // devicePath is still set here; a link that no longer points at this device is left alone.
        if (LinkTarget(linkPath) == devicePath) {
            (void)::unlink(linkPath.c_str());
        }
        linkPath.clear();
    }
    CloseFd(slaveFd);
    CloseFd(masterFd);
    devicePath.clear();
}

bool CSimPtyTransport::SettingsMatch(std::int32_t receiverRate) const {
    // Not open: reported as a match, so nothing is garbled.
    if (masterFd < 0) {
        return true;
    }
    // On a pseudo-terminal master TCGETS2 reads the slave's settings.
    const std::optional<SerialLineState> state = ReadSerialLineState(masterFd);
    if (!state) {
        return true;
    }
    // Example: the program sets 9600 8N1 and receiverRate is 9600, giving true; 9600 with 7 data
    // bits and even parity, false; receiverRate 0 or below is always false.
    const std::uint32_t rate =
        state->outputBitsPerSecond != 0 ? state->outputBitsPerSecond : state->inputBitsPerSecond;
    return receiverRate > 0 && rate == static_cast<std::uint32_t>(receiverRate) &&
           state->dataBits == 8 && state->parity == Parity::None && state->stopBits == 1;
}

void CSimPtyTransport::OnMasterReadable(short /*revents*/) {
    std::array<char, kReadChunk> buffer{};
    // Reading repeats in 4096-byte pieces until EAGAIN, so one readiness notice drains everything
    // buffered; masterFd is re-checked each pass in case the master closed while bytes were
    // handled.
    while (masterFd >= 0) {
        const ssize_t got = ::read(masterFd, buffer.data(), buffer.size());
        if (got <= 0) {
            return;  // drained (EAGAIN); the slave kept open rules out a hang-up
        }
        stream->OnProgramBytes(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

std::size_t CSimPtyTransport::WriteMaster(std::string_view bytes) {
    if (masterFd < 0) {
        return 0;
    }
    // A partial write returns its count; -1 reports 0.
    const ssize_t written = ::write(masterFd, bytes.data(), bytes.size());
    // Full (nobody reads the slave): the bytes are lost, as on a real line.
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

}  // namespace horalux::sim
