// What every platform's network sources share: their names, the queue that
// hands received bytes to the reader in whole lines (and keeps only NMEA from
// gpsd), and the schedule on which a lost source is tried again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/NetSource.h"
#include "serial/SourceReopen.h"

namespace {

// Each row names its own case through SCOPED_TRACE, so a failure tells which form broke. The
// transport, host and port of a refused row are never compared.
TEST(NetSourceName, ReadsTheThreeFormsAndRefusesTheRest) {
    struct Case {
        const char* legend;
        const char* name;
        bool ok;
        NetTransport transport;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"tcp with an address", "tcp://127.0.0.1:10110", true, NetTransport::Tcp, "127.0.0.1", "10110"},
        {"tcp with a host name", "tcp://gps-box.local:2000", true, NetTransport::Tcp, "gps-box.local",
         "2000"},
        {"tcp with IPv6", "tcp://[::1]:10110", true, NetTransport::Tcp, "::1", "10110"},
        {"udp on every network", "udp://0.0.0.0:10110", true, NetTransport::Udp, "0.0.0.0", "10110"},
        {"udp without an address is loopback", "udp://:10110", true, NetTransport::Udp, "127.0.0.1", "10110"},
        {"gpsd on its own port", "gpsd://localhost", true, NetTransport::Gpsd, "localhost", "2947"},
        {"gpsd on another port", "gpsd://127.0.0.1:3000", true, NetTransport::Gpsd, "127.0.0.1", "3000"},
        {"leading zeros of a port", "tcp://h:00080", true, NetTransport::Tcp, "h", "80"},
        {"the highest port", "tcp://h:65535", true, NetTransport::Tcp, "h", "65535"},
        {"tcp needs a port", "tcp://127.0.0.1", false, NetTransport::Tcp, "", ""},
        {"tcp needs a host", "tcp://:10110", false, NetTransport::Tcp, "", ""},
        {"udp needs a port", "udp://127.0.0.1", false, NetTransport::Tcp, "", ""},
        {"gpsd needs a host", "gpsd://", false, NetTransport::Tcp, "", ""},
        {"port 0", "tcp://h:0", false, NetTransport::Tcp, "", ""},
        {"port above 65535", "tcp://h:65536", false, NetTransport::Tcp, "", ""},
        {"a port with letters", "tcp://h:80a", false, NetTransport::Tcp, "", ""},
        {"an empty port", "gpsd://h:", false, NetTransport::Tcp, "", ""},
        {"a path after the port", "tcp://h:80/x", false, NetTransport::Tcp, "", ""},
        {"a space in the host", "tcp://a b:80", false, NetTransport::Tcp, "", ""},
        {"a slash in the host", "tcp://a/b:80", false, NetTransport::Tcp, "", ""},
        {"an unclosed bracket", "tcp://[::1:80", false, NetTransport::Tcp, "", ""},
        {"empty brackets", "tcp://[]:80", false, NetTransport::Tcp, "", ""},
        {"another scheme", "http://h:80", false, NetTransport::Tcp, "", ""},
        {"a device path", "/dev/ttyUSB0", false, NetTransport::Tcp, "", ""},
        {"the scheme in capitals", "TCP://h:80", false, NetTransport::Tcp, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        // A fresh result for every row keeps a host or port parsed from an earlier row from
        // passing for this one's.
        NetSourceName name;
        // The result must agree before the fields are looked at, so a mismatch here ends the whole
        // test and the later rows do not run.
        ASSERT_EQ(ParseNetSourceName(c.name, name), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(name.transport, c.transport);
        EXPECT_EQ(name.host, c.host);
        EXPECT_EQ(name.port, c.port);
    }
    NetSourceName name;
    EXPECT_FALSE(ParseNetSourceName(nullptr, name));
}

// Takes everything the queue hands out in reads of `size` bytes, one string
// per read.
std::vector<std::string> TakeAll(CStreamLines& lines, std::size_t size, bool withTail) {
    std::vector<std::string> reads;
    std::vector<char> buffer(size);
    // Zero from Take ends the loop, but it does not mean the queue is empty: an unfinished line
    // may still wait there, which is why callers check Size() afterwards.
    for (std::size_t n; (n = lines.Take(buffer.data(), size, withTail)) > 0;) {
        reads.emplace_back(buffer.data(), n);
    }
    return reads;
}

TEST(StreamLines, HandsOutWholeLinesAndKeepsAnUnfinishedOne) {
    // Sizes are in bytes. In the second row the unfinished "$GPRMC," is 7 bytes long, so 7 are
    // left once the complete line has gone.
    struct Case {
        const char* legend;
        std::vector<std::string> pieces;  // as received
        std::size_t size;                 // of each read
        bool withTail;
        std::vector<std::string> reads;
        std::size_t left;  // bytes still waiting
    };
    // A read is filled with whole lines only: with 12 bytes, two 5-byte lines go out as 10, since
    // a third would need 15. A line that cannot fit is split: ten letters and a line feed in reads
    // of 4 give 4, 4 and 3 bytes, and the next line is not joined to the last piece.
    const Case cases[] = {
        {"lines cut anywhere come out whole",
         {"$GPGGA,1*00\r\n$GP", "RMC,2*00\r", "\n"},
         512,
         false,
         {"$GPGGA,1*00\r\n$GPRMC,2*00\r\n"},
         0},
        {"an unfinished line waits", {"$GPGGA,1*00\r\n$GPRMC,"}, 512, false, {"$GPGGA,1*00\r\n"}, 7},
        {"the tail goes when the source paused after it",
         {"$GPGGA,1*00\r\n$GPRMC,"},
         512,
         true,
         {"$GPGGA,1*00\r\n$GPRMC,"},
         0},
        {"as many lines as fit in one read",
         {"aaaa\nbbbb\ncccc\n"},
         12,
         false,
         {"aaaa\nbbbb\n", "cccc\n"},
         0},
        {"a line longer than a read goes in pieces",
         {"aaaaaaaaaa\nb\n"},
         4,
         false,
         {"aaaa", "aaaa", "aa\n", "b\n"},
         0},
        {"a tail as long as a read goes without waiting",
         {"x\nyyyyyyyy"},
         4,
         false,
         {"x\n", "yyyy", "yyyy"},
         0},
        {"nothing received", {}, 512, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        CStreamLines lines(false);
        for (const std::string& p : c.pieces) lines.Append(p.data(), p.size());
        // The queue has to be drained before the size check below, which counts only what Take
        // held back.
        EXPECT_EQ(TakeAll(lines, c.size, c.withTail), c.reads);
        EXPECT_EQ(lines.Size(), c.left);
    }
}

// The queue is built with true here, which turns the filtering on: lines beginning with '$' or '!'
// come through, while the JSON reports and the other text are dropped.
TEST(StreamLines, FromGpsdKeepsOnlySentences) {
    const std::string version =
        "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}"
        "\r\n";
    const std::string devices =
        "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/pts/3\"}]}\n";
    const std::string gga = "$GPGGA,081405,4808.2377,N,01134.5299,E,1,09,0.6,519.8,M,47.0,M,,*4E\r\n";
    const std::string ais = "!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26\r\n";
    // With "$GP" in front, this line is over the limit by three bytes before its line end is
    // counted, so it is dropped although it begins like a sentence. The AIS sentence right behind
    // it must survive.
    const std::string tooLong = "$GP" + std::string(CStreamLines::kLongestLine, 'x') + "\r\n";
    const std::string stream = version + devices + gga + "garbage without a dollar\r\n" + tooLong + ais + gga;
    // Whatever pieces the stream arrives in, the same lines come out.
    for (std::size_t piece : {std::size_t(1), std::size_t(7), stream.size()}) {
        SCOPED_TRACE(piece);
        CStreamLines lines(true);
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // The last piece is usually shorter than the others, so its length is limited to what
            // remains of the stream.
            lines.Append(stream.data() + at, std::min(piece, stream.size() - at));
        }
        EXPECT_EQ(TakeAll(lines, 512, true), std::vector<std::string>{gga + ais + gga});
    }
    // An unfinished sentence never goes out, even when the source pauses.
    CStreamLines lines(true);
    lines.Append(gga.data(), 20);
    EXPECT_TRUE(TakeAll(lines, 512, true).empty());
    // Without this the 20 bytes would stay at the front of the queue and run together with the
    // sentence appended next.
    lines.DropTail();  // the connection went away: the piece must not spoil the next sentence
    lines.Append(gga.data(), gga.size());
    EXPECT_EQ(TakeAll(lines, 512, true), std::vector<std::string>{gga});
}

TEST(StreamLines, EachDatagramEndsALine) {
    CStreamLines lines(false);
    for (const std::string d : {"$GPGGA,1*00\r\n", "$GPRMC,2*00", "$GPVTG,3*00\r\n$GPGSA,4*00"}) {
        lines.Append(d.data(), d.size());
        lines.EndDatagram();
    }
    // Reading without the tail proves that the last datagram's line was really ended:
    // "$GPGSA,4*00" arrived without CR LF and would otherwise stay behind. The first datagram
    // already had its line end and gets no second one.
    EXPECT_EQ(TakeAll(lines, 512, false),
              std::vector<std::string>{"$GPGGA,1*00\r\n$GPRMC,2*00\r\n$GPVTG,3*00\r\n$GPGSA,4*00\r\n"});
}

TEST(StreamLines, HoldsNoMoreThanItsCapacity) {
    CStreamLines lines(false);
    const std::string line(99, 'x');
    // Each piece is 100 bytes. The loop stops only when Room() reaches exactly zero.
    while (lines.Room() > 0) {
        const std::string piece = line + "\n";
        lines.Append(piece.data(), piece.size());
    }
    EXPECT_EQ(lines.Size(), CStreamLines::kCapacity);
    lines.Append("more\n", 5);  // no room: not taken
    EXPECT_EQ(lines.Size(), CStreamLines::kCapacity);
}

// A full queue read a few bytes at a time while more arrives: every byte in
// order, the capacity held throughout, and the room freed by each read.
TEST(StreamLines, SmallReadsOfAFullQueueKeepEveryByte) {
    CStreamLines lines(false);
    std::string sent, taken;
    int next = 0;
    // Each piece is cut to the free room before it is appended, so `sent` records exactly what the
    // queue can take. The running number makes the lines differ, so a lost, repeated or misplaced
    // one shows in the final comparison.
    auto fill = [&] {
        while (lines.Room() > 0) {
            std::string piece = "$GPGGA," + std::to_string(next++) + "*00\r\n";
            piece.resize(std::min(piece.size(), lines.Room()));
            lines.Append(piece.data(), piece.size());
            sent += piece;
        }
    };
    fill();
    // Seven bytes is less than the shortest uncut line, "$GPGGA,0*00" with CR LF at 13 bytes, so
    // lines have to go out in pieces.
    char buffer[7];
    // The refills can keep the queue from running empty, so the round limit ends the loop and the
    // drain after it takes the rest.
    for (int round = 0; round < 20000 && !lines.Empty(); ++round) {
        const std::size_t before = lines.Size();
        const std::size_t n = lines.Take(buffer, sizeof buffer, true);
        ASSERT_GT(n, 0u);
        taken.append(buffer, n);
        EXPECT_EQ(lines.Size(), before - n);
        EXPECT_EQ(lines.Room(), CStreamLines::kCapacity - lines.Size());
        // A thousand reads free at most 7000 bytes between refills, so new data joins a queue that
        // is already partly read.
        if (round % 1000 == 0) fill();
        ASSERT_LE(lines.Size(), CStreamLines::kCapacity);
    }
    while (std::size_t n = lines.Take(buffer, sizeof buffer, true)) taken.append(buffer, n);
    EXPECT_EQ(taken, sent);
}

// Times are milliseconds handed in by the caller, so the test steps through minutes without
// waiting.
TEST(ReopenSchedule, WaitsOneSecondThenDoublesUpToThirty) {
    CReopenSchedule s;
    EXPECT_FALSE(s.IsLost());
    EXPECT_FALSE(s.IsDue(0));
    s.Lost(10000);
    EXPECT_TRUE(s.IsLost());
    EXPECT_FALSE(s.IsDue(10999));
    EXPECT_TRUE(s.IsDue(11000));
    // Each failed attempt doubles the wait: 2, 4, 8, 16, then 30 s for good.
    std::int64_t now = 11000;
    for (std::int64_t expected : {2000, 4000, 8000, 16000, 30000, 30000}) {
        // The new wait counts from the failed attempt, not from the loss: failing at 11000 with a
        // wait of 2000 makes the next attempt due at 13000.
        s.Failed(now);
        EXPECT_EQ(s.WaitMs(), expected);
        EXPECT_EQ(s.DueMs(), now + expected);
        EXPECT_FALSE(s.IsDue(now + expected - 1));
        now += expected;
        EXPECT_TRUE(s.IsDue(now));
    }
    // The loop leaves `now` at 101000, the time already due. A second loss reported at 101005 must
    // not move it.
    s.Lost(now + 5);  // still lost: the schedule does not start over
    EXPECT_EQ(s.DueMs(), now);
    s.Restored();
    EXPECT_FALSE(s.IsLost());
    EXPECT_FALSE(s.IsDue(now + 100000));
    s.Lost(500000);  // the next loss starts at one second again
    EXPECT_EQ(s.DueMs(), 501000);

    // Shortened waits (for tests) take effect at the next loss.
    CReopenSchedule::SetWaits(20, 50);
    // This schedule was lost before the waits changed, so its 1000 ms doubles to 2000 and the new
    // limit of 50 does not touch it.
    s.Failed(501000);
    EXPECT_EQ(s.WaitMs(), 2000);
    CReopenSchedule shortened;
    shortened.Lost(0);
    EXPECT_EQ(shortened.DueMs(), 20);
    shortened.Failed(20);
    // The wait goes from 20 to 40 at the first failure; doubling again would give 80, so the limit
    // holds it at 50.
    shortened.Failed(60);
    EXPECT_EQ(shortened.WaitMs(), 50);
    // The waits are shared by all schedules and outlive these objects, so they are put back for
    // whatever test runs next in this process.
    CReopenSchedule::SetWaits(CReopenSchedule::kFirstWaitMs, CReopenSchedule::kLongestWaitMs);
    CReopenSchedule normal;
    normal.Lost(0);
    EXPECT_EQ(normal.DueMs(), 1000);
}

}  // namespace
