/*
 * Keeps a weighted running average of receiver fixes, the distances in metres between the
 * reference, average and current positions with their running mean squares and RMS, a timing-error
 * estimate, and lock and unlock tracking. The constructor loads the reference, then the averaging
 * settings, then the stored averages, and the destructor writes the averages back through the
 * profile store. ReportFix drops unusable fixes, stores the rest and runs one averaging step. That
 * step does nothing while `locked` is false; only UpdateLockState sets that flag. Each step
 * advances its counters before UpdateTiming, UpdateHorizontal and UpdateVertical divide by them.
 */
#include "position/gps_nav.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

#include "core/gps_time.h"
#include "position/number_text.h"
#include "position/position_text.h"

namespace horalux {
namespace {

// Used for a degree of latitude directly, and for a degree of longitude after scaling by the
// cosine of the latitude in MetresPerDegreeLonAt.
constexpr double kMetresPerDegree = 111111.1;
// π/180 rounded to six figures.
constexpr double kRadiansPerDegree = 0.0174533;
constexpr double kMaxFilterCount = 999999.0;
constexpr std::string_view kNoTimingText = "No Timing Solution. Not enough satellites tracked.";

// Stored-average values ("Averaging Data").
constexpr std::string_view kAvgPositionKey = "Averages - Position";
constexpr std::string_view kAvgWeightsKey = "Averages - Weights";
constexpr std::string_view kAvgRmsLatKey = "Averages - RMS Lat";
constexpr std::string_view kAvgRmsLngKey = "Averages - RMS Lng";
constexpr std::string_view kAvgRms2dKey = "Averages - RMS 2D";
constexpr std::string_view kAvgRmsMslKey = "Averages - RMS Msl";
constexpr std::string_view kAvgRmsAltKey = "Averages - RMS Alt";

// Array indices of the three position pairs, used for differences, meanSquares and rmsValues
// alike.
constexpr std::size_t kRefAvg = static_cast<std::size_t>(PositionPair::RefAvg);
constexpr std::size_t kAvgCur = static_cast<std::size_t>(PositionPair::AvgCur);
constexpr std::size_t kRefCur = static_cast<std::size_t>(PositionPair::RefCur);

// Counts one more sample up to the limit (and never past 999999).
double StepFilterCounter(double counter, double limit) {
    // Once the counter reaches the limit it stays there, so the running mean becomes a fixed-rate
    // filter. With a limit of 100, each new fix then weighs about 1/100. At counter 0 the first
    // fix gets a count of 1 and replaces the old average.
    counter = counter >= limit ? limit : counter + 1.0;
    return std::min(counter, kMaxFilterCount);
}

// A longitude difference taken the short way round, -180..180 degrees.
double WrapDegrees(double difference) {
    // std::remainder rounds the quotient to the nearest integer, so 350 gives -10 and -190 gives
    // 170. Both ±180 stay as they are.
    return std::remainder(difference, 360.0);
}

// A longitude in -180 (exclusive) .. 180 degrees.
double NormalizeLongitude(double lonDeg) {
    const double wrapped = std::remainder(lonDeg, 360.0);
    // remainder can return exactly -180, for example for -180 or 540. That value is moved to +180
    // to keep the range half-open.
    return wrapped <= -180.0 ? wrapped + 360.0 : wrapped;
}

double MetresPerDegreeLonAt(double latDeg) {
    // East-west metres shrink with the cosine of latitude; at 60 degrees a degree of longitude is
    // half of kMetresPerDegree.
    return std::cos(latDeg * kRadiansPerDegree) * kMetresPerDegree;
}

// Reads `count` numbers: blanks skipped, then the longest run of number
// characters taken as one number; a missing or unreadable number reads 0.
std::vector<double> ReadNumbers(std::string_view text, std::size_t count) {
    std::vector<double> numbers;
    numbers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        numbers.push_back(ParseNumberRun(TakeRun(text, true)).value_or(0.0));
    }
    return numbers;
}

std::string NumbersText(std::initializer_list<double> values) {
    std::string text;
    for (const double value : values) {
        if (!text.empty()) {
            text += ' ';
        }
        // Sixteen decimals, zero-padded to a width of 18; 0.5 prints as "0.5000000000000000". The
        // width is a minimum, so larger or negative values print wider.
        text += FormatC("%018.16f", value);
    }
    return text;
}

// NaN fails, because every comparison with NaN is false.
bool UsableCount(double count) {
    return count >= 0.0 && count <= kMaxFilterCount;
}

bool UsableMeanSquare(double ms) {
    return ms >= 0.0 && std::isfinite(ms);
}

// The weight w re-clamped against the RMS counter.
struct RmsWeight {
    double w;
    double rest;
};
RmsWeight ClampToRmsCount(double w, double rmsCount) {
    const double rest = rmsCount - w;
    return rest < 0.0 ? RmsWeight{rmsCount, 0.0} : RmsWeight{w, rest};
}

void FoldSquare(double& meanSquare, double& rms, double difference, const RmsWeight& weight,
                double rmsCount) {
    // rest + w equals rmsCount, so this is a weighted mean of squares. Example: rmsCount 4, w 1,
    // rest 3, old mean square 9, difference 5 gives (27 + 25) / 4 = 13, and an RMS of about 3.61.
    meanSquare = (weight.rest * meanSquare + weight.w * difference * difference) / rmsCount;
    rms = std::sqrt(meanSquare);
}

int CountForText(double count) {
    // Clamps before the cast so that the conversion stays within int.
    return static_cast<int>(std::clamp(count, -kMaxFilterCount, kMaxFilterCount));
}

}  // namespace

