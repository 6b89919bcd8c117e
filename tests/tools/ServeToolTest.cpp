// tesk-gps serve over loopback, with a client written here: what gpsd's
// protocol promises its clients (VERSION, WATCH, POLL, DEVICES, DEVICE, TPV,
// SKY, NMEA), every epoch of the source, requests that are garbage, and many
// clients of which one stops reading.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

namespace {

using tooltest::Fix;
using tooltest::LineClient;
using tooltest::ReplayFixes;
using tooltest::ServeProcess;

const std::string kTool = TESK_GPS_TOOL;
const std::string kDrive = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea";
const std::string kRoute = std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.gpx";
constexpr int kWaitMs = 20000;  // bounds what takes a second or two

const char kWatchJson[] = "?WATCH={\"enable\":true,\"json\":true};\n";

// The "class" of a report; "" for no line (a read that timed out) and for
// a line that is no JSON report (an NMEA sentence the client asked for).
std::string ClassOf(const std::string& line) {
    return line.empty() || line[0] != '{' ? std::string() : testsupport::ParseJson(line).value("class", "");
}

// True when `line` prints the member `key` as `text`: the number's printed
// form is part of what gpsd's clients get.
bool Prints(const std::string& line, const std::string& key, const std::string& text) {
    const std::string member = "\"" + key + "\":" + text;
    return line.find(member + ",") != std::string::npos || line.find(member + "}") != std::string::npos;
}

// The fixes among the TPV reports of `lines`, time cut to "hh:mm:ss".
std::vector<Fix> TpvFixes(const std::vector<std::string>& lines) {
    std::vector<Fix> fixes;
    for (const std::string& l : lines) {
        const nlohmann::json report = testsupport::ParseJson(l);
        if (report.value("class", "") != "TPV" || report.value("mode", 0) == 1) continue;
        const std::string time = report.value("time", "");
        fixes.push_back({time.size() >= 19 ? time.substr(11, 8) : time, report.at("lat").get<double>(),
                         report.at("lon").get<double>()});
    }
    return fixes;
}

void ExpectSameFixes(const std::vector<Fix>& actual, const std::vector<Fix>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("fix " + std::to_string(i) + " at " + expected[i].time);
        EXPECT_EQ(actual[i].time, expected[i].time);
        EXPECT_EQ(actual[i].lat, expected[i].lat);
        EXPECT_EQ(actual[i].lon, expected[i].lon);
    }
}

