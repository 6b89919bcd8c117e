// tesk-gps serve (--device NAME | --replay LOG | --simulate ROUTE.gpx --speed KMH)
//                [--listen ADDRESS:PORT] [--rate X] [--loop] [--interval S]
//                [--filter [track|kinematic]]
//                [--modern] [--baud N] [--parity P] [--data-bits N] [--stop-bits S]
//                [--queue KIB] [--per-address N] [--http [ADDRESS:]PORT]
//
// Serves the epochs of one source to gpsd's clients (cgps, gpspipe,
// gpxlogger, python3-gps, navigation programs) over gpsd's JSON protocol:
//
//   --device    a live receiver, any name `live` takes; opened at once
//   --replay    a recorded log, paced by its UTC times; from the first
//               client that watches, and again from the start with --loop
//   --simulate  a drive along a route at --speed km/h, one epoch per
//               --interval seconds; from the first client that watches
//
// --modern decodes a receiver's or a log's sentences with the settings for
// current receivers. --rate X plays the replay or the drive X times as fast
// as real time. It
// listens on 127.0.0.1:2947 unless --listen names another address (port 0:
// the kernel chooses; the line "listening on ADDRESS:PORT" on standard error
// says where). --http serves a web page of the same epochs (the fix, the
// sky, the track) on another port, loopback unless an address is named
// (WebServer.h). It stops on SIGINT or SIGTERM, and once a replay or drive
// without --loop has ended and its clients were sent everything.
//
// The server is written on POSIX sockets and poll() (GpsdServer_posix.cpp);
// on Windows the subcommand says it is not available (CmdServe_win32.cpp).
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands/Commands.h"
#include "commands/FilterOptions.h"
#include "commands/ListenAddress.h"
#include "commands/SerialOptions.h"
#include "device/GPSCOMDevice.h"
#include "device/GPSLogDevice.h"
#include "device/GPSSimuDevice.h"
#include "io/Errors.h"
#include "io/Input.h"
#include "os/StopSignals.h"
#include "os/ToolPlatform.h"
#include "output/Formats.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"
#include "platform/Routeway.h"
#include "records/GpsEvents.h"
#include "serve/GpsdJson.h"
#include "serve/GpsdServer.h"
#include "serve/WebServer.h"
#include "sources/EpochFilter.h"
#include "sources/Pacer.h"
#include "sources/RouteGpx.h"
#include "sources/SourceNames.h"