// The receive-only modes get Nothing, and any mode not listed here gets Reinitialise.
ReferenceFollowUp ReferenceFollowUpFor(InterfaceMode mode) {
    switch (mode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::GarminNmea:
            return ReferenceFollowUp::SendToReceiver;
        case InterfaceMode::MotorolaBinaryRxOnly:
        case InterfaceMode::CmcSuperstarRxOnly:
            return ReferenceFollowUp::Nothing;
        default:
            return ReferenceFollowUp::Reinitialise;
    }
}

CGpsNav::CGpsNav(const ReceiverState& receiverState, IReceiverCommands* commandSink,
                 IProfileStore& profileStore)
    : CGpsNavBase(receiverState, commandSink), profile(profileStore) {
    // Settings must be loaded before LoadAverages, which reads continueOnRestart and may call
    // ResetAverages.
    reference = LoadReferenceSettings(profile);
    // From the loaded reference at once, so that the first differences are
    // right before any reference is set during the run.
    metresPerDegreeLon = MetresPerDegreeLonAt(reference.location.latDeg);
    settings = LoadAveragingSettings(profile);
    LoadAverages();
    // With both terms at 500 ns, errorTermSquare is 500000 ns².
    SetTimingErrorTerms(500.0, 500.0);
}

CGpsNav::~CGpsNav() {
    // Saved on every destruction, so a later start with continueOnRestart resumes from here.
    SaveAverages();
}

std::string CGpsNav::ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                               int positionMode) {
    // An unusable fix is neither stored nor averaged, and the locator comes from the last stored
    // current position.
    if (!IsUsablePosition({latDeg, lonDeg, haeM, mslM})) {
        return MaidenheadLocator(CurLatitude(), CurLongitude());
    }
    StoreFix(latDeg, lonDeg, haeM, mslM);
    RunAveragingStep(positionMode);
    return MaidenheadLocator(latDeg, lonDeg);
}

