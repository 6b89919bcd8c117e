#include "sources/DriveMaker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "device/GPSSimuDevice.h"
#include "io/OutputFile.h"
#include "output/Formats.h"
#include "platform/Geodex.h"
#include "platform/Routeway.h"

namespace teskgps {
namespace {

double SpeedFor(const std::string& type) {
    if (type == "motorway") return 110.0;
    if (type == "arterial") return 60.0;
    return 40.0;
}

constexpr double kPi = 3.14159265358979323846;

// One second of the true drive.
struct TruthStep {
    double lon, lat, speed, course;
    bool tunnel;
};

// The true drive along the route, one second at a time and nothing kept
// behind: each guide is driven by a simulation device of its own, the
// finishing step of each included; after the first guide the car stands
// still for `stopSeconds`. The course of a step that hardly moves is
// meaningless, so it keeps the one before. Driving the same guides again
// gives the same seconds.
class RouteDrive {
public:
    RouteDrive(const std::vector<RoadGuide>& guides, const std::string& name, int stopSeconds)
        : guides_(guides), name_(name), stopSeconds_(stopSeconds) {}
    RouteDrive(const RouteDrive&) = delete;
    RouteDrive& operator=(const RouteDrive&) = delete;

    // The next second of the drive; false at its end, or when a guide cannot
    // be driven (error() then says why).
    bool Next(TruthStep& step) {
        if (!error_.empty()) return false;
        if (standing_ > 0) {
            --standing_;
            step = still_;
        } else {
            if (!device_ && !StartGuide()) return false;
            _GPS_Data fix;
            ClearToZero(fix);
            const bool moved = device_->GetGPSData(fix);
            if (!moved && fix.valid == 0) {
                error_ = fmt::format("the simulation failed on guide {} of the route", guide_ + 1);
                return false;
            }
            step = TruthStep{fix.longitude, fix.latitude, fix.speed, fix.course, false};
            if (!moved) FinishGuide(step);  // finishing step: the record holds the guide's end
        }
        if (seconds_ > 0 && step.speed < 0.5) step.course = course_;
        course_ = step.course;
        ++seconds_;
        return true;
    }

    const std::string& error() const { return error_; }

private:
    bool StartGuide() {
        if (guide_ == guides_.size()) return false;
        const RoadGuide& g = guides_[guide_];
        path_ = std::make_unique<CPath>();
        if (!AddSegment(*path_, g.segment, name_, error_)) return false;
        device_ = std::make_unique<GPS::CGPSSimuDevice>();
        if (!device_->SetSimuParam(path_.get(), 1.0, g.speed) || !device_->BeginSimu()) {
            error_ = fmt::format("guide {} of the route cannot be driven", guide_ + 1);
            return false;
        }
        return true;
    }

    void FinishGuide(const TruthStep& last) {
        device_->EndSimu();
        device_.reset();
        path_.reset();
        // A stop at the junction after the first guide: standing still.
        if (guide_ == 0 && stopSeconds_ > 0) {
            still_ = last;
            still_.speed = 0.0;
            standing_ = stopSeconds_;
        }
        ++guide_;
    }