namespace teskgps {
namespace {

// The port number serve binds --device to.
constexpr unsigned kServePort = 2;

struct ServeOptions {
    std::string device, replay, simulate;
    double speed = 0.0;
    double interval = 1.0;
    double rate = 1.0;
    bool loop = false;
    std::string filter;  // "" (none), "track" or "kinematic"; --device and --replay
    bool modern = false;
    std::string listen = "127.0.0.1:2947";
    SerialOptions serial;
    unsigned queueKib = 256;
    unsigned perAddress = 64;
    std::string http;  // the web page's [ADDRESS:]PORT; "" for none
};

int UsageError(const std::string& message) {
    return teskgps::UsageError("serve", message);
}

std::string NowIso() {
    return IsoTime(StampAt(static_cast<std::int64_t>(std::time(nullptr)), 0.0));
}

// ---- sources ---------------------------------------------------------------

// A live receiver: every epoch event publishes the device's record, and
// with `withRaw` (a filter and the web page) the position before the filter
// for the raw track the page draws beside the filtered one.
class DevicePublisher : public event::EventHandler {
public:
    DevicePublisher(GPS::CGPSCOMDevice& device, GpsdServer& server, CycleMeter& cycle,
                    const std::string& name, WebServer* web, bool withRaw)
        : device_(device), server_(server), cycle_(cycle), name_(name), web_(web), withRaw_(withRaw) {}
    void onEvent(const event::Event& e) override {
        switch (e.getId()) {
            case GPS_EVENT_EPOCH: {
                ServedEpoch epoch;
                epoch.hasRecord = device_.GetGPSData(epoch.record);
                if (!epoch.hasRecord) ClearToZero(epoch.record);
                if (epoch.hasRecord) cycle_.Observe(epoch.record);
                if (!device_.GetEpochExtras(epoch.extras)) epoch.extras.Clear();
                // The handler runs on the receiver's thread: no other epoch
                // comes between the two records.
                if (withRaw_ && device_.GetUnfilteredGPSData(raw_) && raw_.latitude != GPS_NO_LATITUDE &&
                    raw_.longitude != GPS_NO_LONGITUDE) {
                    epoch.hasRawPosition = true;
                    epoch.rawLatitude = raw_.latitude;
                    epoch.rawLongitude = raw_.longitude;
                }
                server_.Publish(epoch);
                break;
            }
            case GPS_EVENT_SOURCE_LOST:
                PrintError("serve",
                           "'" + name_ + "' went away; trying again, after 1 s and then up to every 30 s");
                if (web_ != nullptr) web_->SourceChanged(true);
                break;
            case GPS_EVENT_SOURCE_BACK:
                PrintError("serve", "'" + name_ + "' is back");
                if (web_ != nullptr) web_->SourceChanged(false);
                break;
            default:
                break;
        }
    }

private:
    GPS::CGPSCOMDevice& device_;
    GpsdServer& server_;
    CycleMeter& cycle_;
    std::string name_;
    WebServer* web_;
    bool withRaw_;
    _GPS_Data raw_;  // the receiver's thread's
};

// With a filter and the web page, the log is read a second time without the
// filter, epoch by epoch beside the first, for the raw track the page draws
// beside the filtered one (a log on standard input is read once).
void ReplayLoop(const ServeOptions& o, GpsdServer& server, CycleMeter& cycle, PaceStop& stop) {
    std::string path = o.replay == "-" ? std::string("/dev/stdin") : o.replay;
    const bool withRaw = !o.filter.empty() && !o.http.empty() && o.replay != "-";
    do {
        GPS::CGPSLogDevice log, rawLog;
        OpenDeviceFilter(log, ChosenFilter(o.filter, false));
        if (o.modern) log.SetNmeaOptions(GPS_NmeaOptions::Modern());
        if (o.modern) rawLog.SetNmeaOptions(GPS_NmeaOptions::Modern());
        if (!log.OpenLogFileForRead(&path[0])) {
            PrintError("serve", "cannot open '" + o.replay + "' for reading");
            break;
        }
        const bool rawOpen = withRaw && rawLog.OpenLogFileForRead(&path[0]);
        UtcPacer pacer(o.rate);
        ServedEpoch epoch;
        epoch.hasRecord = true;
        _GPS_Data raw;
        while (!stop.Stopped() && log.GetGPSData(epoch.record)) {
            if (!log.GetEpochExtras(epoch.extras)) epoch.extras.Clear();
            epoch.hasRawPosition = rawOpen && rawLog.GetGPSData(raw) && raw.valid != 0 &&
                                   raw.latitude != GPS_NO_LATITUDE && raw.longitude != GPS_NO_LONGITUDE;
            epoch.rawLatitude = raw.latitude;
            epoch.rawLongitude = raw.longitude;
            if (!stop.SleepUntil(pacer.Due(epoch.record))) break;
            cycle.Observe(epoch.record);
            server.Publish(epoch);
        }
    } while (o.loop && !stop.Stopped());
    server.SourceEnded();
}

void SimulateLoop(const ServeOptions& o, const CPath& route, GpsdServer& server, CycleMeter& cycle,
                  PaceStop& stop) {
    const auto step =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(o.interval / o.rate));
    SteadyClock::time_point due = SteadyClock::now();
    const std::int64_t startSeconds = static_cast<std::int64_t>(std::time(nullptr));
    unsigned long long steps = 0;
    do {
        GPS::CGPSSimuDevice device;
        CPath path = route;
        if (!device.SetSimuParam(&path, o.interval, o.speed) || !device.BeginSimu()) {
            PrintError("serve", "the route of '" + o.simulate + "' cannot be driven");
            break;
        }
        for (bool moving = true; moving && !stop.Stopped(); ++steps) {
            ServedEpoch epoch;
            epoch.hasRecord = true;
            ClearToZero(epoch.record);
            moving = device.GetGPSData(epoch.record);
            if (!moving && epoch.record.valid == 0) {
                PrintError("serve", "the route of '" + o.simulate + "' cannot be driven on from step " +
                                        std::to_string(steps + 1));
                server.SourceEnded();
                return;
            }
            // The clock of the drive is the wall clock of its first step;
            // a step below a second keeps its fraction in the milliseconds.
            SetRecordTime(StampAt(startSeconds, static_cast<double>(steps) * o.interval), epoch.record);
            if (!stop.SleepUntil(due)) break;
            cycle.Observe(epoch.record);
            server.Publish(epoch);
            due += step;
        }
    } while (o.loop && !stop.Stopped());
    server.SourceEnded();
}

// The usage errors the parser cannot see, reported as UsageError does; 0
// when there is none.
int CheckOptions(const ServeOptions& o) {
    const int sources = !o.device.empty() + !o.replay.empty() + !o.simulate.empty();
    if (sources != 1) return UsageError("name one source: --device, --replay or --simulate");
    if (!(o.rate > 0.0) || !std::isfinite(o.rate) || o.rate > 1e6)
        return UsageError("--rate must be a number greater than 0 (at most 1000000)");
    if (!o.simulate.empty()) {
        if (!(o.speed > 0.0) || !std::isfinite(o.speed))
            return UsageError("--simulate needs --speed greater than 0");
        if (!(o.interval > 0.0) || !std::isfinite(o.interval) || o.interval > 3600)
            return UsageError("--interval must be a number greater than 0 (at most 3600)");
    }
    if (o.loop && !o.device.empty()) return UsageError("--loop is for --replay and --simulate");
    if (o.modern && !o.simulate.empty())
        return UsageError("--modern is for --device and --replay (a drive has no sentences to decode)");
    if (o.loop && o.replay == "-") return UsageError("--loop needs a log file, not standard input");
    if (o.queueKib < 4 || o.queueKib > 1024 * 1024)
        return UsageError("--queue must be from 4 to 1048576 KiB");
    if (o.perAddress < 1 || o.perAddress > 512) return UsageError("--per-address must be from 1 to 512");
    return 0;
}

// What a client is told of a log or a route: its name without the local
// path it lies in.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// Describes the source to the clients (`device`), after loading the route of
// --simulate into `route` and checking that the log of --replay opens. False,
// with the message printed, when it cannot.
bool DescribeSource(const ServeOptions& o, ServedDevice& device, CPath& route) {
    device.observed = std::make_shared<CycleMeter>();
    if (!o.simulate.empty()) {
        std::string error, name;
        if (!LoadGpxRoute(o.simulate, route, name, error)) {
            PrintError("serve", error);
            return false;
        }
        device.path = BaseName(o.simulate);
        device.driver = "simulation";
        device.cycle = o.interval;
    } else if (!o.replay.empty()) {
        if (o.replay != "-") {
            Input probe;
            std::string error;
            if (!probe.Open(o.replay, error)) {
                PrintError("serve", error);
                return false;
            }
        }
        device.path = BaseName(o.replay);
        device.driver = "replay";
    } else {
        device.path = o.device;
        device.driver = "NMEA0183";
        if (!IsNetworkSource(o.device)) {
            device.bps = o.serial.baud;
            device.parity = "NOEMS"[ParityCode(o.serial.parity)];
            device.stopBits = o.serial.stopBits == "2" ? 2 : 1;
        }
    }
    return true;
}

// What feeds the server while it runs: the thread of a replay or a drive, or
// a live receiver and what publishes its epochs.
struct SourceRun {
    PaceStop stop;
    std::once_flag started;  // the gpsd port's first watch or the page's first stream
    std::thread thread;
    std::unique_ptr<GPS::CGPSCOMDevice> receiver;
    std::unique_ptr<DevicePublisher> publisher;
};

// Opens the live receiver of --device, bound to kServePort, with each of its
// epochs published to `server`. Returns the exit status: 0, or 1 with the
// message printed.
int OpenReceiver(const ServeOptions& o, GpsdServer& server, CycleMeter& cycle, SourceRun& run,
                 WebServer* web) {
    if (!BindComPort(kServePort, LiveDeviceName(o.device).c_str())) {
        PrintError("serve", "cannot use '" + o.device + "': out of memory");
        return 1;
    }
    run.receiver.reset(new GPS::CGPSCOMDevice());
    SetSerialSettings(*run.receiver, kServePort, o.serial);
    OpenDeviceFilter(*run.receiver, ChosenFilter(o.filter, false));
    if (o.modern) run.receiver->SetNmeaOptions(GPS_NmeaOptions::Modern());
    const bool withRaw = web != nullptr && ChosenFilter(o.filter, false) != EpochFilter::kNone;
    run.publisher.reset(new DevicePublisher(*run.receiver, server, cycle, o.device, web, withRaw));
    event::EventHouse::AddHandler(run.publisher.get());
    // The reader thread starts with the stop signals blocked, so they
    // always reach the loop's thread.
    GPS::CGPSCOMDevice& receiver = *run.receiver;
    bool opened = false;
    int openError = 0;
    WithStopsBlocked([&receiver, &opened, &openError] {
        opened = receiver.OpenGPS();
        openError = errno;
    });
    if (!opened) {
        PrintError("serve",
                   "cannot open '" + o.device + "': " +
                       SourceOpenFailure(o.device, LiveDeviceName(o.device),
                                         SerialSettingsText(o.serial, SerialCommand::kServe), openError));
        return 1;
    }
    return 0;
}

// Starts the source: a live receiver at once; a replay or a drive when a
// client first watches, or a page first opens its stream, so that it sees it
// from its start. Returns the exit status: 0, or 1 with the message printed.
int StartSource(const ServeOptions& o, const CPath& route, GpsdServer& server, CycleMeter& cycle,
                SourceRun& run, WebServer* web) {
    if (!o.device.empty()) return OpenReceiver(o, server, cycle, run, web);
    const auto start = [&]() {
        std::call_once(run.started, [&]() {
            WithStopsBlocked([&]() {
                if (!o.replay.empty()) {
                    run.thread = std::thread([&]() { ReplayLoop(o, server, cycle, run.stop); });
                } else {
                    run.thread = std::thread([&]() { SimulateLoop(o, route, server, cycle, run.stop); });
                }
            });
        });
    };
    server.OnFirstWatch(start);
    if (web != nullptr) web->OnFirstStream(start);
    return 0;
}

void StopSource(const ServeOptions& o, SourceRun& run) {
    run.stop.Stop();
    if (run.thread.joinable()) run.thread.join();
    if (run.receiver) run.receiver->CloseGPS();
    if (run.publisher) event::EventHouse::RemoveHandler(run.publisher.get());
    if (!o.device.empty()) BindComPort(kServePort, nullptr);
}

// The web page's server of --http, listening; null with the message printed
// when it cannot listen.
std::unique_ptr<WebServer> ListenWeb(const ServeOptions& o, const ServerSettings& gpsd,
                                     const std::string& address, const std::string& port) {
    WebSettings web;
    web.address = address;
    web.port = port;
    web.clientQueueBytes = gpsd.clientQueueBytes;
    web.clientsPerAddress = gpsd.clientsPerAddress;
    web.systemLabels = o.modern;
    const EpochFilter filter = ChosenFilter(o.filter, false);
    // The raw track beside the filtered one: a replay from a file reads it
    // a second time, a live receiver keeps it beside the filtered record.
    if (filter != EpochFilter::kNone && (!o.device.empty() || (!o.replay.empty() && o.replay != "-")))
        web.filterName = FilterLegend(filter);
    web.device = gpsd.device;
    std::unique_ptr<WebServer> server(new WebServer(web));
    std::string error;
    if (!server->Listen(error)) {
        PrintError("serve", "--http: " + error);
        return nullptr;
    }
    return server;
}

// "[ADDRESS:]PORT" of --http into its address (loopback when none is
// given) and port. False when it is none of them.
bool SplitHttp(const std::string& given, std::string& address, std::string& port) {
    const bool portOnly = !given.empty() && given.find_first_not_of("0123456789") == std::string::npos;
    return SplitListen(portOnly ? ":" + given : given, address, port);
}

int RunServe(const ServeOptions& o) {
    if (const int usage = CheckOptions(o)) return usage;
    ServerSettings settings;
    if (!SplitListen(o.listen, settings.address, settings.port))
        return UsageError("--listen must be ADDRESS:PORT, [IPv6-ADDRESS]:PORT or :PORT, got '" + o.listen +
                          "'");
    std::string httpAddress, httpPort;
    if (!o.http.empty() && !SplitHttp(o.http, httpAddress, httpPort))
        return UsageError("--http must be PORT, ADDRESS:PORT, [IPv6-ADDRESS]:PORT or :PORT, got '" + o.http +
                          "'");
    settings.clientQueueBytes = static_cast<std::size_t>(o.queueKib) * 1024;
    settings.clientsPerAddress = o.perAddress;
    settings.release = TESK_GPS_VERSION;
    settings.device.activated = NowIso();
    CPath route;
    if (!DescribeSource(o, settings.device, route)) return 1;

    GpsdServer server(settings);
    std::string error;
    if (!server.Listen(error)) {
        PrintError("serve", error);
        return 1;
    }
    std::unique_ptr<WebServer> web;
    if (!o.http.empty()) {
        web = ListenWeb(o, settings, httpAddress, httpPort);
        if (!web) return 1;
        // The page shows the epochs as the gpsd clients get them.
        WebServer* page = web.get();
        server.OnEpoch([page](const ServedEpoch& e) { page->Publish(e); });
    }

    // SIGINT and SIGTERM stop the loop; a client gone mid-write is no signal.
    StopSignals stopSignals(StopSet::kServer, Restart::kNo);
    server.StopWhenReadable(StopSignals::Descriptor());
    SourceRun run;
    const std::shared_ptr<CycleMeter> cycle = settings.device.observed;
    int status = StartSource(o, route, server, *cycle, run, web.get());
    std::thread webThread;
    std::atomic<bool> webFailed{false};
    if (status == 0) {
        PrintError("serve", "listening on " + server.ListeningOn());
        const std::string warning = ListenWarning(settings.address);
        if (!warning.empty()) PrintError("serve", warning);
        if (web) {
            PrintError("serve", "web page on http://" + web->ListeningOn() + "/");
            const std::string webWarning = ListenWarning(httpAddress, "--http");
            if (!webWarning.empty()) PrintError("serve", "--http: " + webWarning);
            web->StopWhenReadable(StopSignals::Descriptor());
            WebServer& page = *web;
            WithStopsBlocked([&]() { webThread = std::thread([&]() { webFailed = !page.Run(); }); });
        }
        if (!server.Run()) status = 1;
    }
    // The gpsd loop has handed the page every epoch: its streams are sent
    // what waits for them, then closed (at once on a stop).
    if (web) web->SourceEnded();
    if (status != 0 && web) web->Stop();
    if (webThread.joinable()) webThread.join();
    if (webFailed) status = 1;
    StopSource(o, run);
    return status;
}

}  // namespace