TEST(ServeTool, AReplayReachesAWatchingClientWholeAndThenEnds) {
    const std::vector<Fix> expected = ReplayFixes({kDrive});
    ASSERT_GT(expected.size(), 600u);
    ServeProcess serve({"--replay", kDrive, "--rate", "500"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    LineClient client(serve.port);
    ASSERT_TRUE(client.connected());
    const std::string version = client.ReadLine(kWaitMs);
    EXPECT_EQ(ClassOf(version), "VERSION") << version;
    EXPECT_EQ(testsupport::ParseJson(version).at("proto_major"), 3);
    ASSERT_TRUE(client.Send(kWatchJson));
    // The replay starts with the first watch and the server closes the
    // connection once everything was sent.
    const std::vector<std::string> lines = client.ReadToEnd(kWaitMs);
    ASSERT_GE(lines.size(), 2u);
    const nlohmann::json devices = testsupport::ParseJson(lines[0]), watch = testsupport::ParseJson(lines[1]);
    EXPECT_EQ(devices.at("class"), "DEVICES");
    // A client learns the log's name, not the local path it lies in.
    EXPECT_EQ(devices.at("devices").at(0).at("path"), "drive.nmea");
    EXPECT_EQ(watch.at("class"), "WATCH");
    EXPECT_EQ(watch.at("json"), true);
    ExpectSameFixes(TpvFixes(lines), expected);

    // Every TPV has a SKY after it; the first ones carry what the log says.
    std::size_t tpv = 0, sky = 0;
    for (const std::string& l : lines) {
        tpv += ClassOf(l) == "TPV";
        sky += ClassOf(l) == "SKY";
    }
    EXPECT_EQ(tpv, sky);
    const std::string& firstTpv = lines[2];
    EXPECT_EQ(testsupport::ParseJson(firstTpv).at("time"), "2026-06-12T08:14:05.000Z") << firstTpv;
    EXPECT_TRUE(Prints(firstTpv, "mode", "3")) << firstTpv;
    EXPECT_TRUE(Prints(firstTpv, "altMSL", "519.800")) << firstTpv;
    EXPECT_TRUE(Prints(firstTpv, "alt", "519.800")) << firstTpv;
    EXPECT_TRUE(Prints(firstTpv, "speed", "10.972")) << firstTpv;  // 39.5 km/h
    EXPECT_TRUE(Prints(firstTpv, "track", "0.9000")) << firstTpv;
    EXPECT_TRUE(Prints(firstTpv, "eph", "9.000")) << firstTpv;  // HDOP 0.6 times 15 m
    const std::string& firstSky = lines[3];
    EXPECT_TRUE(Prints(firstSky, "hdop", "0.60")) << firstSky;
    EXPECT_TRUE(Prints(firstSky, "nSat", "11")) << firstSky;
    EXPECT_TRUE(Prints(firstSky, "uSat", "9")) << firstSky;
    EXPECT_NE(firstSky.find(
                  "{\"PRN\":4,\"gnssid\":0,\"svid\":4,\"el\":56.0,\"az\":108.0,\"ss\":42.0,\"used\":true}"),
              std::string::npos);
    EXPECT_NE(firstSky.find(
                  "{\"PRN\":13,\"gnssid\":0,\"svid\":13,\"el\":5.0,\"az\":241.0,\"ss\":21.0,\"used\":false}"),
              std::string::npos);
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0) << serve.process->err();
}

TEST(ServeTool, AnswersEachRequestAndRefusesGarbageWithoutDropping) {
    testsupport::TempDir dir;
    // A name that must be escaped in JSON.
    const std::string log = dir.file("odd \"name\"\\\x01.nmea");
    {
        const std::string text = testsupport::ReadFile(kDrive).substr(0, 4000);
        FILE* f = std::fopen(log.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Looped, so the source never ends (and the connection with it) while the test asks.
    ServeProcess serve({"--replay", log, "--rate", "100", "--loop"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    LineClient c(serve.port);
    ASSERT_EQ(ClassOf(c.ReadLine(kWaitMs)), "VERSION");
    struct Case {
        const char* legend;
        std::string request;
        std::vector<std::string> classes;  // of the replies, in order
        std::string part;                  // of the last reply
    };
    const std::string escaped = "odd \\\"name\\\"\\\\\\u0001.nmea";
    const Case cases[] = {
        {"version", "?VERSION;", {"VERSION"}, "\"proto_minor\":14"},
        {"devices, the name escaped", "?DEVICES;\n", {"DEVICES"}, escaped},
        {"device", "?DEVICE;", {"DEVICE"}, "\"driver\":\"replay\""},
        {"device settings are not changed", "?DEVICE={\"path\":\"x\",\"bps\":9600};", {"DEVICE"}, escaped},
        {"poll before any epoch", "?POLL;", {"POLL"}, "\"active\":0,\"tpv\":[],\"gst\":[],\"sky\":[]"},
        {"watch without arguments reports it", "?WATCH;", {"WATCH"}, "\"enable\":false"},
        {"watch disabled", "?WATCH={\"enable\":false};", {"WATCH"}, "\"enable\":false,\"json\":false"},
        {"two requests in one line", "?VERSION;?DEVICE;\r\n", {"VERSION", "DEVICE"}, "\"class\":\"DEVICE\""},
        {"unknown request", "?FLY;", {"ERROR"}, "Unrecognized request 'FLY'"},
        {"not a request", "hello\n", {"ERROR"}, "Unrecognized request 'hello'"},
        {"bad JSON", "?WATCH={\"enable\":tru};", {"ERROR"}, "Invalid WATCH"},
        {"a flag that is an object",
         "?WATCH={\"enable\":{\"x\":1}};",
         {"ERROR"},
         "'enable' must be true or false"},
        {"members it does not use may hold any JSON",
         "?WATCH={\"enable\":false,\"device\":\"/dev/ttyS0\",\"x\":[1,{\"a\":null}],\"raw\":0};",
         {"WATCH"},
         "\"enable\":false"},
        {"wrong type", "?WATCH={\"enable\":1};", {"ERROR"}, "'enable' must be true or false"},
        {"raw out of range", "?WATCH={\"raw\":7};", {"ERROR"}, "'raw' must be 0, 1 or 2"},
        {"text after the object", "?WATCH={\"enable\":false}x;", {"ERROR"}, "Unrecognized request"},
        {"a lower-case name", "?watch;", {"ERROR"}, "Unrecognized request"},
        {"bytes that are not text", std::string("?\xff\xfe\x00\x01;", 6), {"ERROR"}, "\\ufffd"},
        {"a request longer than any", std::string(5000, 'A'), {"ERROR"}, "Request too long"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.legend);
        ASSERT_TRUE(c.Send(k.request));
        std::string reply;
        for (const std::string& cls : k.classes) {
            reply = c.ReadLine(kWaitMs);
            EXPECT_EQ(ClassOf(reply), cls) << reply;
        }
        EXPECT_NE(reply.find(k.part), std::string::npos) << reply;
    }
    // Still served: NMEA asked for, then a poll with the last epoch.
    ASSERT_TRUE(c.Send("?WATCH={\"enable\":true,\"nmea\":true};"));
    EXPECT_EQ(ClassOf(c.ReadLine(kWaitMs)), "DEVICES");
    const std::string watch = c.ReadLine(kWaitMs);
    EXPECT_NE(watch.find("\"enable\":true,\"json\":false,\"nmea\":true"), std::string::npos) << watch;
    std::vector<std::string> nmea;
    for (std::string l; nmea.size() < 6 && !(l = c.ReadLine(kWaitMs)).empty();) nmea.push_back(l);
    ASSERT_EQ(nmea.size(), 6u);
    // Each epoch: its sky (GSA, three GSV), then RMC, VTG and the GGA that closes it.
    EXPECT_EQ(nmea[0].substr(0, 7), "$GPGSA,");
    EXPECT_EQ(nmea[1].substr(0, 14), "$GPGSV,3,1,11,");
    EXPECT_EQ(nmea[4].substr(0, 7), "$GPRMC,");
    EXPECT_EQ(nmea[5].substr(0, 7), "$GPVTG,");
    for (const std::string& l : nmea) {
        const std::size_t star = l.find('*');
        ASSERT_NE(star, std::string::npos) << l;
        EXPECT_EQ(testsupport::NmeaChecksum(l.substr(1, star - 1)), l.substr(star + 1)) << l;
    }
    ASSERT_TRUE(c.Send("?POLL;"));
    std::string poll;
    while (ClassOf(poll = c.ReadLine(kWaitMs)) != "POLL" && !poll.empty()) {
    }
    EXPECT_NE(poll.find("\"active\":1,\"tpv\":[{\"class\":\"TPV\""), std::string::npos) << poll;
    EXPECT_NE(poll.find("\"sky\":[{\"class\":\"SKY\""), std::string::npos) << poll;
    serve.process->Signal(SIGTERM);
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0) << serve.process->err();
}

TEST(ServeTool, ASimulatedDriveGivesTheSimulationsSteps) {
    const auto sim =
        testsupport::RunProgram({kTool, "simulate", kRoute, "--speed", "200", "--interval", "2"});
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    std::vector<Fix> expected;
    for (const std::string& line : testsupport::Lines(sim.out)) {
        const nlohmann::json step = testsupport::ParseJson(line);
        expected.push_back({"", step.at("latitude").get<double>(), step.at("longitude").get<double>()});
    }
    ServeProcess serve({"--simulate", kRoute, "--speed", "200", "--interval", "2", "--rate", "1000"},
                       kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    LineClient c(serve.port);
    ASSERT_TRUE(c.Send(kWatchJson));
    const std::vector<std::string> lines = c.ReadToEnd(kWaitMs);
    ASSERT_GE(lines.size(), 2u);  // VERSION, DEVICES, ...
    EXPECT_EQ(testsupport::ParseJson(lines[1]).at("devices").at(0).at("path"), "drive.gpx");
    std::vector<Fix> served = TpvFixes(lines);
    ASSERT_EQ(served.size(), expected.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(served[i].lat, expected[i].lat);
        EXPECT_EQ(served[i].lon, expected[i].lon);
        // The drive's clock advances by the interval.
        if (i > 0) {
            const int a = std::atoi(served[i - 1].time.substr(6, 2).c_str());
            const int b = std::atoi(served[i].time.substr(6, 2).c_str());
            EXPECT_EQ((b - a + 60) % 60, 2);
        }
    }
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0);
}

TEST(ServeTool, ADriveBelowASecondGivesEachTpvItsOwnTimeAndTheCycleItKeeps) {
    ServeProcess serve({"--simulate", kRoute, "--speed", "50", "--interval", "0.1", "--rate", "10"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    LineClient c(serve.port);
    ASSERT_TRUE(c.Send(kWatchJson));
    std::vector<std::string> times;
    while (times.size() < 25) {
        const std::string line = c.ReadLine(kWaitMs);
        ASSERT_FALSE(line.empty()) << "no TPV after " << times.size();
        if (ClassOf(line) == "TPV") times.push_back(testsupport::ParseJson(line).value("time", ""));
    }
    ASSERT_TRUE(c.Send("?DEVICE;\n"));
    std::string device;
    while (ClassOf(device) != "DEVICE") {
        device = c.ReadLine(kWaitMs);
        ASSERT_FALSE(device.empty());
    }
    EXPECT_TRUE(Prints(device, "cycle", "0.10")) << device;
    // "YYYY-MM-DDThh:mm:ss.sssZ", a tenth of a second apart.
    for (std::size_t i = 1; i < times.size(); ++i) {
        ASSERT_EQ(times[i].size(), 24u) << times[i];
        const auto ms = [](const std::string& t) {
            return (std::atol(t.substr(11, 2).c_str()) * 3600 + std::atol(t.substr(14, 2).c_str()) * 60 +
                    std::atol(t.substr(17, 2).c_str())) *
                       1000 +
                   std::atol(t.substr(20, 3).c_str());
        };
        EXPECT_EQ((ms(times[i]) - ms(times[i - 1]) + 86400000) % 86400000, 100)
            << times[i - 1] << " " << times[i];
    }
    serve.process->Signal(SIGTERM);
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0);
}

TEST(ServeTool, ManyClientsGetEveryEpochAndOneThatStopsReadingIsDropped) {
    const std::vector<Fix> expected = ReplayFixes({kDrive});
    // About 1.4 KB an epoch for each client, 140 KB/s at this rate: the
    // stalled client falls 200 KiB behind (beyond what the kernel holds for
    // it) within seconds, while a reading client stays that far ahead even
    // when the test, reading all fifty on one thread, is held up for a second
    // or two on a busy machine.
    ServeProcess serve({"--replay", kDrive, "--rate", "100", "--queue", "200"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    // The stalled client watches first, so the replay starts with it; its
    // small receive buffer fills soon and it never reads.
    LineClient stalled(serve.port, 4096);
    ASSERT_TRUE(stalled.Send(kWatchJson));
    sockaddr_in local;
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(stalled.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    const std::string stalledName = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back(new LineClient(serve.port));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->Send(kWatchJson));
    }
    std::vector<std::vector<std::string>> lines(clients.size());
    std::size_t open = clients.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (auto& c : clients) fds.push_back({c->closed() ? -1 : c->fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 200);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (!clients[i]->Pump()) --open;
            for (std::string& l : clients[i]->TakeLines()) lines[i].push_back(std::move(l));
        }
    }
    ASSERT_EQ(open, 0u) << "the replay did not end for every client";
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0);
    // The stalled client, and no other, was dropped.
    EXPECT_NE(
        serve.process->err().find("dropped client " + stalledName + ": it fell more than 200 KiB behind"),
        std::string::npos)
        << serve.process->err();
    EXPECT_EQ(serve.process->err().find("dropped client"), serve.process->err().rfind("dropped client"))
        << serve.process->err();
    // Each client has every epoch from the one it joined at to the end, with
    // no gap: the stalled one held up nobody.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const std::vector<Fix> got = TpvFixes(lines[i]);
        ASSERT_FALSE(got.empty());
        ASSERT_LE(got.size(), expected.size());
        const std::vector<Fix> tail(expected.end() - static_cast<long>(got.size()), expected.end());
        ExpectSameFixes(got, tail);
        EXPECT_GT(got.size(), expected.size() / 2);
    }
}

TEST(ServeTool, ALiveReceiverOnTheNetworkIsServedAndItsLossReported) {
    const std::string log = testsupport::ReadFile(kDrive);
    // The first epochs of the drive, as a multiplexer would send them.
    std::vector<std::string> epochs(1);
    for (const std::string& line : testsupport::Lines(log)) {
        epochs.back() += line;
        if (line.compare(0, 6, "$GPGGA") == 0) {
            if (epochs.size() == 5) break;
            epochs.emplace_back();
        }
    }
    const std::vector<Fix> expected = ReplayFixes({kDrive});
    testsupport::TcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    ServeProcess serve({"--device", "tcp://127.0.0.1:" + std::to_string(peer.port())}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    ASSERT_TRUE(peer.Accept(kWaitMs));
    LineClient c(serve.port);
    ASSERT_TRUE(c.Send(kWatchJson));
    std::string line;
    while (ClassOf(line) != "WATCH") ASSERT_FALSE((line = c.ReadLine(kWaitMs)).empty());
    EXPECT_NE(line.find("\"enable\":true"), std::string::npos);
    std::vector<std::string> reports;
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        ASSERT_TRUE(peer.Send(epochs[k]));
        // Each epoch's TPV and SKY before the next is sent.
        for (int i = 0; i < 2; ++i) reports.push_back(c.ReadLine(kWaitMs));
    }
    const std::vector<Fix> served = TpvFixes(reports);
    ExpectSameFixes(served,
                    std::vector<Fix>(expected.begin(), expected.begin() + static_cast<long>(served.size())));
    EXPECT_EQ(served.size(), epochs.size());
    peer.Stop();
    EXPECT_NE(serve.process->WaitForErrLine("went away", kWaitMs), "");
    // The clients stay connected meanwhile and can still ask.
    ASSERT_TRUE(c.Send("?POLL;"));
    EXPECT_NE(c.ReadLine(kWaitMs).find("\"active\":1"), std::string::npos);
    serve.process->Signal(SIGINT);
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0) << serve.process->err();
}

// With a filter, the page of a live receiver gets each epoch's position
// before the filter beside the filtered one (the raw track beside the
// smoothed one, as for a replay), while the gpsd clients get the filtered
// fixes alone, as without the page.
TEST(ServeTool, AFilteredLiveReceiverGivesThePageTheRawTrackBesideTheFilteredOne) {
    std::vector<std::string> epochs(1);
    for (const std::string& line : testsupport::Lines(testsupport::ReadFile(kDrive))) {
        epochs.back() += line;
        if (line.compare(0, 6, "$GPGGA") == 0) {
            if (epochs.size() == 6) break;
            epochs.emplace_back();
        }
    }
    const std::vector<Fix> raw = ReplayFixes({kDrive});
    const std::vector<Fix> filtered = ReplayFixes({kDrive, "--filter", "track"});
    ASSERT_GE(raw.size(), epochs.size());
    ASSERT_GE(filtered.size(), epochs.size());
    testsupport::TcpPeer peer;
    ASSERT_TRUE(peer.Listen());
    ServeProcess serve({"--device", "tcp://127.0.0.1:" + std::to_string(peer.port()), "--filter", "track",
                        "--http", "127.0.0.1:0"},
                       kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    const std::string web = serve.process->WaitForErrLine("web page on http://", kWaitMs);
    const int webPort = std::atoi(web.c_str() + web.rfind(':') + 1);
    ASSERT_NE(webPort, 0) << serve.process->err();
    ASSERT_TRUE(peer.Accept(kWaitMs));

    LineClient page(webPort);
    ASSERT_TRUE(page.Send("GET /events HTTP/1.1\r\n\r\n"));
    // The data line of the next event named `name`.
    const auto eventData = [&page](const std::string& name) {
        std::string line;
        while (line != "event: " + name) {
            line = page.ReadLine(kWaitMs);
            if (line.empty() && page.closed()) return nlohmann::json();
        }
        line = page.ReadLine(kWaitMs);
        return line.compare(0, 6, "data: ") == 0 ? testsupport::ParseJson(line.substr(6)) : nlohmann::json();
    };
    EXPECT_EQ(eventData("hello").value("filter", ""), "track filter");
    LineClient c(serve.port);
    ASSERT_TRUE(c.Send(kWatchJson));
    std::string line;
    while (ClassOf(line) != "WATCH") ASSERT_FALSE((line = c.ReadLine(kWaitMs)).empty());

    std::vector<std::string> reports;
    bool apart = false;
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        SCOPED_TRACE("epoch " + std::to_string(k) + " at " + raw[k].time);
        ASSERT_TRUE(peer.Send(epochs[k]));
        for (int i = 0; i < 2; ++i) reports.push_back(c.ReadLine(kWaitMs));
        const nlohmann::json e = eventData("epoch");
        ASSERT_TRUE(e.is_object()) << serve.process->err();
        ASSERT_TRUE(e["point"].is_array() && e["raw"].is_array()) << e.dump();
        // Seven decimals on the page.
        EXPECT_NEAR(e["point"][0].get<double>(), filtered[k].lat, 5.1e-8);
        EXPECT_NEAR(e["point"][1].get<double>(), filtered[k].lon, 5.1e-8);
        EXPECT_NEAR(e["raw"][0].get<double>(), raw[k].lat, 5.1e-8);
        EXPECT_NEAR(e["raw"][1].get<double>(), raw[k].lon, 5.1e-8);
        apart = apart || e["point"] != e["raw"];
    }
    EXPECT_TRUE(apart) << "the filter never moved a point: the two tracks were not told apart";
    ExpectSameFixes(TpvFixes(reports),
                    std::vector<Fix>(filtered.begin(), filtered.begin() + static_cast<long>(epochs.size())));
    serve.process->Signal(SIGINT);
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0) << serve.process->err();
}

// With the receiver's cycle, the drive's tunnel is 30 epochs without a fix:
// a client gets a mode-1 report with its time for each, not a stale fix.
TEST(ServeTool, EpochsWithoutAFixAreModeOneReports) {
    ServeProcess serve({"--replay", kDrive, "--modern", "--rate", "500"}, kWaitMs);
    ASSERT_NE(serve.port, 0) << serve.process->err();
    LineClient c(serve.port);
    ASSERT_TRUE(c.Send(kWatchJson));
    const std::vector<std::string> lines = c.ReadToEnd(kWaitMs);
    std::vector<std::string> noFix;
    std::size_t tpv = 0, climbs = 0;
    for (const std::string& l : lines) {
        if (ClassOf(l) != "TPV") continue;
        ++tpv;
        const nlohmann::json report = testsupport::ParseJson(l);
        climbs += report.contains("climb");
        if (report.value("mode", 0) != 1) continue;
        EXPECT_FALSE(report.contains("lat")) << l;
        noFix.push_back(report.value("time", ""));
    }
    EXPECT_EQ(tpv, 686u);
    ASSERT_EQ(noFix.size(), 30u);
    EXPECT_EQ(noFix.front(), "2026-06-12T08:20:22.000Z");
    EXPECT_EQ(noFix.back(), "2026-06-12T08:20:51.000Z");
    // Every fix but the first and the first after the tunnel climbs.
    EXPECT_EQ(climbs, 686u - 30u - 2u);
    EXPECT_EQ(serve.process->Wait(kWaitMs), 0) << serve.process->err();
}

TEST(ServeTool, ModernSettingsServeACurrentReceiversLog) {
    const std::string dir = testsupport::CorpusDir();
    if (dir.empty()) FAIL() << "receiver logs not found in " TESK_GPS_CORPUS_DIR "/gpsd";
    const std::string log = dir + "/gpsd/neo-m8n.log";  // $GN and $GL: nothing without --modern
    const std::vector<Fix> expected = ReplayFixes({log, "--modern"});
    ASSERT_GE(expected.size(), 3u);
    for (const bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "--modern" : "classic");
        std::vector<std::string> args = {"--replay", log, "--rate", "500"};
        if (modern) args.push_back("--modern");
        ServeProcess serve(args, kWaitMs);
        ASSERT_NE(serve.port, 0) << serve.process->err();
        LineClient c(serve.port);
        ASSERT_TRUE(c.Send(kWatchJson));
        const std::vector<std::string> lines = c.ReadToEnd(kWaitMs);
        const std::vector<Fix> served = TpvFixes(lines);
        if (!modern) {
            EXPECT_TRUE(served.empty());
            continue;
        }
        // The log begins with the last sentence of a cycle, a GLL: that
        // epoch has no date, so its TPV has no time.
        ASSERT_FALSE(served.empty());
        EXPECT_EQ(served[0].time, "");
        ExpectSameFixes(std::vector<Fix>(served.begin() + 1, served.end()),
                        std::vector<Fix>(expected.begin() + 1, expected.end()));
        // Its sky holds GLONASS satellites, named as gpsd names them.
        bool glonass = false;
        for (const std::string& l : lines) glonass = glonass || l.find("\"gnssid\":6,") != std::string::npos;
        EXPECT_TRUE(glonass);
    }
}

