#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "log/GPSLogDeviceImpl.h"
#include "support/TestSupport.h"

namespace {

using testsupport::NmeaSentence;
using testsupport::ReadFile;
using testsupport::TempDir;

const std::string kGga = NmeaSentence("GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,");
const std::string kGgaBare = kGga.substr(0, kGga.size() - 2);

bool Exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
}

class LogWriter : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("drive.nmea");
    CGPSLogDeviceImpl log;
};

TEST_F(LogWriter, StoresEachLineWithExactlyOneCrLfBehindIt) {
    struct Case {
        const char* legend;
        std::string line;
        std::string stored;
    };
    const std::string longLine(300, 'x');
    const std::string fits(254, 'y');  // with CR LF exactly fills the line buffer
    const std::string over(255, 'z');  // one byte too many for it
    const Case cases[] = {
        {"sentence with its CR LF is stored unchanged", kGga, kGga},
        {"sentence without CR LF gets one", kGgaBare, kGga},
        {"empty line is just the terminator", "", "\r\n"},
        {"one character", "$", "$\r\n"},
        {"bare LF is kept, CR LF follows", "$GPX\n", "$GPX\n\r\n"},
        {"bare CR is kept, CR LF follows", "$GPX\r", "$GPX\r\r\n"},
        {"line filling the buffer", fits, fits + "\r\n"},
        {"line one byte over the buffer", over, over + "\r\n"},
        {"long line is written whole", longLine, longLine + "\r\n"},
        {"long line with its own CR LF", longLine + "\r\n", longLine + "\r\n"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file(std::string("case") + std::to_string(&c - cases));
        CGPSLogDeviceImpl writer;
        ASSERT_TRUE(writer.OpenLogFileForWrite(file.c_str())) << c.legend;
        EXPECT_TRUE(writer.WriteLog(c.line.c_str())) << c.legend;
        ASSERT_TRUE(writer.CloseLogFile()) << c.legend;
        EXPECT_EQ(ReadFile(file), c.stored) << c.legend;
    }
}

TEST_F(LogWriter, LinesFollowEachOtherInOrderAndTheDestructorFlushesThem) {
    {
        CGPSLogDeviceImpl writer;
        ASSERT_TRUE(writer.OpenLogFileForWrite(path.c_str()));
        EXPECT_TRUE(writer.WriteLog(kGga.c_str()));
        EXPECT_TRUE(writer.WriteLog(kGgaBare.c_str()));
    }
    EXPECT_EQ(ReadFile(path), kGga + kGga);
}

// A reader of the growing log (a plot of the drive so far) sees whole lines
// only, however the lines' lengths fall against the file's buffer, and
// after FlushLog every line written.
TEST_F(LogWriter, TheOpenFileHoldsWholeLinesAndFlushLogHandsOnTheRest) {
    ASSERT_TRUE(log.OpenLogFileForWrite(path.c_str()));
    std::string written;
    for (int i = 0; i < 400; ++i) {
        // Lengths 10 to 136 with the CR LF, so line ends fall everywhere.
        const std::string line =
            "$GPTXT," + std::string(static_cast<std::size_t>(i % 128), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(log.WriteLog(i % 2 == 0 ? line.c_str() : (line + "\r\n").c_str()));
        written += line + "\r\n";
        const std::string seen = ReadFile(path);
        ASSERT_EQ(seen, written.substr(0, seen.size())) << "after line " << i;
        ASSERT_TRUE(seen.empty() || seen.compare(seen.size() - 2, 2, "\r\n") == 0)
            << "part of a line visible after line " << i;
        if (i % 150 == 149) {  // some 11 kB since the last flush: more than the file's buffer
            log.FlushLog();
            ASSERT_EQ(ReadFile(path), written) << "flushed after line " << i;
        }
    }
    log.FlushLog();
    EXPECT_EQ(ReadFile(path), written);
}

TEST_F(LogWriter, WritesNothingWithoutAnOpenLogOrALine) {
    EXPECT_FALSE(log.WriteLog(kGga.c_str())) << "before any open";
    EXPECT_FALSE(log.CloseLogFile());
    ASSERT_TRUE(log.OpenLogFileForWrite(path.c_str()));
    EXPECT_FALSE(log.WriteLog(nullptr));
    EXPECT_TRUE(log.CloseLogFile());
    EXPECT_FALSE(log.CloseLogFile()) << "second close";
    EXPECT_FALSE(log.WriteLog(kGga.c_str())) << "after close";
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(LogWriter, UnwritablePathFailsAndLeavesNoLogOpen) {
    const std::string missingDir = dir.file("no-such-folder/drive.nmea");
    EXPECT_FALSE(log.OpenLogFileForWrite(missingDir.c_str()));
    EXPECT_FALSE(log.OpenLogFileForWrite(dir.path().c_str())) << "a directory";
    EXPECT_FALSE(log.OpenLogFileForWrite(nullptr));
    EXPECT_FALSE(log.WriteLog(kGga.c_str()));
    EXPECT_FALSE(log.CloseLogFile());
    // The writer is still usable afterwards.
    EXPECT_TRUE(log.OpenLogFileForWrite(path.c_str()));
}

TEST_F(LogWriter, OtherLogTypesOpenTheFileButRecordNothing) {
    log.SetLogType(static_cast<LOGTYPE>(1));
    ASSERT_TRUE(log.OpenLogFileForWrite(path.c_str()));
    EXPECT_TRUE(Exists(path)) << "the file is created even though nothing is recorded";
    EXPECT_TRUE(log.WriteLog(kGga.c_str()));
    ASSERT_TRUE(log.CloseLogFile());
    EXPECT_EQ(ReadFile(path), "");

    // The type survives a close and reopen; switching back records again.
    ASSERT_TRUE(log.OpenLogFileForWrite(path.c_str()));
    EXPECT_TRUE(log.WriteLog(kGga.c_str()));
    log.SetLogType(LOG_NMEA);
    EXPECT_TRUE(log.WriteLog(kGga.c_str()));
    ASSERT_TRUE(log.CloseLogFile());
    EXPECT_EQ(ReadFile(path), kGga);
}

TEST_F(LogWriter, SecondOpenKeepsTheFirstFileAndReopeningAppends) {
    const std::string other = dir.file("other.nmea");
    ASSERT_TRUE(log.OpenLogFileForWrite(path.c_str()));
    EXPECT_TRUE(log.WriteLog("$GPone"));
    EXPECT_TRUE(log.OpenLogFileForWrite(other.c_str()));
    EXPECT_TRUE(log.WriteLog("$GPtwo"));
    ASSERT_TRUE(log.CloseLogFile());
    EXPECT_FALSE(Exists(other));

    ASSERT_TRUE(log.OpenLogFileForWrite(path.c_str()));
    EXPECT_TRUE(log.WriteLog("$GPthree"));
    ASSERT_TRUE(log.CloseLogFile());
    EXPECT_EQ(ReadFile(path), "$GPone\r\n$GPtwo\r\n$GPthree\r\n");
}

// The receiver writes on its reader thread while the application stops and
// starts logging: every line in the file must be whole, and no write may
// touch a closed stream. Each cycle waits until the writer has written into
// the open log, so every close meets a writer that holds or wants the lock
// however the threads are scheduled.
TEST_F(LogWriter, CloseAndReopenOnOneThreadNeverRaceWritesOnAnother) {
    ASSERT_TRUE(log.OpenLogFileForWrite(path.c_str()));
    std::atomic<bool> done{false};
    std::atomic<long> written{0};  // writes that found the log open
    std::thread reader([&]() {
        while (!done.load()) {
            if (log.WriteLog(kGgaBare.c_str())) ++written;
        }
    });
    bool reopened = true;
    for (int i = 0; i < 200 && reopened; ++i) {
        const long before = written.load();
        testsupport::WaitUntil([&]() { return written.load() > before; });
        reopened = log.CloseLogFile() && log.OpenLogFileForWrite(path.c_str());
    }
    done = true;
    reader.join();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(log.CloseLogFile());

    std::istringstream lines(ReadFile(path));
    std::string line;
    long count = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line + "\n", kGga) << "line " << count;
        ++count;
    }
    EXPECT_EQ(count, written.load()) << "every write that found the log open stored one line";
    EXPECT_GE(count, 200);
}

}  // namespace
