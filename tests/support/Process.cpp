// What the Process of both platforms shares; the platform's own part is in
// Process_posix.cpp and Process_win32.cpp.
#include "support/Process.h"

#include <algorithm>
#include <chrono>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// A negative time-out gives a deadline already past, so kForever makes the WaitFor functions here
// look once rather than wait without end.
Clock::time_point Deadline(int timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Never negative, because Collect takes a negative time-out as no limit. Fractions are cut off:
// 0.6 ms left counts as 0.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// Searches everything collected since the start, so a line that came before the call is found at
// once.
std::string Process::WaitForErrLine(const std::string& text, int timeoutMs) {
    const Clock::time_point deadline = Deadline(timeoutMs);
    for (;;) {
        const std::size_t at = err_.find(text);
        if (at != std::string::npos) {
            const std::size_t start = err_.rfind('\n', at);
            const std::size_t end = err_.find('\n', at);
            // Without its LF the line may still be growing, so collect more first. In "a\nport
            // 7\n", "port" is at 2, between the LFs at 1 and 8, which gives "port 7".
            if (end != std::string::npos) {
                const std::size_t from = start == std::string::npos ? 0 : start + 1;
                return err_.substr(from, end - from);
            }
        }
        if (MsLeft(deadline) == 0 || !Collect(MsLeft(deadline))) return std::string();
    }
}

bool Process::WaitForOutLines(std::size_t count, int timeoutMs) {
    const Clock::time_point deadline = Deadline(timeoutMs);
    for (;;) {
        // Counts LFs, so an unfinished last line does not count.
        if (static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) >= count) return true;
        if (MsLeft(deadline) == 0 || !Collect(MsLeft(deadline))) return false;
    }
}

bool Process::WaitForOut(const std::string& text, std::size_t count, int timeoutMs) {
    const Clock::time_point deadline = Deadline(timeoutMs);
    for (;;) {
        std::size_t seen = 0;
        // Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa".
        for (std::size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        if (MsLeft(deadline) == 0 || !Collect(MsLeft(deadline))) return false;
    }
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& input,
                     const std::string& workDir) {
    ProcessOptions options;
    options.input = input;
    options.workDir = workDir;
    Process program(args, options);
    RunResult result;
    // Wait must come before out() and err() are read, as it collects the remaining output. A
    // program that did not start gives -1, with the reason in err.
    result.exitCode = program.Wait(Process::kForever);
    result.out = program.out();
    result.err = program.err();
    return result;
}

}  // namespace testsupport