// While lost, unlockCount grows on every call, not once per loss. Any other position mode never
// counts as lost. lockedSinceText is stamped on the first locked call after a loss, using the
// receiver time given.
bool CGpsNav::UpdateLockState(int positionMode, std::int64_t timeValue) {
    const std::int32_t used = SatsUsed();
    // A solution needs a satellite per unknown: position and time (3-D),
    // two coordinates and time (2-D), time alone (position hold).
    bool lost = false;
    if (positionMode == kPositionMode3d) {
        lost = used < 4;
    } else if (positionMode == kPositionMode2d) {
        lost = used < 3;
    } else if (positionMode == kPositionModeTiming) {
        lost = used < 1;
    }
    if (lost) {
        if (unlockCount < std::numeric_limits<std::int32_t>::max()) {
            ++unlockCount;
        }
        locked = false;
        lockedSinceText.clear();
        return false;
    }
    if (!locked) {
        locked = true;
        lockedSinceText = CGpsTime(timeValue).Format("%d%b%y %H:%M:%S") + " UTC";
    }
    return true;
}

void CGpsNav::SetTimingErrorTerms(double aNs, double bNs) {
    // Non-finite terms are ignored and the previous ones stay.
    if (!std::isfinite(aNs) || !std::isfinite(bNs)) {
        return;
    }
    errorTermA = aNs;
    errorTermB = bNs;
    errorTermSquare = aNs * aNs + bNs * bNs;
}

bool CGpsNav::SetReferenceLocation(const GeoPosition& location) {
    // Only a normalized location that passes the check replaces the reference. The scale factors
    // are reset and the reference is saved only then; on rejection, nothing changes.
    const GeoPosition normalized = NormalizedReference(location);
    if (!ReferenceLocationUsable(normalized)) {
        return false;
    }
    reference.location = normalized;
    metresPerDegreeLat = kMetresPerDegree;
    metresPerDegreeLon = MetresPerDegreeLonAt(normalized.latDeg);
    StoreReference();
    return true;
}

bool CGpsNav::SetReferenceFromAverage() {
    // The average goes through the same normalization and check as a typed location.
    return SetReferenceLocation(average);
}

bool CGpsNav::SetReferenceFromCurrent() {
    return SetReferenceLocation(Current());
}

void CGpsNav::SetRefLocOnStart(bool load) {
    // The in-memory flag is set whatever the write reports.
    reference.loadOnStart = load;
    (void)profile.WriteInt(kRefLocationSection, "Ref_Loc_On_Start", load ? 1 : 0);
}

void CGpsNav::StoreReference() {
    SaveReferenceSettings(profile, reference);
}

void CGpsNav::ResetAverages() {
    average = Current();
    differences = {};
    meanSquares = {};
    rmsValues = {};
    positionCount = 0.0;
    altitudeCount = 0.0;
    rmsCount = 0.0;
    timingCount = 0.0;
    // -1 marks "no value yet". UpdateTiming's "<= 0" tests read that marker as empty and take the
    // next tsigma as both maximum and minimum.
    tsigma = -1.0;
    tsigmaMax = -1.0;
    tsigmaMin = -1.0;
    tsigmaAverage = 0.0;
    unlockCount = 0;
    // Makes the next locked step restart the average from that step's fix. It also stops
    // RunAveragingStep from resetting again on every unlocked step.
    resetPending = true;
    // Changes only the in-memory setting; the stored settings are not rewritten here.
    if (DopWeightingForcedOff()) {
        settings.useDopWeighting = false;
    }
}

void CGpsNav::SaveAverages() {
    const auto& ms = meanSquares;
    const auto write = [this](std::string_view key, std::initializer_list<double> values) {
        (void)profile.WriteString(kAveragingSection, key, NumbersText(values));
    };
    // Every key holds space-separated numbers. Each RMS key stores the three pairs in the order
    // RefAvg, AvgCur, RefCur, and the values written are the mean squares, not the RMS.
    // LoadAverages reads back the same layout.
    write(kAvgPositionKey, {average.latDeg, average.lonDeg, average.haeM, average.mslM});
    write(kAvgWeightsKey, {positionCount, altitudeCount, rmsCount});
    write(kAvgRmsLatKey, {ms[kRefAvg].latM, ms[kAvgCur].latM, ms[kRefCur].latM});
    write(kAvgRmsLngKey, {ms[kRefAvg].lonM, ms[kAvgCur].lonM, ms[kRefCur].lonM});
    write(kAvgRms2dKey,
          {ms[kRefAvg].horizontalM, ms[kAvgCur].horizontalM, ms[kRefCur].horizontalM});
    write(kAvgRmsMslKey, {ms[kRefAvg].mslM, ms[kAvgCur].mslM, ms[kRefCur].mslM});
    write(kAvgRmsAltKey, {ms[kRefAvg].haeM, ms[kAvgCur].haeM, ms[kRefCur].haeM});
}

void CGpsNav::LoadAverages() {
    if (!settings.continueOnRestart) {
        ResetAverages();
        return;
    }
    const auto read = [this](std::string_view key, std::size_t count) {
        return ReadNumbers(profile.ReadString(kAveragingSection, key, ""), count);
    };
    const std::vector<double> position = read(kAvgPositionKey, 4);
    const std::vector<double> weights = read(kAvgWeightsKey, 3);
    // Per stored value, the three pairs of one term.
    const std::vector<double> lat = read(kAvgRmsLatKey, 3);
    const std::vector<double> lng = read(kAvgRmsLngKey, 3);
    const std::vector<double> horizontal = read(kAvgRms2dKey, 3);
    const std::vector<double> msl = read(kAvgRmsMslKey, 3);
    const std::vector<double> alt = read(kAvgRmsAltKey, 3);

    const GeoPosition loaded{position[0], position[1], position[2], position[3]};
    // One bad value discards the whole stored set. An absent key reads as zeros, which pass these
    // checks.
    bool usable =
        IsUsablePosition(loaded) && std::all_of(weights.begin(), weights.end(), UsableCount);
    std::array<ErrorTerms, 3> loadedSquares{};
    for (std::size_t pair = 0; pair < 3; ++pair) {
        // ErrorTerms takes its fields as lat, lon, horizontal, hae, msl, so alt comes before msl
        // here even though the keys are read the other way round.
        loadedSquares[pair] = {lat[pair], lng[pair], horizontal[pair], alt[pair], msl[pair]};
        const ErrorTerms& t = loadedSquares[pair];
        usable = usable && UsableMeanSquare(t.latM) && UsableMeanSquare(t.lonM) &&
                 UsableMeanSquare(t.horizontalM) && UsableMeanSquare(t.haeM) &&
                 UsableMeanSquare(t.mslM);
    }
    if (!usable) {
        ResetAverages();
        return;
    }
    average = loaded;
    positionCount = weights[0];
    altitudeCount = weights[1];
    rmsCount = weights[2];
    meanSquares = loadedSquares;
    // Only mean squares are stored, so the RMS values are rebuilt as their square roots.
    for (std::size_t pair = 0; pair < 3; ++pair) {
        const ErrorTerms& ms = meanSquares[pair];
        rmsValues[pair] = {std::sqrt(ms.latM), std::sqrt(ms.lonM), std::sqrt(ms.horizontalM),
                           std::sqrt(ms.haeM), std::sqrt(ms.mslM)};
    }
    if (DopWeightingForcedOff()) {
        settings.useDopWeighting = false;
    }
}

void CGpsNav::ResetPositionFilter() {
    positionCount = 0.0;
    altitudeCount = 0.0;
    // The average restarts at the current position, and the next fixes build on it from a count of
    // 0.
    average = Current();
}

void CGpsNav::ResetRmsFilter() {
    rmsCount = 0.0;
}

void CGpsNav::ResetTimingFilter() {
    // Restarts the timing statistics at the last tsigma. Before any timing sample that is -1,
    // which UpdateTiming treats as empty.
    tsigmaMax = tsigma;
    tsigmaMin = tsigma;
    tsigmaAverage = tsigma;
    timingCount = 0.0;
}

