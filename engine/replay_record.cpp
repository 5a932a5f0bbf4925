// The JSON texts of a replay: one "SECOND" object per second and the final
// "SUMMARY", written key by key in the C locale.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/replay.h"

namespace horalux {

// ------------------------------------------------------------ records

namespace {

constexpr std::int32_t kMicrosecondsPerSecond = 1000000;

// Decimals written: degrees to 1e-9 (0.1 mm, finer than any receiver's
// 1 mas or 1e-7 degree), metres to the millimetre, DOPs to 0.01,
// nanoseconds to the picosecond.
constexpr int kDegreeDecimals = 9;
constexpr int kMetreDecimals = 3;
constexpr int kDopDecimals = 2;
constexpr int kNanosecondDecimals = 3;

// Writes one JSON object into a text, key by key.
class CJsonObject {
  public:
    explicit CJsonObject(std::string& text) : out(text) { out.push_back('{'); }
    CJsonObject(const CJsonObject&) = delete;
    CJsonObject& operator=(const CJsonObject&) = delete;

    void String(std::string_view key, std::string_view value) {
        Key(key);
        out.push_back('"');
        for (const char c : value) {
            const auto byte = static_cast<std::uint8_t>(c);
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(c);
            } else if (byte < 0x20 || byte >= 0x7F) {
                // Receiver texts are bytes: anything but printable ASCII is
                // written as the code point of that byte.
                std::array<char, 8> escaped{};
                const int n = std::snprintf(escaped.data(), escaped.size(), "\\u%04X", byte);
                out.append(escaped.data(), static_cast<std::size_t>(n));
            } else {
                out.push_back(c);
            }
        }
        out.push_back('"');
    }
    void Integer(std::string_view key, std::int64_t value) {
        Key(key);
        AppendNumber(value);
    }
    void Unsigned(std::string_view key, std::uint64_t value) {
        Key(key);
        AppendNumber(value);
    }
    // value with at most `decimals` decimals, trailing zeros dropped. A
    // value that is not finite is left out: JSON has no NaN.
    void Number(std::string_view key, double value, int decimals) {
        if (!std::isfinite(value)) {
            return;
        }
        Key(key);
        std::array<char, 64> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, decimals);
        if (result.ec != std::errc()) {
            out.push_back('0');  // beyond 1e60: no receiver quantity
            return;
        }
        std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
        if (text.find('.') != std::string_view::npos) {
            while (text.ends_with('0')) {
                text.remove_suffix(1);
            }
            if (text.ends_with('.')) {
                text.remove_suffix(1);
            }
        }
        out.append(text == "-0" ? std::string_view("0") : text);
    }
    void Boolean(std::string_view key, bool value) {
        Key(key);
        out.append(value ? "true" : "false");
    }
    // Starts an array value; each element is written through a nested
    // CJsonObject, then EndArray.
    void BeginArray(std::string_view key) {
        Key(key);
        out.push_back('[');
        firstElement = true;
    }
    void NextElement() {
        if (!firstElement) {
            out.push_back(',');
        }
        firstElement = false;
    }
    void EndArray() { out.push_back(']'); }
    void End() { out.push_back('}'); }

  private:
    void Key(std::string_view key) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out.push_back('"');
        out.append(key);
        out.append("\":");
    }
    template <class T>
    void AppendNumber(T value) {
        std::array<char, 32> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
        out.append(buffer.data(), result.ptr);
    }

    std::string& out;
    bool first = true;
    bool firstElement = true;
};

}  // namespace

std::string FormatRecordTime(std::int64_t utcSeconds, std::int32_t fractionUs) {
    const std::optional<CalendarFields> fields = CGpsTime::FieldsOf(utcSeconds);
    if (!fields.has_value()) {
        return {};
    }
    std::array<char, 48> buffer{};
    int n =
        std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d", fields->year,
                      fields->month, fields->day, fields->hour, fields->minute, fields->second);
    std::string text(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
    if (fractionUs > 0 && fractionUs < kMicrosecondsPerSecond) {
        n = std::snprintf(buffer.data(), buffer.size(), ".%06d", fractionUs);
        std::string_view fraction(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
        while (fraction.ends_with('0')) {
            fraction.remove_suffix(1);
        }
        text += fraction;
    }
    text += 'Z';
    return text;
}

std::string FormatSecondRecord(const SecondRecord& record) {
    std::string text;
    text.reserve(512);
    CJsonObject json(text);
    json.String("class", "SECOND");
    json.String("time", FormatRecordTime(record.utcSeconds, record.fractionUs));
    json.Integer("mode", InterfaceModeNumber(record.mode));
    if (!record.rx.empty()) {
        json.String("rx", record.rx);
    }
    if (record.fix >= 1 && record.fix <= 3) {
        json.Integer("fix", record.fix);
    }
    if (record.fixType >= 0) {
        json.Integer("fixType", record.fixType);
    }
    if (record.hasPosition) {
        json.Number("lat", record.latDeg, kDegreeDecimals);
        json.Number("lon", record.lonDeg, kDegreeDecimals);
        json.Number("altHAE", record.altHaeM, kMetreDecimals);
        // A mean-sea-level height of exactly 0 is a receiver's "not
        // computed".
        if (record.altMslM != 0.0) {
            json.Number("altMSL", record.altMslM, kMetreDecimals);
        }
    }
    if (record.satsUsed >= 0) {
        json.Integer("satsUsed", record.satsUsed);
    }
    const std::array<std::pair<std::string_view, double>, 5> dops = {{{"gdop", record.gdop},
                                                                      {"pdop", record.pdop},
                                                                      {"hdop", record.hdop},
                                                                      {"vdop", record.vdop},
                                                                      {"tdop", record.tdop}}};
    for (const auto& [key, value] : dops) {
        if (value > 0.0) {
            json.Number(key, value, kDopDecimals);
        }
    }
    if (record.leapSeconds != 0) {
        json.Integer("leapSeconds", record.leapSeconds);
    }
    if (record.leapPending >= 0) {
        json.Integer("leapPending", record.leapPending);
    }
    if (record.antenna >= 0) {
        json.Integer("antenna", record.antenna);
    }
    if (record.nav >= 0) {
        json.Integer("nav", record.nav);
    }
    if (record.hasSawtooth) {
        json.Number("sawtoothNs", record.sawtoothNs, kNanosecondDecimals);
    }
    json.BeginArray("sats");
    for (std::size_t i = 0; i < std::min(record.satCount, record.sats.size()); ++i) {
        const ReplaySatellite& sat = record.sats[i];
        json.NextElement();
        CJsonObject element(text);
        element.Integer("prn", sat.prn);
        if (sat.elevation >= 0) {
            element.Integer("el", sat.elevation);
        }
        if (sat.azimuth >= 0) {
            element.Integer("az", sat.azimuth);
        }
        element.Integer("cno", sat.cno);
        element.Boolean("used", sat.used);
        element.End();
    }
    json.EndArray();
    json.End();
    return text;
}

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
    json.Unsigned("unknown", summary.unknown);
    json.Unsigned("seconds", summary.seconds);
    json.Boolean("cutOff", summary.cutOff);
    if (summary.avgCount > 0) {
        json.Number("avgLat", summary.avgLatDeg, kDegreeDecimals);
        json.Number("avgLon", summary.avgLonDeg, kDegreeDecimals);
        json.Number("avgAltHAE", summary.avgAltHaeM, kMetreDecimals);
    }
    json.Unsigned("avgCount", summary.avgCount);
    json.End();
    return text;
}

}  // namespace horalux
