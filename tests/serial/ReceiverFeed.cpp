/*
 * Prepares recorded receiver text for a test in two ways. The log is cut into CRLF lines and, if
 * wanted, to its first epochs; those lines can go through a pty in timed bursts or straight into
 * CNmeaParser. The directly decoded records are what a reader's output can be compared with, field
 * by field.
 */
#include "ReceiverFeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "nmea/NmeaParser.h"

namespace serialtest {

std::vector<std::string> ReceiverLines(const std::string& logText) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < logText.size()) {
        std::size_t end = logText.find('\n', start);
        if (end == std::string::npos) end = logText.size();
        std::string line = logText.substr(start, end - start);
        // Steps past the newline. For a last line without one, this puts start beyond the end of
        // the text and stops the loop.
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line + "\r\n");
    }
    return lines;
}

std::vector<std::string> FirstEpochs(const std::vector<std::string>& lines, std::size_t epochs) {
    std::vector<std::string> out;
    std::size_t seen = 0;
    for (const std::string& line : lines) {
        if (seen == epochs) break;
        out.push_back(line);
        // The GGA sentence closes an epoch, so the cut falls right after it. Zero epochs gives no
        // lines; too few in the log gives all of them.
        if (line.compare(0, 6, "$GPGGA") == 0) ++seen;
    }
    return out;
}

bool SendPaced(PtyPair& pty, const std::vector<std::string>& lines, std::size_t maxBurst, int gapMs) {
    std::string burst;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        // The extra pass at i == lines.size() sends what is left. With maxBurst 100, lines of 60,
        // 30 and 40 bytes go out as 90 and 40. A line longer than maxBurst is sent whole, by
        // itself.
        if (i == lines.size() || (!burst.empty() && burst.size() + lines[i].size() > maxBurst)) {
            if (!pty.Send(burst)) return false;
            burst.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        if (i < lines.size()) burst += lines[i];
    }
    return true;
}

std::vector<_GPS_Data> DecoderEpochs(const std::vector<std::string>& lines) {
    CNmeaParser parser;
    std::vector<_GPS_Data> epochs;
    _GPS_Data working;
    ClearToZero(working);
    for (const std::string& line : lines) {
        char text[201] = {};
        // At most 82 characters are copied into the zeroed buffer, so the text stays terminated.
        std::strncpy(text, line.c_str(), 82);
        if (!parser.ParseSentence(text, 82, 0, working)) {
            // A refused sentence also discards what earlier sentences of the same epoch had filled
            // in.
            ClearToZero(working);
        } else if (line.compare(0, 6, "$GPGGA") == 0) {
            epochs.push_back(working);
            ClearToZero(working);
        }
    }
    return epochs;
}

void ExpectSameRecord(const _GPS_Data& a, const _GPS_Data& e) {
    EXPECT_EQ(a.flags, e.flags);
    EXPECT_EQ(a.date.year, e.date.year);
    EXPECT_EQ(a.date.month, e.date.month);
    EXPECT_EQ(a.date.day, e.date.day);
    EXPECT_EQ(a.time.hour, e.time.hour);
    EXPECT_EQ(a.time.minute, e.time.minute);
    EXPECT_EQ(a.time.second, e.time.second);
    EXPECT_EQ(a.satsUsed, e.satsUsed);
    EXPECT_EQ(std::memcmp(&a.satellites, &e.satellites, sizeof a.satellites), 0);  // no padding inside
    EXPECT_EQ(a.longitude, e.longitude);
    EXPECT_EQ(a.latitude, e.latitude);
    EXPECT_EQ(a.speed, e.speed);
    EXPECT_EQ(a.altitude, e.altitude);
    EXPECT_EQ(a.course, e.course);
    EXPECT_EQ(a.pdop, e.pdop);
    EXPECT_EQ(a.hdop, e.hdop);
    EXPECT_EQ(a.vdop, e.vdop);
    EXPECT_EQ(a.valid, e.valid);
}

}  // namespace serialtest