void CGpsNav::ResetAllFilters() {
    ResetPositionFilter();
    ResetRmsFilter();
    ResetTimingFilter();
}

void CGpsNav::ResetUnlockCount() {
    unlockCount = 0;
}

bool CGpsNav::ApplySettings(const AveragingSettings& newSettings) {
    // Rejected settings leave the current ones unchanged; accepted ones are saved at once.
    if (!AveragingSettingsUsable(newSettings)) {
        return false;
    }
    settings = newSettings;
    SaveAveragingSettings(profile, settings);
    return true;
}

bool CGpsNav::DopWeightingForcedOff() const {
    const InterfaceMode mode = State().interfaceMode;
    const std::int32_t model = ModelCode(State().identity.rxModel);
    return (mode == InterfaceMode::MotorolaBinary || mode == InterfaceMode::MotorolaBinaryRxOnly) &&
           (model == 6 || model == 11);
}

GeoPosition CGpsNav::Current() const {
    return {CurLatitude(), CurLongitude(), CurHae(), CurMsl()};
}

GeoPosition CGpsNav::Position(PositionKind kind) const {
    switch (kind) {
        case PositionKind::Current:
            return Current();
        case PositionKind::Average:
            return average;
        case PositionKind::Reference:
            break;
    }
    // Reference falls out of the switch to this return, which also serves any value not listed.
    return reference.location;
}

std::string CGpsNav::FormatPosition(PositionKind kind, int format) const {
    return FormatPositionText(Position(kind), format);
}

std::string CGpsNav::DopSummaryText() const {
    return horalux::DopSummaryText(Gdop(), Pdop(), Hdop(), Vdop(), Tdop());
}

const ErrorTerms& CGpsNav::Difference(PositionPair pair) const {
    return differences[static_cast<std::size_t>(pair)];
}

const ErrorTerms& CGpsNav::MeanSquare(PositionPair pair) const {
    return meanSquares[static_cast<std::size_t>(pair)];
}

const ErrorTerms& CGpsNav::Rms(PositionPair pair) const {
    return rmsValues[static_cast<std::size_t>(pair)];
}

std::string CGpsNav::PositionCountText() const {
    // Shows one count when both counts agree, or else "positions/altitudes": 120 fixes of which 25
    // were 2-D show as 120/95.
    if (positionCount == altitudeCount) {
        return FormatC("%i", CountForText(positionCount));
    }
    return FormatC("%i/%i", CountForText(positionCount), CountForText(altitudeCount));
}

std::string CGpsNav::RmsCountText() const {
    return FormatC("%i", CountForText(rmsCount));
}

std::string CGpsNav::TimingCountText() const {
    return FormatC("%i", CountForText(timingCount));
}

std::string CGpsNav::UnlockCountText() const {
    return FormatC("%i", unlockCount);
}

std::string CGpsNav::ReportText() const {
    // A tab-separated header, then two CRLF-started lines per pair: the differences, then their
    // RMS.
    std::string text = "\t\tLatitude\tLongitude\t    - 2D -\tAlt(GPS)\tAlt(MSL)";
    const char* const labels[] = {"Ref-Avg", "Avg-Cur", "Ref-Cur"};
    for (std::size_t pair = 0; pair < 3; ++pair) {
        const ErrorTerms& d = differences[pair];
        const ErrorTerms& r = rmsValues[pair];
        text += FormatC(
            "\r\n%s:\t%7.2f m\t%7.2f m\t%8.2f m\t%7.1f m\t%7.1f m\r\n\tRMS:\t%7.2f\t%7.2f\t%8.2f\t"
            "%7.1f\t%7.1f",
            labels[pair], d.latM, d.lonM, d.horizontalM, d.haeM, d.mslM, r.latM, r.lonM,
            r.horizontalM, r.haeM, r.mslM);
    }
    return text;
}