    const std::vector<RoadGuide>& guides_;
    const std::string& name_;
    const int stopSeconds_;
    std::size_t guide_ = 0;  // the guide being driven, or next
    std::unique_ptr<CPath> path_;
    std::unique_ptr<GPS::CGPSSimuDevice> device_;  // drives path_; none between guides
    TruthStep still_{};
    int standing_ = 0;  // seconds of the stop still to come
    std::size_t seconds_ = 0;
    double course_ = 0.0;  // of the second before
    std::string error_;
};

// A satellite pass: elevation rises from 0 to `peak` and back over `duration`
// seconds starting at `rise` (seconds from the start of the drive), while the
// azimuth turns steadily.
struct Pass {
    int prn;
    double rise, duration, peak, azimuth0, azimuthRate;
};

struct SatView {
    int prn;
    int elevation;
    int azimuth;
    int snr;  // 0: tracked without signal
};

std::vector<Pass> MakeConstellation(std::mt19937& rng, double driveSeconds) {
    std::vector<int> prns(32);
    for (std::size_t i = 0; i < prns.size(); ++i) prns[i] = static_cast<int>(i) + 1;
    std::shuffle(prns.begin(), prns.end(), rng);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Pass> passes;
    for (int i = 0; i < 14; ++i) {
        Pass p;
        p.prn = prns[static_cast<std::size_t>(i)];
        // Most satellites are up for the whole drive; three rise and three set
        // while it lasts, so the sky visibly changes.
        if (i < 3) {
            p.duration = 3600.0 + 3600.0 * u(rng);
            p.rise = driveSeconds * (0.1 + 0.6 * u(rng));  // rises during the drive
        } else if (i < 6) {
            p.duration = 3600.0 + 1800.0 * u(rng);
            p.rise = driveSeconds * (0.2 + 0.7 * u(rng)) - p.duration;  // sets during the drive
        } else {
            p.duration = 14400.0 + 7200.0 * u(rng);
            p.rise = -p.duration * (0.2 + 0.6 * u(rng));
        }
        p.peak = 25.0 + 60.0 * u(rng);
        p.azimuth0 = 360.0 * u(rng);
        p.azimuthRate = (u(rng) < 0.5 ? -1.0 : 1.0) * (0.002 + 0.004 * u(rng));
        passes.push_back(p);
    }
    return passes;
}

std::vector<SatView> SkyAt(const std::vector<Pass>& passes, double t, bool tunnel, std::mt19937& rng) {
    std::normal_distribution<double> snrNoise(0.0, 1.5);
    std::vector<SatView> out;
    for (const Pass& p : passes) {
        const double phase = (t - p.rise) / p.duration;
        if (phase <= 0.0 || phase >= 1.0) continue;
        const double el = p.peak * std::sin(kPi * phase);
        if (el < 1.0) continue;
        double az = std::fmod(p.azimuth0 + p.azimuthRate * t, 360.0);
        if (az < 0.0) az += 360.0;
        int snr = 0;
        if (!tunnel) {
            snr = static_cast<int>(std::lround(18.0 + 28.0 * std::sin(el * kPi / 180.0) + snrNoise(rng)));
            snr = std::clamp(snr, 12, 52);
        }
        out.push_back(
            SatView{p.prn, static_cast<int>(std::lround(el)), static_cast<int>(std::lround(az)) % 360, snr});
    }
    std::sort(out.begin(), out.end(), [](const SatView& a, const SatView& b) { return a.prn < b.prn; });
    return out;
}

std::string Sentence(const std::string& body) {
    std::string line;
    AppendNmeaSentence(line, body);
    return line;
}

// Positions with five decimals of minutes (about 2 cm), as receivers log them.
std::string LatField(double lat) {
    std::string field;
    AppendNmeaLatitude(field, lat, 5);
    return field;
}

std::string LonField(double lon) {
    std::string field;
    AppendNmeaLongitude(field, lon, 5);
    return field;
}

// The clock fields of the second `offset` seconds after `start`.
struct Clock {
    std::string hhmmss;  // "081405.00"
    std::string ddmmyy;
    std::string zda;  // "081405.00,12,06,2026"
};

Clock ClockAt(std::int64_t start, std::int64_t offset) {
    const UtcStamp t = StampAt(start, static_cast<double>(offset));
    Clock c;
    c.hhmmss = fmt::format("{:02}{:02}{:02}.00", t.hour, t.minute, t.second);
    c.ddmmyy = fmt::format("{:02}{:02}{:02}", t.day, t.month, t.year % 100);
    c.zda = fmt::format("{},{:02},{:02},{:04}", c.hhmmss, t.day, t.month, t.year);
    return c;
}

// Breaks a sentence on purpose, as a noisy line would: a flipped character
// (checksum no longer matches), a cut line, or bytes of line noise.
std::string Corrupt(const std::string& line, int how, std::mt19937& rng) {
    std::string s = line;
    const std::size_t star = s.find('*');
    std::uniform_int_distribution<std::size_t> pos(7, star == std::string::npos ? s.size() - 3 : star - 1);
    switch (how % 3) {
        case 0: {
            const std::size_t p = pos(rng);
            s[p] = s[p] == '1' ? '7' : '1';
            return s;
        }
        case 1:
            return s.substr(0, pos(rng)) + "\r\n";
        default:
            return std::string("\x7f\xfe\x15~~\x80", 6) + s;
    }
}

// Where the drive's events fall and what its sky holds, drawn before its
// first second: they depend on the drive's length.
struct DrivePlan {
    std::size_t tunnelStart = 0, tunnelEnd = 0;  // the seconds in the tunnel: [start, end)
    std::vector<Pass> passes;
    std::vector<std::size_t> corruptAt;  // the seconds with a corrupted sentence, in order
};

// The random numbers of the noise model: one sequence from the seed, drawn
// from in a fixed order (the plan, then second after second).
struct Noise {
    explicit Noise(unsigned seed) : rng(seed) {}
    double Gauss() { return gauss(rng); }

