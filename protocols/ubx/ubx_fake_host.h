// A recording UBX decoder host for tests and fuzz targets (see
// protocols/nmea/nmea_fake_host.h). Not used by the programs.
#pragma once

#include <string>
#include <string_view>

#include "protocols/nmea/nmea_fake_host.h"
#include "protocols/ubx/ubx_host.h"

namespace horalux {

class CFakeUbxHost final : public CFakeDecoderHostBase<IUbxHost>, public IUbxBinaryLog {
  public:
    [[nodiscard]] UbxHostParts UbxParts() { return {NmeaParts(), this}; }
    [[nodiscard]] bool RawWindowOpen() const override { return rawWindowOpen; }
    [[nodiscard]] bool MessageTextWanted() const override { return messageTextWanted; }
    void WriteBinaryLog(std::string_view message) override {
        ++binaryLogMessages;
        (void)message;
    }

    bool rawWindowOpen = false;
    bool messageTextWanted = true;
    int binaryLogMessages = 0;
};

}  // namespace horalux