// With DOP weighting, w = (setting / DOP)²; a setting of 2 with a DOP of 4 gives 0.25, so a poor
// fix counts a quarter. If w exceeds the counter, w becomes the counter and rest 0, so the fix
// replaces the mean. Otherwise w keeps its initial value.
CGpsNav::Weight CGpsNav::FixWeight(double counter, double dop, double weightSetting) const {
    Weight weight;
    if (settings.useDopWeighting && dop > 0.0) {
        const double ratio = weightSetting / dop;
        weight.w = ratio * ratio;
    }
    weight.rest = counter - weight.w;
    if (weight.rest < 0.0) {
        weight.w = counter;
        weight.rest = 0.0;
    }
    return weight;
}

void CGpsNav::RunAveragingStep(int positionMode) {
    if (!locked) {
        // resetPending stays set until the next locked step, so this reset happens once per loss,
        // not on every unlocked step.
        if (settings.restartOnUnlock && !resetPending) {
            ResetAverages();
        }
        // The "no timing" text replaces the timing line only once per loss.
        if (timingShown) {
            tsigmaText = kNoTimingText;
            timingShown = false;
        }
        return;
    }
    timingShown = true;
    // Stepped before UpdateTiming, which divides by timingCount, so the divisor is at least 1
    // there.
    timingCount = StepFilterCounter(timingCount, settings.timingWeightLimit);
    UpdateTiming(positionMode);

    // After a reset, the first locked fix starts the average.
    if (resetPending) {
        average = Current();
        resetPending = false;
    }
    const std::int32_t dimension = FixDimension();
    const bool positionFix = dimension == 2 || dimension == 3;
    // positionActive carries over from the previous step. So one step after a 2-D or 3-D fix is
    // lost still updates, and then updates stop until a fix returns.
    if (!positionActive && !positionFix) {
        return;
    }
    positionCount = StepFilterCounter(positionCount, settings.positionWeightLimit);
    // Altitude counts only 3-D fixes, so it can trail positionCount.
    if (dimension == 3) {
        altitudeCount = StepFilterCounter(altitudeCount, settings.positionWeightLimit);
    }
    // rmsCount has its own limit, so the RMS terms can settle over a different span than the
    // average.
    rmsCount = StepFilterCounter(rmsCount, settings.rmsWeightLimit);
    UpdateHorizontal();
    if (dimension == 3) {
        UpdateVertical();
    }
    positionActive = positionFix;
}

void CGpsNav::UpdateTiming(int positionMode) {
    const Weight weight = FixWeight(timingCount, Vdop(), settings.vdopWeight);
    // Unknowns of the solution: position and time (3-D), two coordinates
    // and time (2-D), time only (position hold).
    const double unknowns = positionMode == kPositionMode3d   ? 4.0
                            : positionMode == kPositionMode2d ? 3.0
                                                              : 1.0;
    const std::int32_t used = SatsUsed();
    if (used < 1) {
        tsigmaText.clear();
        return;
    }
    const double n = used;
    // Example: a 3-D solution with 8 satellites gives d = (8 − 4 + 0.5) / 4 = 1.125 and, with the
    // 500 ns terms, tsigma = √(500000 / 1.125) ≈ 667 ns. With exactly 4 satellites, d = 0.125 and
    // tsigma = 2000 ns.
    const double d = n > unknowns ? (n - unknowns + 0.5) / unknowns : 0.5 / unknowns;
    tsigma = std::sqrt(errorTermSquare / d);
    // A weighted running mean like the position average, using the VDOP-based weight.
    tsigmaAverage = (tsigma * weight.w + weight.rest * tsigmaAverage) / timingCount;
    tsigmaMax = tsigmaMax <= 0.0 ? tsigma : std::max(tsigmaMax, tsigma);
    tsigmaMin = tsigmaMin <= 0.0 ? tsigma : std::min(tsigmaMin, tsigma);
    tsigmaText = FormatC("Tsigma %03.0f nsec (max %3.0f, average %3.0f, min %3.0f)", tsigma,
                         tsigmaMax, tsigmaAverage, tsigmaMin);
}