    std::mt19937 rng;
    std::normal_distribution<double> gauss{0.0, 1.0};
};

DrivePlan PlanDrive(const DriveSettings& settings, std::size_t seconds, Noise& noise) {
    DrivePlan plan;
    // The tunnel: in the middle of the drive, a little past half way.
    plan.tunnelStart = seconds;
    const std::size_t tunnelSeconds = static_cast<std::size_t>(settings.tunnelSeconds);
    if (tunnelSeconds > 0 && seconds > tunnelSeconds * 3) plan.tunnelStart = seconds * 11 / 20;
    plan.tunnelEnd = plan.tunnelStart + tunnelSeconds;

    plan.passes = MakeConstellation(noise.rng, static_cast<double>(seconds));

    // Corrupted sentences: a few line numbers chosen up front, never a GGA
    // (each would merge two epochs of a replay), spread over the drive.
    std::uniform_int_distribution<std::size_t> whichStep(5, seconds > 10 ? seconds - 5 : 5);
    for (int i = 0; i < settings.corrupt; ++i) plan.corruptAt.push_back(whichStep(noise.rng));
    std::sort(plan.corruptAt.begin(), plan.corruptAt.end());
    return plan;
}

// Correlated position error (metres east and north): a first-order
// Gauss-Markov process with a sigma of about 2.5 m and a 30 s time constant.
class PositionError {
public:
    void Step(Noise& noise) {
        east_ = beta_ * east_ + drift_ * noise.Gauss();
        north_ = beta_ * north_ + drift_ * noise.Gauss();
    }
    double east() const { return east_; }
    double north() const { return north_; }

private:
    const double beta_ = std::exp(-1.0 / 30.0);
    const double drift_ = 2.5 * std::sqrt(1.0 - beta_ * beta_);
    double east_ = 0.0, north_ = 0.0;
};

// A second in the tunnel: no fix. `gga` is the sentence that closes the second.
void TunnelSentences(const Clock& clock, std::vector<std::string>& lines, std::string& gga) {
    lines.push_back(Sentence(fmt::format("GPRMC,{},V,,,,,,,{},,,N", clock.hhmmss, clock.ddmmyy)));
    lines.push_back(Sentence("GPVTG,,T,,M,,N,,K,N"));
    lines.push_back(Sentence("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9"));
    gga = Sentence(fmt::format("GPGGA,{},,,,,0,00,99.9,,M,,M,,", clock.hhmmss));
}

// A second with a fix: the true step `s` off by `error`, its speed and course
// with noise, and the satellites of `sky` strong and high enough in use.
void FixSentences(const TruthStep& s, const Clock& clock, const std::vector<SatView>& sky,
                  const PositionError& error, Noise& noise, std::vector<std::string>& lines,
                  std::string& gga) {
    double kx = 0.0, ky = 0.0;
    GetUnitLength(tagLonLat{s.lon, s.lat}, kx, ky);
    const double lon = s.lon + error.east() / kx;
    const double lat = s.lat + error.north() / ky;
    const double speed = std::max(0.0, s.speed + (s.speed > 0.0 ? 0.6 * noise.Gauss() : 0.0));
    double course = s.course + (s.speed > 0.0 ? 1.5 * noise.Gauss() : 0.0);
    course = std::fmod(course + 360.0, 360.0);
    std::vector<const SatView*> used;
    for (const auto& v : sky) {
        if (v.elevation >= 10 && v.snr >= 28 && used.size() < 12) used.push_back(&v);
    }
    const double hdop = std::max(
        0.6, 6.0 / static_cast<double>(std::max<std::size_t>(used.size(), 1)) + 0.05 * noise.Gauss());
    const double pdop = hdop * 1.6, vdop = hdop * 1.3;
    lines.push_back(Sentence(fmt::format("GPRMC,{},A,{},{},{:05.1f},{:05.1f},{},,,A", clock.hhmmss,
                                         LatField(lat), LonField(lon), speed / 1.852, course, clock.ddmmyy)));
    lines.push_back(
        Sentence(fmt::format("GPVTG,{:05.1f},T,,M,{:05.1f},N,{:05.1f},K,A", course, speed / 1.852, speed)));
    std::string gsa = "GPGSA,A,3";
    for (std::size_t k = 0; k < 12; ++k) {
        gsa += k < used.size() ? fmt::format(",{:02}", used[k]->prn) : std::string(",");
    }
    gsa += fmt::format(",{:.1f},{:.1f},{:.1f}", pdop, hdop, vdop);
    lines.push_back(Sentence(gsa));
    gga = Sentence(fmt::format("GPGGA,{},{},{},1,{:02},{:.1f},{:.1f},M,47.0,M,,", clock.hhmmss, LatField(lat),
                               LonField(lon), used.size(), hdop, 520.0 + 0.8 * noise.Gauss()));
}

// GSV: every satellite in view, four per message.
void GsvSentences(const std::vector<SatView>& sky, std::vector<std::string>& lines) {
    const std::size_t total = std::max<std::size_t>((sky.size() + 3) / 4, 1);
    for (std::size_t m = 0; m < total; ++m) {
        std::string gsv = fmt::format("GPGSV,{},{},{:02}", total, m + 1, sky.size());
        for (std::size_t k = m * 4; k < std::min(sky.size(), m * 4 + 4); ++k) {
            const SatView& v = sky[k];
            gsv += v.snr > 0 ? fmt::format(",{:02},{:02},{:03},{:02}", v.prn, v.elevation, v.azimuth, v.snr)
                             : fmt::format(",{:02},{:02},{:03},", v.prn, v.elevation, v.azimuth);
        }
        lines.push_back(Sentence(gsv));
    }
}

}  // namespace

bool LoadGuides(const std::string& path, std::vector<RoadGuide>& guides, std::string& name,
                std::string& error) {
    std::vector<GpxSegment> segments;
    if (!LoadGpxFile(path, segments, name, error)) return false;
    for (GpxSegment& segment : segments) {
        const double speed = SpeedFor(segment.type);
        guides.push_back(RoadGuide{std::move(segment), speed});
    }
    return true;
}

bool CountDriveSeconds(const std::vector<RoadGuide>& guides, const std::string& name, int stopSeconds,
                       std::size_t& seconds, std::string& error) {
    RouteDrive drive(guides, name, stopSeconds);
    TruthStep ignored;
    seconds = 0;
    while (drive.Next(ignored)) ++seconds;
    error = drive.error();
    return error.empty();
}

bool WriteDrive(const std::vector<RoadGuide>& guides, const std::string& name, const DriveSettings& settings,
                std::size_t seconds, Output& output, std::string& error) {
    Noise noise(settings.seed);
    const DrivePlan plan = PlanDrive(settings, seconds, noise);
    PositionError offset;
    RouteDrive drive(guides, name, settings.stopSeconds);
    TruthStep s;
    std::size_t nextCorrupt = 0;
    int corruptKind = 0;
    std::vector<std::string> lines;
    std::string gga;
    // Once a write failed nothing more reaches the output: Finish says why.
    for (std::size_t i = 0; i < seconds && !output.failed() && drive.Next(s); ++i) {
        s.tunnel = i >= plan.tunnelStart && i < plan.tunnelEnd;
        const Clock clock = ClockAt(settings.start, static_cast<std::int64_t>(i));
        const std::vector<SatView> sky = SkyAt(plan.passes, static_cast<double>(i), s.tunnel, noise.rng);
        offset.Step(noise);

        lines.clear();
        if (s.tunnel) {
            TunnelSentences(clock, lines, gga);
        } else {
            FixSentences(s, clock, sky, offset, noise, lines, gga);
        }
        GsvSentences(sky, lines);
        if (i % 60 == 0) lines.insert(lines.begin(), Sentence("GPZDA," + clock.zda + ",00,00"));

        while (nextCorrupt < plan.corruptAt.size() && plan.corruptAt[nextCorrupt] == i) {
            // Corrupt one of the second's other sentences, never its GGA.
            const std::size_t victim = static_cast<std::size_t>(corruptKind) % lines.size();
            lines[victim] = Corrupt(lines[victim], corruptKind, noise.rng);
            ++corruptKind;
            ++nextCorrupt;
        }
        for (const auto& l : lines) output.Write(l);
        // The GGA closes the second, after the satellite report, so that a
        // replayed epoch holds the sentences of its own second.
        output.Write(gga);
    }
    error = drive.error();
    return error.empty();
}

}  // namespace teskgps
