// Small helpers shared by the tests.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Returns once `reached()` holds, yielding the processor between tries: how a
// test thread waits for another thread to get somewhere (a latch). It reads no
// clock, so a loaded machine makes the wait longer, never the test wrong.
template <class Predicate>
void WaitUntil(Predicate reached) {
    while (!reached()) std::this_thread::yield();
}

// Counts calls of the global operator new on the calling thread while an
// AllocationCounter is alive. Used to prove that hot paths allocate nothing.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    std::size_t count() const;

private:
    std::size_t start_;
};

// The NMEA checksum of `body` (the text between '$' and '*') as two upper-case
// hexadecimal digits.
std::string NmeaChecksum(const std::string& body);
// "$" + body + "*" + checksum + "\r\n".
std::string NmeaSentence(const std::string& body);

// Directory of the shared corpus of recorded logs, or "" when it is absent.
std::string CorpusDir();
// Paths of the *.log files in the corpus' gpsd/ folder, sorted; empty when absent.
std::vector<std::string> CorpusLogs();
// The lines of `text`, each with its line end; a last line without one is
// kept as it is.
std::vector<std::string> Lines(const std::string& text);
// The lines of `text`, each without the LF that ends it and then without a CR
// it ends in (so LF and CR LF lines come out alike).
std::vector<std::string> LinesWithoutEnds(const std::string& text);
// The number after "key": in a JSON line (NaN when the key is absent).
double JsonNumber(const std::string& json, const std::string& key);

// The whole content of a file (binary).
std::string ReadFile(const std::string& path);

// Result of running a program to completion.
struct RunResult {
    int exitCode = -1;  // exit status, or -1 when it did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
};
// Runs `args` (args[0] is the program; no shell is involved) with `input` on
// its standard input, in `workDir` when not empty, and collects both outputs.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& input = std::string(),
                     const std::string& workDir = std::string());

// A program started with its standard output on a pipe that the test reads as
// the lines come (no shell is involved; standard input is empty, standard
// error is the test's).
class ProgramOutput {
public:
    explicit ProgramOutput(const std::vector<std::string>& args);
    ~ProgramOutput();
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;
    // The program's standard output; null when it did not start.
    std::FILE* file() const { return file_; }
    // Closes the output, waits for the program and returns its exit status
    // (-1 when it did not exit normally or did not start).
    int Close();

private:
    std::FILE* file_ = nullptr;
    long long process_ = -1;  // process id (POSIX) or handle (Windows)
};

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