void CGpsNav::UpdateHorizontal() {
    const Weight weight = FixWeight(positionCount, Hdop(), settings.hdopWeight);
    const GeoPosition cur = Current();
    // This and the longitude below divide by positionCount, which RunAveragingStep has just
    // stepped to at least 1.
    average.latDeg = (weight.w * cur.latDeg + weight.rest * average.latDeg) / positionCount;
    // Across the +-180 meridian the fix is taken on the average's side.
    const double curLon = average.lonDeg + WrapDegrees(cur.lonDeg - average.lonDeg);
    average.lonDeg =
        NormalizeLongitude((weight.w * curLon + weight.rest * average.lonDeg) / positionCount);

    const GeoPosition& ref = reference.location;
    // Each entry is the first position of its pair minus the second, in the order RefAvg, AvgCur,
    // RefCur used by the arrays.
    const double latDiffs[3] = {ref.latDeg - average.latDeg, average.latDeg - cur.latDeg,
                                ref.latDeg - cur.latDeg};
    const double lonDiffs[3] = {WrapDegrees(ref.lonDeg - average.lonDeg),
                                WrapDegrees(average.lonDeg - cur.lonDeg),
                                WrapDegrees(ref.lonDeg - cur.lonDeg)};
    // The latitude and longitude squares take the fix's HDOP-based weight, while the 2-D term
    // always takes weight 1. Both are clamped against rmsCount.
    const RmsWeight rmsWeight = ClampToRmsCount(weight.w, rmsCount);
    const RmsWeight unitWeight = ClampToRmsCount(1.0, rmsCount);
    for (std::size_t pair = 0; pair < 3; ++pair) {
        ErrorTerms& d = differences[pair];
        ErrorTerms& ms = meanSquares[pair];
        ErrorTerms& rms = rmsValues[pair];
        d.latM = latDiffs[pair] * metresPerDegreeLat;
        d.lonM = lonDiffs[pair] * metresPerDegreeLon;
        // The straight-line horizontal distance from the two metre differences.
        d.horizontalM = std::sqrt(d.latM * d.latM + d.lonM * d.lonM);
        FoldSquare(ms.latM, rms.latM, d.latM, rmsWeight, rmsCount);
        FoldSquare(ms.lonM, rms.lonM, d.lonM, rmsWeight, rmsCount);
        FoldSquare(ms.horizontalM, rms.horizontalM, d.horizontalM, unitWeight, rmsCount);
    }
}

void CGpsNav::UpdateVertical() {
    const Weight weight = FixWeight(altitudeCount, Vdop(), settings.vdopWeight);
    const GeoPosition cur = Current();
    // UpdateVertical runs only on 3-D fixes, right after altitudeCount has been stepped, so this
    // divisor is at least 1.
    average.haeM = (weight.w * cur.haeM + weight.rest * average.haeM) / altitudeCount;
    average.mslM = (weight.w * cur.mslM + weight.rest * average.mslM) / altitudeCount;

    const GeoPosition& ref = reference.location;
    const double haeDiffs[3] = {ref.haeM - average.haeM, average.haeM - cur.haeM,
                                ref.haeM - cur.haeM};
    const double mslDiffs[3] = {ref.mslM - average.mslM, average.mslM - cur.mslM,
                                ref.mslM - cur.mslM};
    // The height squares use the VDOP-based altitude weight, clamped against rmsCount.
    const RmsWeight rmsWeight = ClampToRmsCount(weight.w, rmsCount);
    for (std::size_t pair = 0; pair < 3; ++pair) {
        ErrorTerms& d = differences[pair];
        d.haeM = haeDiffs[pair];
        d.mslM = mslDiffs[pair];
        FoldSquare(meanSquares[pair].haeM, rmsValues[pair].haeM, d.haeM, rmsWeight, rmsCount);
        FoldSquare(meanSquares[pair].mslM, rmsValues[pair].mslM, d.mslM, rmsWeight, rmsCount);
    }
}

}  // namespace horalux