// A receiver that sends GST and a GGA with the geoid separation: with
// --modern each fix's TPV has altHAE (altMSL plus the separation) and its
// error estimates from the GST of its second (twice the one-sigma errors);
// the classic settings keep neither, so the dilutions' estimates stand alone.
TEST(ServeTool, TheReceiversErrorEstimatesAndGeoidSeparationReachTheTpv) {
    testsupport::TempDir dir;
    const std::string log = dir.file("gst.nmea");
    struct Second {
        const char* time;
        double lat, lon, alt;  // GST's one-sigma errors, metres
    } const seconds[] = {
        {"120000.00", 0.5, 0.7, 1.1}, {"120001.00", 0.6, 0.8, 1.2}, {"120002.00", 0.4, 0.3, 0.9},
        {"120003.00", 1.5, 2.5, 3.5}, {"120004.00", 0.5, 0.5, 0.5},
    };
    {
        std::ofstream out(log, std::ios::binary);
        const auto sentence = [&out](const std::string& body) {
            out << "$" << body << "*" << testsupport::NmeaChecksum(body) << "\r\n";
        };
        for (const Second& s : seconds) {
            const std::string t = s.time;
            sentence("GPRMC," + t + ",A,4807.038,N,01131.000,E,0.0,0.0,120626,,,A");
            sentence("GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1");
            sentence("GPGST," + t + ",1.0,2.0,1.0,10.0," + std::to_string(s.lat) + "," +
                     std::to_string(s.lon) + "," + std::to_string(s.alt));
            sentence("GPGGA," + t + ",4807.038,N,01131.000,E,1,08,1.3,545.4,M,46.9,M,,");
        }
    }
    for (const bool modern : {false, true}) {
        SCOPED_TRACE(modern ? "--modern" : "classic");
        std::vector<std::string> args = {"--replay", log, "--rate", "500"};
        if (modern) args.push_back("--modern");
        ServeProcess serve(args, kWaitMs);
        ASSERT_NE(serve.port, 0) << serve.process->err();
        LineClient c(serve.port);
        ASSERT_TRUE(c.Send(kWatchJson));
        std::set<std::string> times;
        for (const std::string& l : c.ReadToEnd(kWaitMs)) {
            if (ClassOf(l) != "TPV") continue;
            SCOPED_TRACE(l);
            const nlohmann::json r = testsupport::ParseJson(l);
            ASSERT_EQ(r.value("mode", 0), 3);
            const std::string time = r.value("time", "");
            ASSERT_EQ(time.size(), 24u);
            times.insert(time);
            if (!modern) {
                EXPECT_FALSE(r.contains("altHAE"));
                EXPECT_FALSE(r.contains("epx"));
                EXPECT_FALSE(r.contains("epy"));
                EXPECT_NEAR(r.at("eph").get<double>(), 1.3 * 15.0, 1e-9);  // the GSA's HDOP
                EXPECT_NEAR(r.at("epv").get<double>(), 2.1 * 23.0, 1e-9);
                continue;
            }
            EXPECT_NEAR(r.at("altHAE").get<double>(), 545.4 + 46.9, 1e-9);
            EXPECT_NEAR(r.at("altMSL").get<double>(), 545.4, 1e-9);
            const Second* s = nullptr;
            for (const Second& candidate : seconds) {
                const std::string t = candidate.time;
                if (time.substr(11, 8) == t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2))
                    s = &candidate;
            }
            ASSERT_NE(s, nullptr);
            EXPECT_NEAR(r.at("epx").get<double>(), 2 * s->lon, 1e-9);
            EXPECT_NEAR(r.at("epy").get<double>(), 2 * s->lat, 1e-9);
            EXPECT_NEAR(r.at("epv").get<double>(), 2 * s->alt, 1e-9);
            EXPECT_NEAR(r.at("eph").get<double>(), 2 * std::hypot(s->lat, s->lon), 1e-3);
        }
        EXPECT_EQ(times.size(), 5u);
        EXPECT_EQ(serve.process->Wait(kWaitMs), 0) << serve.process->err();
    }
}

