// A JSON object written key by key into a text, in the C locale: the one
// writer of the per-second records ("SECOND") and a replay's "SUMMARY".
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace horalux {

// Decimals written in the records: degrees to 1e-9 (0.1 mm, finer than any
// receiver's 1 mas or 1e-7 degree), metres to the millimetre, DOPs to 0.01,
// nanoseconds to the picosecond, milliseconds to the nanosecond.
inline constexpr int kJsonDegreeDecimals = 9;
inline constexpr int kJsonMetreDecimals = 3;
inline constexpr int kJsonDopDecimals = 2;
inline constexpr int kJsonNanosecondDecimals = 3;
inline constexpr int kJsonMillisecondDecimals = 6;
// Time interval counter readings in µs: to the ps.
inline constexpr int kJsonTicDecimals = 6;
// Stability figures (deviations, tdev in s): significant digits.
inline constexpr int kJsonStabilityDigits = 6;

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
    // value with `significant` significant digits in exponent form
    // ("1.23457e-09"): for quantities spanning many decades. A value that is
    // not finite is left out.
    void Scientific(std::string_view key, double value, int significant) {
        if (!std::isfinite(value)) {
            return;
        }
        Key(key);
        std::array<char, 64> buffer{};
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::scientific, significant - 1);
        out.append(buffer.data(), result.ptr);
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
    // Starts an object value: its members are written through a nested
    // CJsonObject made right after this call, which is then ended.
    void BeginObject(std::string_view key) { Key(key); }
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

}  // namespace horalux
