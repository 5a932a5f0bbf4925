// The engine's side of the decoder host interfaces: what a decoder asks of
// the program is answered by the view, its hub and its position object.
// Engine thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/decoder_host.h"
#include "logs/gps_logs.h"
#include "protocols/cmc/cmc_host.h"
#include "protocols/nmea/nmea_host.h"
#include "protocols/oncore/oncore_host.h"
#include "protocols/ubx/ubx_host.h"

namespace horalux {

class CHoralView;

// The calls every decoder makes, answered by the view. Host is the
// protocol's own host interface (derived from IDecoderHost).
template <class Host>
class CViewDecoderHost : public Host {
  public:
    explicit CViewDecoderHost(CHoralView& owner) : view(owner) {}

    ReceiverState& State() override;
    CSatelliteTable& Satellites() override;
    CGpsNavBase& Nav() override;
    CGpsTime& GpsTimeCalendar() override;
    void SendCommand(std::string_view bytes) override;
    void SyncPcClock() override;
    void UpdateClockDisplay() override;
    void SetAntennaState(std::int32_t state) override;
    void SetNavigationState(std::int32_t state) override;
    void LogConfigLine(std::string_view line) override;
    [[nodiscard]] bool ReceiverOnLocalTime() const override;
    [[nodiscard]] std::int64_t EarliestPlausibleTime() const override;

  protected:
    CHoralView& view;
};

// The GPS data log as the decoders see it: binary messages (Motorola, UBX,
// CMC) for the binary and RINEX logs, text lines and records for the PVT
// log, the receiver's software date for its header. The view keeps no
// satellite event option, so no status cell goes to the configuration log.
class CViewDecoderLogs final : public IOncoreDataLog,
                               public INmeaDataLog,
                               public IUbxBinaryLog,
                               public ICmcBinaryLog {
  public:
    explicit CViewDecoderLogs(CGpsLogs& gpsLogs) : logs(gpsLogs) {}

    [[nodiscard]] bool SaveSatsEvents() const override { return false; }
    void WriteGpsBinaryLog(std::string_view message) override {
        logs.WriteBinaryLogMessage(message);
    }
    void WriteGpsLogLine(std::string_view line) override {
        logs.WriteLogRecord(GpsLogType::Pvt, line);
    }
    void SetRxSoftwareDate(std::string_view text) override { logs.SetRxSoftwareDate(text); }
    [[nodiscard]] bool LogSatEvents() const override { return false; }
    // Records are built only for an open PVT log in a due second.
    [[nodiscard]] bool LogRecordDue() const override {
        return logs.GpsLogOpen() && logs.CurrentType() == GpsLogType::Pvt && logs.LogRecordDue();
    }
    void WriteLogRecord(std::string_view record) override {
        logs.WriteLogRecord(GpsLogType::Pvt, record);
    }
    void WriteBinaryLog(std::string_view message) override { logs.WriteBinaryLogMessage(message); }
    void WriteBinaryLogMessage(std::string_view message) override {
        logs.WriteBinaryLogMessage(message);
    }

  private:
    CGpsLogs& logs;
};

// The Motorola decoder's host: freshness counters and timers 3 and 4 are
// the hub's; the geoid separation comes from the position part. The view
// has no satellite grid or receiver ID window; of the parts
// (OncoreHostParts) its decoder is given only the GPS data log.
class COncoreViewHost final : public CViewDecoderHost<IOncoreHost> {
  public:
    using CViewDecoderHost::CViewDecoderHost;

    [[nodiscard]] std::int32_t PositionFreshness(OncorePositionMessage message) const override;
    void SetPositionFreshness(OncorePositionMessage message, std::int32_t seconds) override;
    void StartTimer(OncoreTimer timer, std::chrono::milliseconds period) override;
    void StopTimer(OncoreTimer timer) override;
    [[nodiscard]] bool TextLinesWanted() const override;
    // The hub echoes every returned text to the raw data queue.
    [[nodiscard]] bool ReplyTextWanted() const override { return true; }
    [[nodiscard]] std::int32_t PositionMode() const override;
    [[nodiscard]] double GeoidSeparation(double latDeg, double lonDeg) const override;
    void RecordPositionReceiptTime() override;
    void SetTimingAccuracy(std::uint16_t accuracyNs) override;
    [[nodiscard]] bool ShowNextTraimStatus() const override;
    void ClearShowNextTraimStatus() override;
    void ArmPpsEvents() override;
    void SetNmeaModeSupported(bool supported) override;
    void SetGalileoCapable(bool capable) override;
};

// The NMEA and u-blox decoders' host (the u-blox one adds the raw window).
// The view has no satellite grid, status output or receiver ID window; of
// the parts (NmeaHostParts, UbxHostParts) its decoders are given only the
// GPS data log.
template <class Host>
class CNmeaViewHostBase : public CViewDecoderHost<Host> {
  public:
    using CViewDecoderHost<Host>::CViewDecoderHost;

    void ReportFix(double latDeg, double lonDeg, double haeM, double mslM) override;
    [[nodiscard]] std::int64_t MonotonicMs() const override;
};

class CNmeaViewHost final : public CNmeaViewHostBase<INmeaHost> {
  public:
    using CNmeaViewHostBase::CNmeaViewHostBase;
};

class CUbxViewHost final : public CNmeaViewHostBase<IUbxHost> {
  public:
    using CNmeaViewHostBase::CNmeaViewHostBase;
    [[nodiscard]] bool RawWindowOpen() const override;
    // The hub echoes every returned text to the raw data queue.
    [[nodiscard]] bool MessageTextWanted() const override { return true; }
};

// The CMC decoder's host. The view has no satellite grid, status bar or
// receiver ID window; of the parts (CmcHostParts) its decoder is given only
// the GPS data log.
class CCmcViewHost final : public CNmeaViewHostBase<ICmcHost> {
  public:
    using CNmeaViewHostBase::CNmeaViewHostBase;
    [[nodiscard]] double GeoidSeparation(double latDeg, double lonDeg) const override;
    [[nodiscard]] bool RawWindowOpen() const override;
    // The hub echoes every returned text to the raw data queue.
    [[nodiscard]] bool MessageTextWanted() const override { return true; }
};

}  // namespace horalux
