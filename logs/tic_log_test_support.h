// Test helpers for the TIC data logs: a scratch folder, file reading, and
// records built the way the counter processing builds them (fields joined
// by spaces, then the file style applied). Tests only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace horalux::test {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class CScratchDir {
  public:
    CScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "horalux-tic-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~CScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;
    // The folder with a trailing '/'.
    [[nodiscard]] std::string Dir() const { return path + "/"; }

  private:
    std::string path;
};

inline std::string ReadWholeFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> ReadLines(const std::string& name) {
    std::vector<std::string> lines;
    std::ifstream in(name);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Trims, turns runs of spaces into one, then style 1 puts commas and style
// 2 tabs in place of the spaces.
inline std::string ApplyStyle(std::string_view text, int fileStyle) {
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space) {
            out.push_back(fileStyle == 1 ? ',' : (fileStyle == 2 ? '\t' : ' '));
            space = false;
        }
        out.push_back(c);
    }
    return out;
}

// A time record: stamp, reading and sawtooth as the counter processing
// prints them.
struct TimeFields {
    double readingUs;
    double sawtoothNs;
    int accuracyNs;
    double expectedOffsetUs;
    double correctedUs;
    double clockErrorS;
    int gpsUtcOffsetS;
};

inline std::string TimeRecord(const std::string& stamp, const TimeFields& f, int fileStyle) {
    char reading[64];
    std::snprintf(reading, sizeof reading, "%.6f", f.readingUs);
    char middle[96];
    std::snprintf(middle, sizeof middle, " %05.3f %i %05.3f ", f.sawtoothNs, f.accuracyNs,
                  f.expectedOffsetUs);
    char corrected[64];
    std::snprintf(corrected, sizeof corrected, "%08.6f", f.correctedUs);
    char clock[64];
    std::snprintf(clock, sizeof clock, " %05.3f ", f.clockErrorS);
    char tail[64];
    std::snprintf(tail, sizeof tail, " %i %04.2f ", f.gpsUtcOffsetS, 0.0);
    return ApplyStyle(stamp + " " + reading + middle + corrected + clock + tail, fileStyle);
}

inline std::string AverageRecord(const std::string& stamp, int count, double sdev, double mean,
                                 double max, double min, int fileStyle) {
    char text[256];
    std::snprintf(text, sizeof text, "%s %d %.13g %.13g %.13g %.13g\n", stamp.c_str(), count, sdev,
                  mean, max, min);
    return ApplyStyle(text, fileStyle);
}

}  // namespace horalux::test
