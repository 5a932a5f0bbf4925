// Reading the real receiver captures of testdata/captures for the decoder
// tests: the byte stream after the leading "#" comment lines, cut into NMEA
// sentences as the ASCII line framer does (each line starting "$" checked
// with its checksum and stripped of it). Lines that are not sentences
// (comments between sentences, debug text) are passed over. The oracle
// files (.log.chk) are read for their JSON "TPV" records. Test support only.
#pragma once

#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/nmea/nmea_checksum.h"
#include "protocols/nmea/nmea_fields.h"

namespace horalux {

// The capture's bytes after its leading comment lines; empty when the file
// cannot be read.
inline std::string ReadCaptureBody(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream all;
    all << file.rdbuf();
    const std::string bytes = all.str();
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] == '#') {
        const std::size_t end = bytes.find('\n', at);
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    return bytes.substr(at);
}

// Every line of body that starts with "$" and passes its checksum check,
// without "*hh".
inline std::vector<std::string> NmeaSentencesOf(std::string_view body) {
    std::vector<std::string> sentences;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        std::string line(body.substr(at, end - at));
        if (line.starts_with("$") && NmeaLineCheck(line)) {
            sentences.push_back(std::move(line));
        }
        at = end + 1;
    }
    return sentences;
}

// A position of an oracle "TPV" record, degrees.
struct OracleFix {
    double latDeg = 0.0;
    double lonDeg = 0.0;
};

// The value text of "key": in a JSON line; empty when absent.
inline std::string JsonValueText(std::string_view line, std::string_view key) {
    const std::string pattern = "\"" + std::string(key) + "\":";
    const std::size_t at = line.find(pattern);
    if (at == std::string_view::npos) {
        return {};
    }
    std::size_t begin = at + pattern.size();
    std::size_t end = line.find_first_of(",}", begin);
    if (end == std::string_view::npos) {
        end = line.size();
    }
    std::string value(line.substr(begin, end - begin));
    if (value.size() >= 2 && value.front() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// The position of the first "TPV" record of an oracle file that has one.
inline std::optional<OracleFix> FirstOracleFix(const std::string& chkPath) {
    std::ifstream file(chkPath);
    std::string line;
    while (std::getline(file, line)) {
        if (line.find("\"class\":\"TPV\"") == std::string::npos) {
            continue;
        }
        const std::string lat = JsonValueText(line, "lat");
        const std::string lon = JsonValueText(line, "lon");
        if (lat.empty() || lon.empty()) {
            continue;
        }
        const std::optional<double> latDeg = ReadWholeReal(lat);
        const std::optional<double> lonDeg = ReadWholeReal(lon);
        if (!latDeg || !lonDeg) {
            continue;
        }
        OracleFix fix;
        fix.latDeg = *latDeg;
        fix.lonDeg = *lonDeg;
        return fix;
    }
    return std::nullopt;
}

// The time of the first "TPV" record of an oracle file that has one, to the
// whole second ("2022-10-18T11:32:58"); empty when none has.
inline std::string FirstOracleSecond(const std::string& chkPath) {
    std::ifstream file(chkPath);
    std::string line;
    while (std::getline(file, line)) {
        if (line.find("\"class\":\"TPV\"") == std::string::npos) {
            continue;
        }
        const std::string time = JsonValueText(line, "time");
        if (time.size() >= 19) {
            return time.substr(0, 19);
        }
    }
    return {};
}

// One "TPV" record of an oracle file.
struct OracleTpv {
    std::string second;       // "2022-10-18T11:32:58"; empty without a time
    bool wholeSecond = true;  // the time has no fraction other than .000
    std::optional<OracleFix> fix;
};

inline std::vector<OracleTpv> OracleTpvs(const std::string& chkPath) {
    std::vector<OracleTpv> records;
    std::ifstream file(chkPath);
    std::string line;
    while (std::getline(file, line)) {
        if (line.find("\"class\":\"TPV\"") == std::string::npos) {
            continue;
        }
        OracleTpv record;
        const std::string time = JsonValueText(line, "time");
        if (time.size() >= 19) {
            record.second = time.substr(0, 19);
            const std::string fraction = time.substr(19);
            record.wholeSecond = fraction.empty() || fraction == "Z" || fraction == ".000Z";
        }
        const std::optional<double> latDeg = ReadWholeReal(JsonValueText(line, "lat"));
        const std::optional<double> lonDeg = ReadWholeReal(JsonValueText(line, "lon"));
        if (latDeg && lonDeg) {
            record.fix = OracleFix{*latDeg, *lonDeg};
        }
        records.push_back(record);
    }
    return records;
}

}  // namespace horalux
