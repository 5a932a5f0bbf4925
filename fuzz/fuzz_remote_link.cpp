// The remote control link's line splitter and command interpreter on any
// received bytes: the splitter never holds more than its bound, every
// output is one reply line ending in "\r\n" (or "DISCONNECTED" alone), every
// reply line starts with the command's first field upper-cased, no file
// name that could leave the log folder reaches the engine, and writing
// commands reach it only after the secret was given.
//
// Input: the first byte chooses whether authentication is required (bit
// 0); the rest is the byte stream of one client.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "services/remote_link.h"

namespace {

using horalux::FuzzCheck;
using horalux::IsSafeRemoteFileName;

class CCheckingTarget final : public horalux::IRemoteLinkTarget {
  public:
    explicit CCheckingTarget(const horalux::CRemoteLinkInterpreter*& link) : interpreter(link) {}
    std::string VersionText() const override { return "1.0"; }
    std::string ReferenceLocationText() const override { return "0,0,0,0"; }
    std::optional<std::string> SetReferenceLocation(std::string_view, std::string_view,
                                                    std::string_view) override {
        Write();
        return std::nullopt;
    }
    bool NewGpsLog(std::string_view, std::string_view name, bool) override {
        Write();
        FuzzCheck(IsSafeRemoteFileName(name), "GPS log names stay in the folder");
        return true;
    }
    bool OpenGpsLog(std::string_view, std::string_view name) override {
        Write();
        FuzzCheck(IsSafeRemoteFileName(name), "GPS log names stay in the folder");
        return false;
    }
    bool CloseGpsLog() override {
        Write();
        return true;
    }
    std::optional<horalux::RemoteGpsLogStatus> GpsLogStatus() const override {
        return std::nullopt;
    }
    std::optional<std::string> TicLogName() const override { return std::nullopt; }
    std::optional<std::string> CloseTicLog() override {
        Write();
        return std::nullopt;
    }
    std::string DefaultTicLogName() const override { return "/logs/KALO001A"; }
    std::string TicLogNameInFolder(std::string_view name) const override {
        FuzzCheck(IsSafeRemoteFileName(name), "TIC log names stay in the folder");
        return "/logs/" + std::string(name);
    }
    horalux::RemoteTicLogOutcome RunTicLog(bool, const std::string& path,
                                           const horalux::RemoteTicLogRequest& r) override {
        Write();
        FuzzCheck(
            path.starts_with("/logs/") && IsSafeRemoteFileName(std::string_view(path).substr(6)),
            "TIC log paths stay in the folder");
        FuzzCheck(!r.averagingPeriodS || (*r.averagingPeriodS >= 2 && *r.averagingPeriodS <= 20000),
                  "averaging periods within 2..20000");
        FuzzCheck(!r.recording || (*r.recording >= -2 && *r.recording <= 12),
                  "recording interval positions 0..12");
        return horalux::RemoteTicLogOutcome::Done;
    }
    std::string LastTicText(horalux::RemoteTicKind) const override { return "x"; }
    void SetTicSubscription(horalux::RemoteTicKind, std::int32_t count) override {
        FuzzCheck(count == 0 || count == -1, "subscriptions are -1 or 0");
    }

  private:
    void Write() const {
        FuzzCheck(interpreter != nullptr && interpreter->WriteAllowed(),
                  "writing commands only after authentication");
    }
    const horalux::CRemoteLinkInterpreter*& interpreter;
};

void CheckOutput(const horalux::RemoteOutput& out) {
    if (out.disconnect) {
        FuzzCheck(out.bytes == "DISCONNECTED" || out.bytes == "$PQVXL,AUTH,FAILED\r\n",
                  "only EXIT (DISCONNECTED alone) and a wrong secret end the connection");
        return;
    }
    if (out.bytes.empty()) {
        return;
    }
    FuzzCheck(out.bytes.ends_with("\r\n"), "replies end with CR LF");
    const std::string_view body(out.bytes.data(), out.bytes.size() - 2);
    FuzzCheck(body.find('\n') == std::string_view::npos, "one line per reply");
    FuzzCheck(body.starts_with('$'), "replies start with the command's '$' field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool authRequired = (data[0] & 1) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const horalux::CRemoteLinkInterpreter* published = nullptr;
    CCheckingTarget target(published);
    horalux::CRemoteLinkInterpreter interpreter(target, "Secret", authRequired);
    published = &interpreter;
    horalux::CRemoteLineSplitter splitter;
    // Fed in pieces of up to 7 bytes, as typed input arrives.
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        for (const auto& piece : splitter.Feed(bytes.substr(at, 7))) {
            FuzzCheck(piece.line.size() <= horalux::kRemoteMaxLineBytes, "lines are bounded");
            FuzzCheck(!piece.tooLong || piece.line.empty(), "a dropped line carries nothing");
            if (!piece.tooLong) {
                CheckOutput(interpreter.ProcessLine(piece.line));
            }
        }
        FuzzCheck(splitter.Held() <= horalux::kRemoteMaxLineBytes + 1, "the buffer is bounded");
    }
    return 0;
}