TEST(ServeTool, UsageAndStartFailures) {
    ServeProcess first({"--replay", kDrive}, kWaitMs);
    ASSERT_NE(first.port, 0);
    struct Case {
        const char* legend;
        std::vector<std::string> args;
        int exitCode;
        std::string reason;
    };
    const Case cases[] = {
        {"no source", {}, 2, "name one source"},
        {"two sources", {"--replay", kDrive, "--simulate", kRoute, "--speed", "50"}, 2, "name one source"},
        {"simulate without speed", {"--simulate", kRoute}, 2, "--speed"},
        {"rate zero", {"--replay", kDrive, "--rate", "0"}, 2, "--rate"},
        {"loop for a device", {"--device", "/dev/null", "--loop"}, 2, "--loop"},
        {"modern for a drive", {"--simulate", kRoute, "--speed", "50", "--modern"}, 2, "--modern"},
        {"listen without port", {"--replay", kDrive, "--listen", "127.0.0.1"}, 2, "--listen"},
        {"listen on IPv6 without brackets", {"--replay", kDrive, "--listen", "::1:2947"}, 2, "--listen"},
        {"no connection per address", {"--replay", kDrive, "--per-address", "0"}, 2, "--per-address"},
        {"port in use",
         {"--replay", kDrive, "--listen", "127.0.0.1:" + std::to_string(first.port)},
         1,
         "Address already in use"},
        {"http without port", {"--replay", kDrive, "--http", "127.0.0.1:"}, 2, "--http must be"},
        {"http port out of range", {"--replay", kDrive, "--http", "65536"}, 2, "--http must be"},
        {"http port in use",
         {"--replay", kDrive, "--http", std::to_string(first.port)},
         1,
         "--http: cannot listen on 127.0.0.1:" + std::to_string(first.port) + ": Address already in use"},
        {"missing log", {"--replay", "/nonexistent/log.nmea"}, 1, "/nonexistent/log.nmea"},
        {"missing device", {"--device", "/nonexistent/tty"}, 1, "cannot open '/nonexistent/tty'"},
        {"unreachable network source", {"--device", "tcp://127.0.0.1:1"}, 1, "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        std::vector<std::string> args = {kTool, "serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const bool listens = std::find(c.args.begin(), c.args.end(), "--listen") != c.args.end();
        if (!listens) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
        const auto r = testsupport::RunProgram(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    first.process->Signal(SIGTERM);
    EXPECT_EQ(first.process->Wait(kWaitMs), 0);
}

}  // namespace
