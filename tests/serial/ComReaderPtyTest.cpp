// The reader on a pseudo-terminal: it delivers what the receiver sends, reads
// again at once after a full read, and stops while a read waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "Collector.h"
#include "ReaderPauses.h"
#include "platform/ComPortMap.h"
#include "serial/ComReader.h"
#include "support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;
using serialtest::Collector;

class ReaderOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_TRUE(BindComPort(3, pty.slavePath().c_str()));
    }
    void TearDown() override { BindComPort(3, nullptr); }
    testsupport::PtyPair pty;
};

TEST_F(ReaderOnPty, DeliversBytesAndStopsWhileAReadWaits) {
    serialtest::ReaderPauses pauses;
    CComPort port;
    CComReader reader(&port);
    Collector listener;
    std::size_t pausesBeforeChunk = 0;
    listener.onCall = [&] { pausesBeforeChunk = pauses.Count(); };
    reader.subscribe(&listener);
    ASSERT_TRUE(reader.OpenPort(3, 4800, 0, 8, 0));
    const KavoThread::Thread thread(&reader);
    ASSERT_TRUE(thread.started());

    ASSERT_TRUE(pty.Send("$GPGGA,1*00\r\n"));
    ASSERT_TRUE(listener.WaitForBytes(13));
    EXPECT_EQ(listener.Bytes(), "$GPGGA,1*00\r\n");

    // The chunk ended at a line end, so the reader read again at once; that
    // read, with nothing coming, ends at its time-out and the 50 ms pause.
    ASSERT_TRUE(pauses.WaitFor(pausesBeforeChunk + 1));
    EXPECT_EQ(pauses.Taken()[pausesBeforeChunk], 50u);
    const auto start = Clock::now();
    EXPECT_TRUE(reader.Stop());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
    EXPECT_FALSE(port.IsOpen());
    // Stop returned after the loop's closing 20 ms pause: the loop is over.
    const std::vector<unsigned long> taken = pauses.Taken();
    EXPECT_EQ(taken.back(), 20u);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 20u), 1);
    const int calls = listener.calls;
    pty.Send("$GPRMC,2*00\r\n");
    EXPECT_EQ(listener.calls, calls);  // nothing after Stop
    EXPECT_TRUE(reader.Stop());        // port closed: true at once
    EXPECT_EQ(pauses.Count(), taken.size());
}

// A burst larger than one read: every full read is followed by the next read
// at once, without a pause, and a short read by the 50 ms pause.
TEST_F(ReaderOnPty, ReadsAgainAtOnceAfterAFullRead) {
    serialtest::ReaderPauses pauses;
    CComPort port;
    CComReader reader(&port);
    Collector listener;
    std::vector<std::size_t> pausesBefore;  // pauses taken before each chunk
    listener.onCall = [&] { pausesBefore.push_back(pauses.Count()); };
    reader.subscribe(&listener);
    ASSERT_TRUE(reader.OpenPort(3, 115200, 0, 8, 0));
    const KavoThread::Thread thread(&reader);
    ASSERT_TRUE(thread.started());

    std::string burst;
    while (burst.size() < 5 * CComReader::kReadSize) burst += "$GPGGA,1*00\r\n";
    ASSERT_TRUE(pty.Send(burst));
    ASSERT_TRUE(listener.WaitForBytes(burst.size()));
    EXPECT_EQ(listener.Bytes(), burst);
    ASSERT_TRUE(reader.Stop());

    std::size_t fullReads = 0;
    ASSERT_GE(pausesBefore.size(), 2u);
    for (std::size_t i = 0; i + 1 < pausesBefore.size(); ++i) {
        if (listener.sizes[i] != CComReader::kReadSize) continue;
        ++fullReads;
        EXPECT_EQ(pausesBefore[i + 1], pausesBefore[i]) << "a pause after the full read " << i;
    }
    EXPECT_GE(fullReads, 4u);
}

}  // namespace
