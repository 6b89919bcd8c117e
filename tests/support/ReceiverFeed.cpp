/*
 * Turns a recorded log into the bytes to send through a PtyPair and into the records to expect
 * from them. ReceiverLines cleans the text and FirstEpochs shortens it; the same lines can then go
 * to a sender and to DecoderEpochs. FirstEpochs and DecoderEpochs both end an epoch at a line
 * starting with $GPGGA, so a change to one needs the same change in the other.
 */
#include "support/ReceiverFeed.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "nmea/NmeaParser.h"
#include "support/TestSupport.h"

namespace testsupport {

std::vector<std::string> ReceiverLines(const std::string& logText) {
    std::vector<std::string> lines;
    for (std::string line : testsupport::LinesWithoutEnds(logText)) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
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
        if (line.compare(0, 6, "$GPGGA") == 0) ++seen;
    }
    return out;
}

bool SendPaced(PtyPair& pty, const std::vector<std::string>& lines, std::size_t maxBurst, int gapMs) {
    std::string burst;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        // The loop takes one step past the last line to send what is left. With a limit of 250, a
        // burst of 200 bytes goes out before a 70-byte line is added; a line longer than the limit
        // goes alone.
        if (i == lines.size() || (!burst.empty() && burst.size() + lines[i].size() > maxBurst)) {
            if (!pty.Send(burst)) return false;
            burst.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        if (i < lines.size()) burst += lines[i];
    }
    return true;
}

bool SendAtLineRate(PtyPair& pty, const std::string& bytes, unsigned baud, std::size_t piece) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // At 9600 baud a byte takes about 1.04 ms, so the first 8-byte piece is followed by a wait
    // until 8.3 ms after the start.
    const double secondsPerByte = 10.0 / baud;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(piece, bytes.size() - done);
        if (!pty.Send(bytes.substr(done, n))) return false;
        done += n;
        // Paced against the start, so the rate holds however long each write takes.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(done) * secondsPerByte)));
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
        // At most 82 characters go into the zeroed array, so the text stays terminated and a
        // longer line is cut.
        std::strncpy(text, line.c_str(), 82);
        if (!parser.ParseSentence(text, 82, 0, working)) {
            ClearToZero(working);
        } else if (line.compare(0, 6, "$GPGGA") == 0) {
            epochs.push_back(working);
            ClearToZero(working);
        }
    }
    return epochs;
}

}  // namespace testsupport
