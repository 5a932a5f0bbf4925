// A recording CMC decoder host for tests and fuzz targets (see
// protocols/nmea/nmea_fake_host.h). Not used by the programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocols/cmc/cmc_host.h"
#include "protocols/nmea/nmea_fake_host.h"

namespace horalux {

// Records what the CMC decoder writes and answers its queries from public fields that a test sets
// before decoding. The object serves as its own binary log and status bar.
class CFakeCmcHost final : public CFakeDecoderHostBase<ICmcHost>,
                           public ICmcBinaryLog,
                           public ICmcStatusBar {
  public:
    // Hands this object in as both optional parts, so a decoder built with these parts writes into
    // binaryLogMessages and statusBarText.
    [[nodiscard]] CmcHostParts CmcParts() { return {NmeaParts(), this, this}; }
    // Gives the same separation whatever latitude and longitude are asked, so a test can pick one
    // value for a whole run.
    [[nodiscard]] double GeoidSeparation(double /*latDeg*/, double /*lonDeg*/) const override {
        return geoidSeparationM;
    }
    [[nodiscard]] bool RawWindowOpen() const override { return rawWindowOpen; }
    [[nodiscard]] bool MessageTextWanted() const override { return messageTextWanted; }
    void WriteBinaryLogMessage(std::string_view message) override {
        binaryLogMessages.emplace_back(message);
    }
    // Keeps only the latest text, because each call replaces the one before.
    void ShowStatusBarMessage(std::string_view text) override { statusBarText.assign(text); }

    bool rawWindowOpen = false;
    // True by default, so the decoder returns its full text unless a test turns this off.
    bool messageTextWanted = true;
    double geoidSeparationM = 0.0;
    std::vector<std::string> binaryLogMessages;
    std::string statusBarText;
};

}  // namespace horalux
