// The shortest text that reads back to the same double: std::to_chars without
// a precision ("545.4", "-123.18533333333333", "1e+300", "inf", "nan"). Every
// number that tesk-gps prints for a machine to read goes through here.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>

namespace teskgps {

// Room for any double in its shortest form: the longest is 24 characters
// ("-2.2250738585072014e-308").
constexpr std::size_t kShortestDoubleRoom = 32;

// Writes `value` at `at`, which must have kShortestDoubleRoom bytes of room,
// and returns the end of what it wrote (no terminating NUL).
inline char* WriteShortestDouble(char* at, double value) {
    return std::to_chars(at, at + kShortestDoubleRoom, value).ptr;
}

// Appends `value` in its shortest form to `out`.
inline void AppendShortestDouble(std::string& out, double value) {
    char buffer[kShortestDoubleRoom];
    out.append(buffer, WriteShortestDouble(buffer, value));
}

}  // namespace teskgps
