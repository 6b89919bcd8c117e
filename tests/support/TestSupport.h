// Small helpers shared by the tests.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/AllocationCounter.h"
#include "support/Process.h"

namespace testsupport {

// Returns once `reached()` holds, yielding the processor between tries: how a
// test thread waits for another thread to get somewhere (a latch). It reads no
// clock, so a loaded machine makes the wait longer, never the test wrong.
template <class Predicate>
void WaitUntil(Predicate reached) {
    while (!reached()) std::this_thread::yield();
}

// The NMEA checksum of `body` (the text between '$' and '*') as two upper-case
// hexadecimal digits.
std::string NmeaChecksum(const std::string& body);
// "$" + body + "*" + checksum + "\r\n".
std::string NmeaSentence(const std::string& body);

// Directory of the shared corpus of recorded logs, or "" when it is absent.
std::string CorpusDir();
// Paths of the *.log files in the corpus' gpsd/ folder, sorted; empty when absent.
std::vector<std::string> CorpusLogs();
// The path of the log `name` in the corpus' gpsd/ folder, "" when the corpus
// is absent.
std::string CorpusLogPath(const std::string& name);
// The content of that log, "" when the corpus is absent.
std::string CorpusLogText(const std::string& name);
// The lines of `text`, each with its line end; a last line without one is
// kept as it is.
std::vector<std::string> Lines(const std::string& text);
// The lines of `text`, each without the LF that ends it and then without a CR
// it ends in (so LF and CR LF lines come out alike).
std::vector<std::string> LinesWithoutEnds(const std::string& text);
// One JSON text (a line of the tool or of gpsd) parsed; a text that is not
// JSON throws nlohmann::json::parse_error, which fails the test that reads it.
nlohmann::json ParseJson(const std::string& text);

// The whole content of a file (binary).
std::string ReadFile(const std::string& path);

// A fresh temporary directory removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport
