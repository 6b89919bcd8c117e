// The tool among the GPS programs people already run, all from Debian's
// packages and all on loopback: gpsd's clients (gpspipe, cgps, gpxlogger,
// python3-gps) against `tesk-gps serve`, and a real gpsd reading a virtual
// receiver that `tesk-gps simulate --pty` plays, read back by `tesk-gps live`
// through gpsd://. A case whose program is not installed fails, naming its
// Debian package (scripts/install-deps.sh installs them all).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "ToolProcess.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Process;
using tooltest::Fix;
using tooltest::ProgramPath;
using tooltest::ReplayFixes;
using tooltest::ServeProcess;

const std::string kTool = TESK_GPS_TOOL;
const std::string kRoute = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.gpx";
constexpr int kWaitMs = 30000;  // bounds what takes a few seconds

#define REQUIRE_PROGRAM(name, package) \
    if (ProgramPath(name).empty())     \
    FAIL() << name << " is not installed: Debian package " package " (scripts/install-deps.sh)"

const Fix* At(const std::vector<Fix>& fixes, const std::string& time) {
    for (const Fix& f : fixes) {
        if (f.time == time) return &f;
    }
    return nullptr;
}

TEST(Interop, GpspipePrintsTheReplaysPositions) {
    REQUIRE_PROGRAM("gpspipe", "gpsd-clients");
    const std::string log = testsupport::CorpusLogPath("navika-100-fix.log");
    if (log.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    const std::vector<Fix> expected = ReplayFixes({log});
    ASSERT_GE(expected.size(), 10u);
    ServeProcess serve({"--replay", log, "--rate", "20"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    Process pipe({ProgramPath("gpspipe"), "-w", "-n", "20", serve.Address()});
    ASSERT_EQ(pipe.Wait(kWaitMs), 0) << pipe.err();
    const std::vector<std::string> lines = testsupport::Lines(pipe.out());
    ASSERT_EQ(lines.size(), 20u) << pipe.out();
    std::size_t tpv = 0, sky = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const nlohmann::json report = testsupport::ParseJson(line);
        const std::string cls = report.value("class", "");
        sky += cls == "SKY";
        if (cls != "TPV") continue;
        ++tpv;
        const std::string time = report.value("time", "");
        ASSERT_GE(time.size(), 19u);
        const Fix* f = At(expected, time.substr(11, 8));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(report.at("lat").get<double>(), f->lat);
        EXPECT_EQ(report.at("lon").get<double>(), f->lon);
        EXPECT_EQ(report.at("mode"), 3);
    }
    EXPECT_GE(tpv, 8u);
    EXPECT_GE(sky, 8u);
}

TEST(Interop, Python3GpsClientReadsTheSameFixes) {
    REQUIRE_PROGRAM("/usr/bin/python3", "python3");
    const std::string log = testsupport::CorpusLogPath("navika-100-fix.log");
    if (log.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    if (testsupport::RunProgram({"/usr/bin/python3", "-c", "import gps"}).exitCode != 0)
        FAIL()
            << "python3's gps module is not installed: Debian package python3-gps (scripts/install-deps.sh)";
    const std::vector<Fix> expected = ReplayFixes({log});
    ServeProcess serve({"--replay", log, "--rate", "20"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    // The client module's own session and fix record, as programs use them.
    const std::string script =
        "import sys, gps\n"
        "s = gps.gps(host='127.0.0.1', port=sys.argv[1], mode=gps.WATCH_ENABLE)\n"
        "n = 0\n"
        "for report in s:\n"
        "    if report['class'] == 'TPV' and s.fix.mode >= 2:\n"
        "        print('%s %r %r %d %r' % (report['time'], s.fix.latitude, s.fix.longitude, s.fix.mode,\n"
        "                                  s.fix.speed))\n"
        "        n += 1\n"
        "        if n == 5: break\n";
    Process client({"/usr/bin/python3", "-c", script, std::to_string(serve.port)});
    ASSERT_EQ(client.Wait(kWaitMs), 0) << client.err();
    const std::vector<std::string> lines = testsupport::Lines(client.out());
    ASSERT_EQ(lines.size(), 5u) << client.out();
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        char time[64] = {};
        double lat = 0, lon = 0, speed = 0;
        int mode = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%63s %lf %lf %d %lf", time, &lat, &lon, &mode, &speed), 5);
        const Fix* f = At(expected, std::string(time).substr(11, 8));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(lat, f->lat);
        EXPECT_EQ(lon, f->lon);
        EXPECT_EQ(mode, 3);
    }
}

TEST(Interop, GpxloggerRecordsTheSimulatedDriveAndGpsbabelReadsItBack) {
    REQUIRE_PROGRAM("gpxlogger", "gpsd-clients");
    REQUIRE_PROGRAM("gpsbabel", "gpsbabel");
    const auto sim =
        testsupport::RunProgram({kTool, "simulate", kRoute, "--speed", "150", "--interval", "2"});
    ASSERT_EQ(sim.exitCode, 0);
    std::vector<std::pair<double, double>> steps;
    for (const std::string& line : testsupport::Lines(sim.out)) {
        const nlohmann::json step = testsupport::ParseJson(line);
        steps.emplace_back(step.at("latitude").get<double>(), step.at("longitude").get<double>());
    }
    testsupport::TempDir dir;
    const std::string gpx = dir.file("drive.gpx");
    ServeProcess serve({"--simulate", kRoute, "--speed", "150", "--interval", "2", "--rate", "100"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    // gpxlogger ends (and closes its file) when the server ends the drive.
    Process logger({ProgramPath("gpxlogger"), "-f", gpx, serve.Address()});
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0) << serve.process->err();
    const int loggerExit = logger.Wait(kWaitMs);
    if (loggerExit == -2) {
        logger.Signal(SIGTERM);
        logger.Wait(kWaitMs);
    }
    EXPECT_EQ(loggerExit, 0) << logger.err();
    // GPSBabel reads the track and writes it again as GPX 1.1 (nine decimals).
    const auto babel = testsupport::RunProgram(
        {ProgramPath("gpsbabel"), "-t", "-i", "gpx", "-f", gpx, "-o", "gpx", "-F", "-"});
    ASSERT_EQ(babel.exitCode, 0) << babel.err;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(babel.out.c_str())) << babel.out;
    std::vector<std::pair<double, double>> points;
    for (const pugi::xpath_node& p : doc.select_nodes("/gpx/trk/trkseg/trkpt")) {
        points.emplace_back(p.node().attribute("lat").as_double(), p.node().attribute("lon").as_double());
    }
    // The logger may miss the first steps while it connects; from its first
    // point on it holds every step, to nanodegrees.
    ASSERT_GE(points.size() + 3, steps.size()) << babel.out;
    ASSERT_LE(points.size(), steps.size());
    const std::size_t skipped = steps.size() - points.size();
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_NEAR(points[i].first, steps[i + skipped].first, 1e-8);
        EXPECT_NEAR(points[i].second, steps[i + skipped].second, 1e-8);
    }
}

// A terminal program under tmux, on a tmux server of this test's own.
class Tmux {
public:
    Tmux() : socket_("tesk-gps-test-" + std::to_string(::getpid())) {}
    ~Tmux() { Run({"kill-server"}); }
    testsupport::RunResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), {ProgramPath("tmux"), "-L", socket_});
        return testsupport::RunProgram(args);
    }
    // Waits until the screen shows every one of `texts`; the last screen.
    std::string WaitForScreen(const std::vector<std::string>& texts, int timeoutMs) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string screen;
        for (;;) {
            screen = Run({"capture-pane", "-p", "-t", "gps"}).out;
            bool all = true;
            for (const std::string& t : texts) all = all && screen.find(t) != std::string::npos;
            if (all || std::chrono::steady_clock::now() >= deadline) return screen;
            // A screen has no event to wait on: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

private:
    std::string socket_;
};

TEST(Interop, CgpsShowsTheFix) {
    REQUIRE_PROGRAM("cgps", "gpsd-clients");
    REQUIRE_PROGRAM("tmux", "tmux");
    const std::string drive = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";
    ServeProcess serve({"--replay", drive, "--rate", "2", "--loop"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    Tmux tmux;
    const auto started = tmux.Run({"new-session", "-d", "-s", "gps", "-x", "100", "-y", "30", "env",
                                   "TERM=xterm", ProgramPath("cgps"), serve.Address()});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    // The drive starts at 48.1372955 N 11.5754995 E, in a 3D fix with 11
    // satellites in view and 9 used.
    const std::string screen = tmux.WaitForScreen({"3D FIX", "48.137", "11.575", "Seen 11/Used  9"}, kWaitMs);
    EXPECT_NE(screen.find("3D FIX"), std::string::npos) << screen;
    EXPECT_NE(screen.find("48.137"), std::string::npos) << screen;
    EXPECT_NE(screen.find("11.575"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Seen 11/Used  9"), std::string::npos) << screen;
    serve.process->Signal(SIGTERM);
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0);
}

// The key of a System V shared memory segment that a test's gpsd makes, and
// removes once the test ends: gpsd started as root gives up root before it
// ends and can then not remove the segment itself.
struct SharedMemoryKey {
    explicit SharedMemoryKey(key_t k) : key(k) {}
    ~SharedMemoryKey() {
        const int segment = ::shmget(key, 0, 0);
        if (segment >= 0) ::shmctl(segment, IPC_RMID, nullptr);
    }
    const key_t key;
};

TEST(Interop, GpsdReadsTheVirtualReceiverAndLiveReadsGpsd) {
    REQUIRE_PROGRAM("gpsd", "gpsd");
    REQUIRE_PROGRAM("gpspipe", "gpsd-clients");
    testsupport::TempDir dir;
    const std::string link = dir.file("gps0");
    const std::vector<std::string> drive = {kRoute, "--speed", "60", "--start", "2026-06-12T08:00:00Z"};

    // What the drive's NMEA gives when the log device replays it.
    std::vector<std::string> args = {kTool, "simulate"};
    args.insert(args.end(), drive.begin(), drive.end());
    args.insert(args.end(), {"--format", "nmea"});
    const auto nmea = testsupport::RunProgram(args);
    ASSERT_EQ(nmea.exitCode, 0);
    const std::vector<Fix> expected = ReplayFixes({"-"}, nmea.out);
    ASSERT_GT(expected.size(), 30u);

    args.insert(args.end(), {"--pty", link});
    Process receiver(args);
    ASSERT_NE(receiver.WaitForErrLine("receiver on", kWaitMs), "") << receiver.err();
    // gpsd in the foreground (-N), reading at once (-n), never writing to
    // the receiver (-b), on a port of this test's own. A gpsd that the
    // machine runs is left alone: this one exports its fixes in a shared
    // memory segment of its own key (with the default key it would write to
    // that gpsd's segment and remove it at its end) and finds no D-Bus to
    // announce them on.
    const int port = testsupport::FreeTcpPort();
    ASSERT_NE(port, 0);
    const SharedMemoryKey shm(0x54470000 + (::getpid() & 0xffff));
    testsupport::ProcessOptions isolated;
    isolated.environment = {"GPSD_SHM_KEY=" + std::to_string(shm.key),
                            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.file("no-bus")};
    // At -D 3 gpsd says when it listens (and little else: its log is read
    // only while the test waits on it).
    Process gpsd({ProgramPath("gpsd"), "-N", "-n", "-b", "-D", "3", "-S", std::to_string(port), link},
                 isolated);
    ASSERT_NE(gpsd.WaitForErrLine("listening on port", kWaitMs), "") << gpsd.err();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Process pipe({ProgramPath("gpspipe"), "-w", "-n", "12", address});
    ASSERT_EQ(pipe.Wait(kWaitMs), 0) << pipe.err();
    std::vector<std::string> tpv;
    for (const std::string& line : testsupport::Lines(pipe.out())) {
        const nlohmann::json report = testsupport::ParseJson(line);
        if (report.value("class", "") == "TPV" && report.value("mode", 0) >= 2) tpv.push_back(line);
    }
    ASSERT_GE(tpv.size(), 2u) << pipe.out() << gpsd.err();
    for (const std::string& line : tpv) {
        SCOPED_TRACE(line);
        const nlohmann::json report = testsupport::ParseJson(line);
        const Fix* f = At(expected, report.value("time", "").substr(11, 8));
        ASSERT_NE(f, nullptr);
        EXPECT_NEAR(report.at("lat").get<double>(), f->lat, 1e-9);  // gpsd prints 9 decimals
        EXPECT_NEAR(report.at("lon").get<double>(), f->lon, 1e-9);
    }

    // live through gpsd: the same sentences, so the same epochs as the replay.
    Process live({kTool, "live", "--device", "gpsd://" + address, "--epochs", "4"});
    ASSERT_EQ(live.Wait(kWaitMs), 0) << live.err();
    std::size_t epochs = 0;
    for (const std::string& line : testsupport::Lines(live.out())) {
        if (line.find("\"event\":1001") == std::string::npos) continue;
        SCOPED_TRACE(line);
        ++epochs;
        const nlohmann::json record = testsupport::ParseJson(line).at("record");
        const nlohmann::json& time = record.at("time");
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d", time.at("hour").get<int>(), time.at("minute").get<int>(),
                      time.at("second").get<int>());
        const Fix* f = At(expected, t);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(record.at("latitude").get<double>(), f->lat);
        EXPECT_EQ(record.at("longitude").get<double>(), f->lon);
    }
    EXPECT_EQ(epochs, 4u);
    gpsd.Signal(SIGTERM);
    EXPECT_NE(gpsd.Wait(kWaitMs), -2);
    receiver.Signal(SIGTERM);
    EXPECT_EQ(receiver.Wait(kWaitMs), 0) << receiver.err();
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the link outlived the receiver";
}

}  // namespace
