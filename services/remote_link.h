// The remote control link's line protocol: "$PQVXL" command lines (comma
// separated fields, optional "*hh" checksum) read from one TCP client, each
// answered with one reply line that echoes the command's fields and ends
// with a result word.
//
// Differences from a plain upper-casing reader, on purpose:
//   - keywords are compared without case, while file names and the shared
//     secret keep the case they were sent in;
//   - the checksum is computed over the bytes as received;
//   - a file name sent over the link must be a bare name inside the log
//     folder: no '/', '\\', ':', "..", NUL or control bytes;
//   - with authentication required, commands that write or delete files
//     or move the reference location answer "DENIED" until
//     "$PQVXL,AUTH,<secret>" was accepted (the secret is everything after
//     "AUTH,", compared in constant time; a wrong one ends the connection).
//
// Pure logic: the engine answers through IRemoteLinkTarget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace horalux {

// A line longer than this (without its end) is dropped with
// kRemoteLineTooLongReply.
inline constexpr std::size_t kRemoteMaxLineBytes = 512;
inline constexpr std::string_view kRemoteLineTooLongReply = "$PQVXL,ERROR,LINETOOLONG";
inline constexpr std::string_view kRemoteConnectedLine = "$PQVXL,CONNECTED";
inline constexpr std::string_view kRemoteRejectLine = "$PQVXL,REJECT,INUSE";
inline constexpr std::string_view kRemoteDisconnectedText = "DISCONNECTED";

// The TIC data log options a command gave; nullopt keeps the stored value.
struct RemoteTicLogRequest {
    std::optional<std::int32_t> fileStyle;       // 0 space, 1 comma, 2 tab
    std::optional<std::int32_t> timeStampStyle;  // 0 calendar, 1 MJD, 2 Excel
    bool replace = false;
    // Time data recording: nullopt keeps the stored state; -1 on with the
    // stored interval; -2 off; 0..12 on with that interval list position.
    std::optional<std::int32_t> recording;
    std::optional<bool> internalAveraging;  // with averagingPeriodS
    std::optional<std::int32_t> averagingPeriodS;
    std::optional<bool> autoRestart;
    std::optional<bool> saveSatsEvents;

    friend bool operator==(const RemoteTicLogRequest&, const RemoteTicLogRequest&) = default;
};

inline constexpr std::int32_t kRemoteRecordingStoredInterval = -1;
inline constexpr std::int32_t kRemoteRecordingOff = -2;

enum class RemoteTicLogOutcome { Done, BadName, Failed };

struct RemoteGpsLogStatus {
    std::string typeWord;  // "RAW", "PVT", "BINARY", "RINEX" or "NMEA"
    std::string fileName;
};

enum class RemoteTicKind { Time, Average };

// What the engine answers. Engine thread only.
class IRemoteLinkTarget {
  public:
    virtual ~IRemoteLinkTarget() = default;

    // The program's version number.
    [[nodiscard]] virtual std::string VersionText() const = 0;

    // The reference location as "%10.7f,%11.7f,%0.2f,%0.2f" (latitude,
    // longitude in degrees, height above the ellipsoid, above mean sea level).
    [[nodiscard]] virtual std::string ReferenceLocationText() const = 0;
    // Parses the three texts as the reference position entry does (height
    // above mean sea level), sets the reference location and returns its
    // new text; nullopt when a text is refused or the location is unusable.
    [[nodiscard]] virtual std::optional<std::string> SetReferenceLocation(
        std::string_view latitude, std::string_view longitude, std::string_view height) = 0;

    // GPS data logs. type is the upper-case word ("RAW", "BINARY", "PVT",
    // "NMEA", "RINEX" or anything else); name a checked bare file name.
    [[nodiscard]] virtual bool NewGpsLog(std::string_view type, std::string_view name,
                                         bool replace) = 0;
    [[nodiscard]] virtual bool OpenGpsLog(std::string_view type, std::string_view name) = 0;
    [[nodiscard]] virtual bool CloseGpsLog() = 0;
    [[nodiscard]] virtual std::optional<RemoteGpsLogStatus> GpsLogStatus() const = 0;

    // TIC data logs. The name of the open set, nullopt when closed.
    [[nodiscard]] virtual std::optional<std::string> TicLogName() const = 0;
    // Closes the set: its name, nullopt on failure.
    [[nodiscard]] virtual std::optional<std::string> CloseTicLog() = 0;
    // The stored folder + prefix + day of year + "A".
    [[nodiscard]] virtual std::string DefaultTicLogName() const = 0;
    // A checked bare name placed in the stored folder.
    [[nodiscard]] virtual std::string TicLogNameInFolder(std::string_view name) const = 0;
    // Stores the request's choices and creates (create) or opens the set.
    // Without request.replace an existing file is not overwritten (Failed).
    [[nodiscard]] virtual RemoteTicLogOutcome RunTicLog(bool create, const std::string& path,
                                                        const RemoteTicLogRequest& request) = 0;

    // TIC data subscriptions: the last record text of the kind, and the
    // subscription (-1 every new record, 0 off).
    [[nodiscard]] virtual std::string LastTicText(RemoteTicKind kind) const = 0;
    virtual void SetTicSubscription(RemoteTicKind kind, std::int32_t count) = 0;
};

// Splits received bytes into lines: LF ends a line, a CR before it is
// dropped. A line longer than kRemoteMaxLineBytes is discarded up to its
// end; Feed reports it once, and the splitter never holds more than the
// bound.
class CRemoteLineSplitter {
  public:
    struct Piece {
        std::string line;
        bool tooLong = false;  // line is empty; the reply is due
    };
    std::vector<Piece> Feed(std::string_view bytes);
    [[nodiscard]] std::size_t Held() const { return buffer.size(); }

  private:
    std::string buffer;
    bool discarding = false;
};

// Whether a name sent over the link may name a file in the log folder.
[[nodiscard]] bool IsSafeRemoteFileName(std::string_view name);

// "hh" of the line's checksum: the XOR of the bytes between the '$' (the
// first byte) and the '*', upper-case hex.
[[nodiscard]] std::string RemoteChecksum(std::string_view body);

struct RemoteOutput {
    std::string bytes;        // to send: reply lines with "\r\n", or DISCONNECTED
    bool disconnect = false;  // close the connection once bytes are sent
};

class CRemoteLinkInterpreter {
  public:
    // secret: empty = no authentication; authRequired: the secret guards
    // the commands that write (the server asks for it beyond loopback).
    CRemoteLinkInterpreter(IRemoteLinkTarget& target, std::string secret, bool authRequired);

    // One received line (without its end): the checksum and prefix rules,
    // then the command. Lines that fail them give no output.
    [[nodiscard]] RemoteOutput ProcessLine(std::string_view line);
    // A new client: authentication is forgotten.
    void ResetSession() { authenticated = false; }
    [[nodiscard]] bool WriteAllowed() const { return !authRequired || authenticated; }

  private:
    [[nodiscard]] RemoteOutput Execute(std::string_view line);

    IRemoteLinkTarget& target;
    std::string secret;
    bool authRequired;
    bool authenticated = false;
};

}  // namespace horalux
