// The final "SUMMARY" JSON text of a replay (the "SECOND" records are
// built in engine/second_record.cpp).
#include "engine/json_object.h"
#include "engine/replay.h"

namespace horalux {

std::string FormatSummaryRecord(const ReplaySummary& summary) {
    std::string text;
    CJsonObject json(text);
    json.String("class", "SUMMARY");
    json.Integer("mode", InterfaceModeNumber(summary.mode));
    json.Boolean("modeDetected", summary.modeDetected);
    json.Unsigned("bytes", summary.bytes);
    json.Unsigned("commentLines", summary.commentLines);
    json.Unsigned("framed", summary.framed);
    json.Unsigned("decoded", summary.decoded);
    json.Unsigned("badChecksum", summary.badChecksum);
    json.BeginObject("droppedBytes");
    {
        // In the order of FramerDrop.
        static constexpr std::array<std::string_view, kFramerDropReasons> kReasons = {
            "badChecksum", "badLength", "overlong", "garbage", "truncated"};
        CJsonObject dropped(text);
        for (std::size_t i = 0; i < kReasons.size(); ++i) {
            dropped.Unsigned(kReasons[i], summary.droppedBytes[i]);
        }
        dropped.End();
    }
    json.Unsigned("unknown", summary.unknown);
    json.Unsigned("seconds", summary.seconds);
    json.Boolean("cutOff", summary.cutOff);
    if (summary.avgCount > 0) {
        json.Number("avgLat", summary.avgLatDeg, kJsonDegreeDecimals);
        json.Number("avgLon", summary.avgLonDeg, kJsonDegreeDecimals);
        json.Number("avgAltHAE", summary.avgAltHaeM, kJsonMetreDecimals);
    }
    json.Unsigned("avgCount", summary.avgCount);
    json.End();
    return text;
}

}  // namespace horalux
