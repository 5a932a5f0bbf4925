// The view's receiver management in one place: the stored GPS interface
// settings, the receiver settings and the timing adjustments (the objects
// behind their dialogs), the operations that send them to the receiver, and
// the receiver search and initialisation, wired to each other and to the
// hub. The view builds one after its hub, position object and steps exist.
// Engine thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "engine/receiver_apply.h"
#include "engine/receiver_init.h"
#include "link/hand_over.h"
#include "link/receiver_hub.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/profile_store.h"
#include "position/gps_nav.h"
#include "receiver/port_dialog.h"
#include "receiver/rx_mode_select.h"
#include "receiver/timing_dialog.h"

namespace horalux {

struct ReceiverSetupLinks {
    IProfileStore& profile;
    CReceiverHub& hub;
    GpsHandOver& handOver;
    ReceiverState& state;
    CSatelliteTable& satellites;
    CGpsTime& gpsTimeCalendar;
    CGpsNav& nav;
    const IClock& clock;
    INotifier& notifier;
    IHubWindows& windows;
    // The view's GPS port (rate, reopening).
    IGpsPortSide& port;
};

class CReceiverSetup {
  public:
    // Everything linked must outlive this object. Hands the hub its
    // receiver operations.
    explicit CReceiverSetup(const ReceiverSetupLinks& links);
    // Takes the operations back from the hub.
    ~CReceiverSetup();
    CReceiverSetup(const CReceiverSetup&) = delete;
    CReceiverSetup& operator=(const CReceiverSetup&) = delete;

    [[nodiscard]] CPortDialog& Interface() { return portDialog; }
    [[nodiscard]] CGpsRxModeSelect& RxSettings() { return rxModeSelect; }
    [[nodiscard]] CTimingDialog& Timing() { return timingDialog; }
    [[nodiscard]] CReceiverApply& Apply() { return apply; }
    [[nodiscard]] CReceiverInit& Init() { return init; }
    [[nodiscard]] const CReceiverInit& Init() const { return init; }
    // "Deep Search" for this run only, the stored value unchanged (nullopt:
    // the stored value).
    void SetDeepSearchOverride(std::optional<bool> on) { interfaceStore.deepSearchOverride = on; }

    // From the Motorola identification.
    void SetNmeaModeSupported(bool supported);
    void SetGalileoCapable(bool capable) { galileoCapable = capable; }
    [[nodiscard]] bool GalileoCapable() const { return galileoCapable; }

    // The LORAN reply handler for the hub's decoders.
    [[nodiscard]] ILoranAcceptor& LoranAcceptor() { return loranAcceptor; }

  private:
    // The receiver settings as the apply operations and the initialisation
    // read them.
    class CSettingsSource final : public IReceiverSettingsSource, public IRxModeSettings {
      public:
        CSettingsSource(CReceiverSetup& owner) : setup(owner) {}
        [[nodiscard]] const GpsRxSettings& RxSettings() const override;
        void SetGpsMode(std::int32_t mode) override;
        [[nodiscard]] TimingValues Timing() const override;
        [[nodiscard]] std::optional<ReferencePosition> Reference() const override;
        [[nodiscard]] std::string CmcAccessCode() const override;
        void Reload() override;
        void SwitchOffSixChannelAndLocalTime() override;
        [[nodiscard]] bool SixChannelMode() const override;
        [[nodiscard]] bool LocalTimeMode() const override;

      private:
        CReceiverSetup& setup;
    };
    class CInterfaceStore final : public IGpsInterfaceStore {
      public:
        explicit CInterfaceStore(CPortDialog& dialog) : portDialog(dialog) {}
        [[nodiscard]] bool NoGpsInit() const override { return portDialog.NoGpsInit(); }
        [[nodiscard]] bool AutoRestart() const override { return portDialog.AutoRestart(); }
        [[nodiscard]] bool DeepSearch() const override {
            return deepSearchOverride.value_or(portDialog.DeepSearch());
        }
        [[nodiscard]] InterfaceMode StoredInterfaceMode() const override {
            return portDialog.GetInterfaceMode();
        }
        [[nodiscard]] std::int32_t StoredPortRate() const override {
            return portDialog.BitsPerSecond();
        }
        void StoreInterfaceMode(InterfaceMode mode) override {
            (void)portDialog.StoreInterfaceMode(mode);
        }
        void StorePortRate(std::int32_t bitsPerSecond) override {
            (void)portDialog.StorePortRate(bitsPerSecond);
        }
        bool GetStoredIdentity(ReceiverIdentity& identity) const override {
            return portDialog.GetStoredIdentity(identity);
        }

        // This run's "Deep Search" in place of the stored one (nullopt: the
        // stored one).
        std::optional<bool> deepSearchOverride;

      private:
        CPortDialog& portDialog;
    };
    // horaluxd has no GPS interface dialog: it is always cancelled.
    class CNoInterfaceDialog final : public IGpsInterfaceDialog {
      public:
        std::optional<GpsInterfaceChoice> ShowGpsInterfaceDialog() override { return std::nullopt; }
    };
    class CApplyView final : public IReceiverApplyView {
      public:
        explicit CApplyView(CGpsNav& position) : nav(position) {}
        void SetFixDimension(std::int32_t dimension) override { nav.SetFixDimension(dimension); }

      private:
        CGpsNav& nav;
    };

    CReceiverHub& hub;
    CGpsNav& nav;
    // The Motorola NMEA entry is offered until an identification says the
    // receiver has no NMEA mode, so that a stored "Motorola NMEA" is kept.
    CPortDialog portDialog;
    CGpsRxModeSelect rxModeSelect;
    CTimingDialog timingDialog;
    bool galileoCapable = false;
    CSettingsSource settingsSource{*this};
    CInterfaceStore interfaceStore{portDialog};
    CNoInterfaceDialog noDialog;
    CApplyView applyView{nav};
    CReceiverApply apply;
    CReceiverApplyCalls applyCalls{apply};
    CGpsNavForInit navForInit{nav};
    CLoranReplyAcceptor loranAcceptor;
    CReceiverInit init;
    CReceiverOperations operations{init, applyCalls};
};

}  // namespace horalux
