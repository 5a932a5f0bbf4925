/*
 * Holds one constant object of each receiver family driver for the whole program, and a fixed
 * array of pointers to them whose order is the deep search order. ReceiverDrivers hands out that
 * array, and ProbeDriver and SetUpDriver scan it and return the first driver matching the mode, or
 * nullptr when none does.
 */
#include "link/drivers/receiver_driver.h"

#include <array>

#include "link/drivers/family_drivers.h"
#include "link/drivers/motorola_driver.h"

namespace horalux {

namespace {

// The drivers are constant: one of each for the whole program.
const CMotorolaBinaryDriver kMotorolaBinary;
const CMotorolaNmeaDriver kMotorolaNmea;
const CLoranDriver kLoran;
const CUbloxDriver kUblox;
const CNmeaDriver kNmea;
const CCmcDriver kCmc;

const std::array<const IReceiverDriver*, 6> kDrivers = {&kMotorolaBinary, &kUblox, &kMotorolaNmea,
                                                        &kNmea,           &kCmc,   &kLoran};

}  // namespace

std::span<const IReceiverDriver* const> ReceiverDrivers() {
    return kDrivers;
}

const IReceiverDriver* ProbeDriver(InterfaceMode mode) {
    for (const IReceiverDriver* driver : kDrivers) {
        if (driver->ProbeMode() == mode) {
            return driver;
        }
    }
    return nullptr;
}

// The first match wins, so if two drivers served one mode, the one earlier in kDrivers would be
// returned.
const IReceiverDriver* SetUpDriver(InterfaceMode mode) {
    for (const IReceiverDriver* driver : kDrivers) {
        if (driver->Serves(mode)) {
            return driver;
        }
    }
    return nullptr;
}

}  // namespace horalux