void RegisterServe(CLI::App& app, int& status) {
    auto o = std::make_shared<ServeOptions>();
    auto* sub = app.add_subcommand(
        "serve",
        "Serve the fixes of a receiver, a log or a simulated drive to gpsd clients (gpsd's JSON protocol)");
    sub->add_option("--device", o->device, std::string("Serve a live receiver. ") + kDeviceHelp);
    sub->add_option("--replay", o->replay,
                    "Serve a recorded NMEA log, paced by its UTC times ('-' for standard input)");
    sub->add_option("--simulate", o->simulate, "Serve a drive along the route of a GPX file (needs --speed)");
    sub->add_option("--speed", o->speed, "Speed of the simulated drive in km/h");
    sub->add_option("--interval", o->interval, "Seconds per step of the simulated drive")
        ->capture_default_str();
    sub->add_option("--rate", o->rate, "Play the replay or the drive this many times as fast as real time")
        ->capture_default_str();
    sub->add_flag("--loop", o->loop, "Start the replay or the drive again when it ends");
    AddFilterOption(*sub, o->filter, " (--device and --replay)");
    sub->add_flag("--modern", o->modern, std::string(kModernHelp) + " (--device and --replay)");
    sub->add_option("--listen", o->listen,
                    "Address and port to listen on; another address than loopback lets other machines in")
        ->capture_default_str();
    AddSerialOptions(*sub, o->serial, SerialCommand::kServe);
    sub->add_option("--queue", o->queueKib,
                    "KiB a client may fall behind before it is dropped (it stopped reading)")
        ->capture_default_str();
    sub->add_option("--per-address", o->perAddress, "Connections one client address may hold at once")
        ->capture_default_str();
    sub->add_option(
        "--http", o->http,
        "Serve a live web page of the fix, the sky and the track on [ADDRESS:]PORT (loopback when no "
        "address is given; another address lets other machines in)");
    sub->footer(
        "Examples:\n"
        "  tesk-gps serve --replay drive.nmea --loop          then: cgps, gpspipe -w, gpxlogger localhost\n"
        "  tesk-gps serve --simulate route.gpx --speed 50 --listen 127.0.0.1:3000\n"
        "  tesk-gps serve --device /dev/ttyUSB0 --http 8080   then open http://localhost:8080/\n"
        "  tesk-gps serve --device tcp://192.168.4.1:10110");
    sub->callback([o, &status]() { status = RunServe(*o); });
}

}  // namespace teskgps
