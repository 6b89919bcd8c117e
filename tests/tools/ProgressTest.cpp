// Progress of replay, plot and sky on large files: drawn on standard error
// when it is a terminal, absent otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

const std::string kTool = TESK_GPS_TOOL;

// Runs the tool with standard error on a pseudo-terminal; returns what the
// terminal received.
std::string RunWithTerminalStderr(const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    std::string seen;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        seen.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return seen;
}

TEST(Progress, LargeLogsShowProgressOnATerminalOnly) {
    testsupport::TempDir dir;
    const std::string one = testsupport::ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
    ASSERT_FALSE(one.empty());
    const std::string big = dir.file("big.nmea");
    {
        std::ofstream out(big, std::ios::binary);
        for (std::size_t written = 0; written < 6u * 1024u * 1024u; written += one.size()) out << one;
    }
    const std::vector<std::vector<std::string>> commands = {
        {kTool, "replay", big, "--out", dir.file("out.jsonl")},
        {kTool, "plot", big, "--out", dir.file("track.svg")},
        {kTool, "sky", big, "--out", dir.file("sky.svg")},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c[1]);
        const std::string terminal = RunWithTerminalStderr(c);
        EXPECT_NE(terminal.find(" MB of "), std::string::npos) << terminal;
        EXPECT_NE(terminal.find("/s"), std::string::npos) << terminal;
        const auto piped = testsupport::RunProgram(c);
        EXPECT_EQ(piped.exitCode, 0);
        EXPECT_EQ(piped.err, "");
    }
    // A small file shows nothing even on a terminal.
    EXPECT_EQ(
        RunWithTerminalStderr({kTool, "replay", std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea",
                               "--out", dir.file("small.jsonl")}),
        "");
}

}  // namespace
