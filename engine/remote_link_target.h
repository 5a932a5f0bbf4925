// The engine's answers to the remote control link: version, reference
// location, the TIC data logs and subscriptions of a CHoralView, and the
// GPS data logs. Engine thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/horal_view.h"
#include "platform/profile_store.h"
#include "services/remote_link.h"

namespace horalux {

// The GPS data log operations of the link over the view's log: the type
// word chooses the log type (an unknown word opens nothing), the log keeps
// the record interval of a log opened at start (every second), and the
// status names the file without its folder.
class CGpsLogLink {
  public:
    explicit CGpsLogLink(CHoralView& engineView) : view(engineView) {}
    [[nodiscard]] bool NewGpsLog(std::string_view type, std::string_view name, bool replace);
    [[nodiscard]] bool OpenGpsLog(std::string_view type, std::string_view name);
    [[nodiscard]] bool CloseGpsLog() { return view.CloseGpsLog(); }
    [[nodiscard]] std::optional<RemoteGpsLogStatus> GpsLogStatus() const;

  private:
    CHoralView& view;
};

class CRemoteLinkEngine final : public IRemoteLinkTarget {
  public:
    // view and profile must outlive the object; version is the program's
    // version number.
    CRemoteLinkEngine(CHoralView& view, IProfileStore& profile, std::string version);

    [[nodiscard]] std::string VersionText() const override { return version; }
    [[nodiscard]] std::string ReferenceLocationText() const override;
    [[nodiscard]] std::optional<std::string> SetReferenceLocation(std::string_view latitude,
                                                                  std::string_view longitude,
                                                                  std::string_view height) override;

    [[nodiscard]] bool NewGpsLog(std::string_view type, std::string_view name,
                                 bool replace) override {
        return gpsLogs.NewGpsLog(type, name, replace);
    }
    [[nodiscard]] bool OpenGpsLog(std::string_view type, std::string_view name) override {
        return gpsLogs.OpenGpsLog(type, name);
    }
    [[nodiscard]] bool CloseGpsLog() override { return gpsLogs.CloseGpsLog(); }
    [[nodiscard]] std::optional<RemoteGpsLogStatus> GpsLogStatus() const override {
        return gpsLogs.GpsLogStatus();
    }

    [[nodiscard]] std::optional<std::string> TicLogName() const override;
    [[nodiscard]] std::optional<std::string> CloseTicLog() override;
    [[nodiscard]] std::string DefaultTicLogName() const override;
    [[nodiscard]] std::string TicLogNameInFolder(std::string_view name) const override;
    [[nodiscard]] RemoteTicLogOutcome RunTicLog(bool create, const std::string& path,
                                                const RemoteTicLogRequest& request) override;

    // The last record of the lowest port that has one; subscriptions apply
    // to every port.
    [[nodiscard]] std::string LastTicText(RemoteTicKind kind) const override;
    void SetTicSubscription(RemoteTicKind kind, std::int32_t count) override;

  private:
    CHoralView& view;
    IProfileStore& profile;
    std::string version;
    CGpsLogLink gpsLogs{view};
    std::string ticLogPath;  // the name the open set was made or opened with
};

}  // namespace horalux
