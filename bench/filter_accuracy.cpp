// Accuracy of the filters on simulated drives, against the drive's truth.
//
//   build/release/bench/filter_accuracy
//
// Each drive is simulated at 100 steps a second (a vehicle that steers toward
// its route's points and keeps to a speed), and sampled at 0.2, 1, 5 and
// 10 Hz into fix records with seeded noise: 2.5 m on each of east and north,
// 0.5 km/h on the speed, 2 degrees on the course (standing, the speed is the
// size of the noise and the course any direction), HDOP 1.0. Above 1 Hz the
// records carry milliseconds; at 1 Hz and below whole seconds. The drives:
//  - straight: 50 km/h on a straight road for 240 s;
//  - corners: the town streets of the bundled drive (examples/drive.gpx, its
//    first two tracks), 36 km/h, 20 km/h in the corners;
//  - standstill: 36 km/h, a stop of 20 s, and on;
//  - tunnel: 50 km/h, and 30 s without a fix (no records, as in a replayed
//    log) after the first 60 s.
// Each is scored raw (the fixes themselves), with the track filter (through
// FilterRecord, and with the fixed one-second step it had before for
// comparison), with the kinematic filter and with the smoother: position RMS,
// 95th percentile and maximum (metres), the lag (mean along-track offset over
// the speed, seconds, negative when behind) and the RMS speed error (km/h).
// Then the standstill and the 20 s after the tunnel on their own. The same
// seeds give the same table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filter/KinematicFilter.h"
#include "filter/TrackFilter.h"
#include "filter/TrackSmoother.h"
#include "platform/Geodex.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kOriginLon = 11.5755;
constexpr double kOriginLat = 48.1372;
constexpr int kTicksPerSecond = 100;

struct Truth {
    double t;  // seconds from the start
    double east, north;
    double speed;   // m/s
    double course;  // radians clockwise from north
    bool fix;       // the receiver has a fix here
};

struct Window {
    double from, to;  // seconds
};

struct Drive {
    std::string name;
    std::vector<Truth> truth;  // at kTicksPerSecond
    Window special;            // standstill, or the 20 s after the tunnel
};

double Wrap(double a) {
    while (a > kPi) a -= 2 * kPi;
    while (a < -kPi) a += 2 * kPi;
    return a;
}

// A scripted speed (m/s by time) along a fixed course.
template <class SpeedOf>
std::vector<Truth> StraightDrive(double seconds, SpeedOf speedOf, Window noFix) {
    std::vector<Truth> out;
    const double course = 60.0 * kPi / 180.0;
    double s = 0.0;
    for (int i = 0; i <= static_cast<int>(seconds * kTicksPerSecond); ++i) {
        const double t = static_cast<double>(i) / kTicksPerSecond;
        const double v = speedOf(t);
        out.push_back(Truth{t, s * std::sin(course), s * std::cos(course), v, course,
                            !(t >= noFix.from && t < noFix.to)});
        s += v / kTicksPerSecond;
    }
    return out;
}

// A vehicle that steers toward each route point in turn.
std::vector<Truth> RouteDrive(const std::vector<tagLonLat>& route, double cruise, double corner) {
    double lonM = 0, latM = 0;
    GetUnitLength(tagLonLat{kOriginLon, kOriginLat}, lonM, latM);
    std::vector<double> xs, ys;
    for (const tagLonLat& p : route) {
        xs.push_back((p.longitude - kOriginLon) * lonM);
        ys.push_back((p.latitude - kOriginLat) * latM);
    }
    std::vector<Truth> out;
    double x = xs[0], y = ys[0];
    double h = std::atan2(xs[1] - x, ys[1] - y);
    double v = cruise;
    std::size_t target = 1;
    const double dt = 1.0 / kTicksPerSecond;
    for (int i = 0; target < xs.size(); ++i) {
        const double t = i * dt;
        out.push_back(Truth{t, x, y, v, h, true});
        const double dx = xs[target] - x, dy = ys[target] - y;
        const double dist = std::hypot(dx, dy);
        if (dist < 12.0) {
            ++target;
            continue;
        }
        // Slow down before a corner of more than 30 degrees.
        double want = cruise;
        if (target + 1 < xs.size()) {
            const double next = std::atan2(xs[target + 1] - xs[target], ys[target + 1] - ys[target]);
            const double here = std::atan2(dx, dy);
            if (std::fabs(Wrap(next - here)) > kPi / 6 && dist < 45.0) want = corner;
        }
        if (std::fabs(Wrap(std::atan2(dx, dy) - h)) > kPi / 6) want = corner;
        v += std::clamp(want - v, -2.0 * dt, 2.0 * dt);
        const double maxRate = 3.0 / std::max(v, 1.0);  // 3 m/s^2 across
        h = Wrap(h + std::clamp(2.0 * Wrap(std::atan2(dx, dy) - h), -maxRate, maxRate) * dt);
        x += v * std::sin(h) * dt;
        y += v * std::cos(h) * dt;
    }
    return out;
}

std::vector<Drive> Drives() {
    std::vector<Drive> drives;
    const Window none{-1, -1};
    drives.push_back(Drive{"straight",
                           StraightDrive(
                               240, [](double) { return 50.0 / 3.6; }, none),
                           none});
    const std::vector<tagLonLat> town = {{11.5755000, 48.1372000}, {11.5755000, 48.1409793},
                                         {11.5796729, 48.1409793}, {11.5796729, 48.1433188},
                                         {11.5866683, 48.1434821}, {11.5867529, 48.1451009},
                                         {11.5896084, 48.1470097}, {11.5942714, 48.1488093},
                                         {11.6007725, 48.1499738}, {11.6054123, 48.1505207}};
    drives.push_back(Drive{"corners", RouteDrive(town, 36.0 / 3.6, 20.0 / 3.6), none});
    auto stop = [](double t) {
        if (t < 60) return 10.0;
        if (t < 65) return 10.0 - 2.0 * (t - 60);
        if (t < 85) return 0.0;
        if (t < 90) return 2.0 * (t - 85);
        return 10.0;
    };
    drives.push_back(Drive{"standstill", StraightDrive(130, stop, none), Window{65, 85}});
    drives.push_back(Drive{"tunnel",
                           StraightDrive(
                               150, [](double) { return 50.0 / 3.6; }, Window{60, 90}),
                           Window{90, 110}});
    return drives;
}

// Seeded normal deviates, the same on every platform.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : engine(seed) {}
    double Uniform() { return (static_cast<double>(engine() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
    double Normal() {
        const double u = Uniform(), w = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * w);
    }

private:
    std::mt19937_64 engine;
};

struct Sample {
    const Truth* truth;
    _GPS_Data record;
};

std::vector<Sample> Sampled(const Drive& drive, double rate, std::uint64_t seed) {
    double lonDeg = 0, latDeg = 0;
    GetUnitDegree(tagLonLat{kOriginLon, kOriginLat}, lonDeg, latDeg);
    Noise noise(seed);
    std::vector<Sample> out;
    const int every = static_cast<int>(std::lround(kTicksPerSecond / rate));
    const int start = 8 * 3600 * kTicksPerSecond;  // 08:00:00 UTC
    for (std::size_t i = 0; i < drive.truth.size(); i += static_cast<std::size_t>(every)) {
        const Truth& t = drive.truth[i];
        const double ne = noise.Normal(), nn = noise.Normal(), ns = noise.Normal(), nc = noise.Normal();
        const double nu = noise.Uniform();
        if (!t.fix) continue;
        _GPS_Data d;
        d.flags = GPS_FLAG_TIME | GPS_FLAG_DATE | GPS_FLAG_POSITION | GPS_FLAG_SPEED | GPS_FLAG_COURSE |
                  GPS_FLAG_STATUS;
        const int tick = start + static_cast<int>(i);
        const int secs = tick / kTicksPerSecond;
        d.time.hour = static_cast<std::uint8_t>(secs / 3600);
        d.time.minute = static_cast<std::uint8_t>(secs / 60 % 60);
        d.time.second = static_cast<std::uint8_t>(secs % 60);
        if (rate > 1.0)
            GPS_SetTimeMilliseconds(d.time, static_cast<std::uint16_t>(tick % kTicksPerSecond * 10));
        d.longitude = kOriginLon + (t.east + 2.5 * ne) * lonDeg;
        d.latitude = kOriginLat + (t.north + 2.5 * nn) * latDeg;
        if (t.speed < 0.01) {
            d.speed = std::fabs(0.5 * ns);
            d.course = 360.0 * nu;
        } else {
            d.speed = std::max(0.0, t.speed * 3.6 + 0.5 * ns);
            d.course = std::fmod(t.course * 180.0 / kPi + 2.0 * nc + 720.0, 360.0);
        }
        d.hdop = 1.0;
        d.valid = 1;
        out.push_back(Sample{&t, d});
    }
    return out;
}

struct Score {
    double rms = 0, p95 = 0, max = 0, lag = 0, speedRms = 0;
    bool nan = false;
};

double ErrorOf(const Sample& s, const _GPS_Data& d, double* along) {
    double lonM = 0, latM = 0;
    GetUnitLength(tagLonLat{kOriginLon, kOriginLat}, lonM, latM);
    const double de = (d.longitude - kOriginLon) * lonM - s.truth->east;
    const double dn = (d.latitude - kOriginLat) * latM - s.truth->north;
    if (along) *along = de * std::sin(s.truth->course) + dn * std::cos(s.truth->course);
    return std::hypot(de, dn);
}

Score Scored(const std::vector<Sample>& samples, const std::vector<_GPS_Data>& out, Window w) {
    Score score;
    std::vector<double> errors;
    double sum2 = 0, speed2 = 0, lagSum = 0;
    int lagCount = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = samples[i].truth->t;
        if (w.from >= 0 && !(t >= w.from && t < w.to)) continue;
        double along = 0;
        const double e = ErrorOf(samples[i], out[i], &along);
        if (!std::isfinite(e) || !std::isfinite(out[i].speed)) score.nan = true;
        errors.push_back(e);
        sum2 += e * e;
        const double se = out[i].speed - samples[i].truth->speed * 3.6;
        speed2 += se * se;
        if (samples[i].truth->speed > 1.0) {
            lagSum += along / samples[i].truth->speed;
            ++lagCount;
        }
    }
    if (errors.empty()) return score;
    std::sort(errors.begin(), errors.end());
    const double n = static_cast<double>(errors.size());
    score.rms = std::sqrt(sum2 / n);
    score.p95 = errors[std::min(errors.size() - 1, static_cast<std::size_t>(0.95 * n))];
    score.max = errors.back();
    score.lag = lagCount ? lagSum / lagCount : 0.0;
    score.speedRms = std::sqrt(speed2 / n);
    return score;
}

double MaxSpeed(const std::vector<Sample>& samples, const std::vector<_GPS_Data>& out, Window w) {
    double m = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].truth->t >= w.from && samples[i].truth->t < w.to) m = std::max(m, out[i].speed);
    return m;
}

std::vector<_GPS_Data> Records(const std::vector<Sample>& samples, bool wholeSeconds) {
    std::vector<_GPS_Data> r;
    for (const Sample& s : samples) {
        r.push_back(s.record);
        if (wholeSeconds) GPS_SetTimeMilliseconds(r.back().time, 0);
    }
    return r;
}

struct Method {
    const char* name;
    bool wholeSeconds;
    int kind;  // 0 raw, 1 track (step rule), 2 track (1 s step), 3 kinematic, 4 smoother
};

std::vector<_GPS_Data> Run(const Method& m, const std::vector<Sample>& samples) {
    std::vector<_GPS_Data> r = Records(samples, m.wholeSeconds);
    if (m.kind == 1) {
        CTrackFilter f;
        for (_GPS_Data& d : r) FilterRecord(f, d);
    } else if (m.kind == 2) {
        CTrackFilter f;
        for (_GPS_Data& d : r) {
            const tagLonLat at = LonLatOf(d);
            _Filter_Data s{d.longitude, d.latitude, d.speed, d.course, 0, 0, 0, 0, d.valid};
            GetUnitDegree(at, s.lonDegPerMetre, s.latDegPerMetre);
            GetUnitLength(at, s.lonMetrePerDeg, s.latMetrePerDeg);
            f.Filter(s);
            d.longitude = s.longitude;
            d.latitude = s.latitude;
            d.speed = s.speed;
            d.course = s.course;
        }
    } else if (m.kind == 3) {
        CKinematicFilter f;
        for (_GPS_Data& d : r) FilterRecord(f, d);
    } else if (m.kind == 4) {
        CTrackSmoother s;
        s.Smooth(r.data(), r.size());
    }
    // Put the milliseconds back, which the scoring does not read anyway.
    return r;
}

}  // namespace

int main() {
    const double rates[] = {0.2, 1.0, 5.0, 10.0};
    const Method methods[] = {{"raw", false, 0},
                              {"track filter", false, 1},
                              {"track filter, whole seconds", true, 1},
                              {"track filter, 1 s step (before)", false, 2},
                              {"kinematic", false, 3},
                              {"kinematic, whole seconds", true, 3},
                              {"smoother", false, 4}};
    const std::vector<Drive> drives = Drives();
    std::printf("| drive | rate | method | RMS m | 95%% m | max m | lag s | speed RMS km/h | x raw RMS |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
    std::vector<std::string> special;
    std::uint64_t seed = 20;
    for (const Drive& drive : drives) {
        for (double rate : rates) {
            const std::vector<Sample> samples = Sampled(drive, rate, ++seed);
            const Window all{-1, -1};
            const Score raw = Scored(samples, Records(samples, false), all);
            for (const Method& m : methods) {
                if (m.wholeSeconds && rate <= 1.0) continue;
                const std::vector<_GPS_Data> out = Run(m, samples);
                const Score s = Scored(samples, out, all);
                std::printf("| %s | %g Hz | %s | %.2f | %.2f | %.2f | %+.2f | %.2f | %.2fx%s |\n",
                            drive.name.c_str(), rate, m.name, s.rms, s.p95, s.max, s.lag, s.speedRms,
                            s.rms / raw.rms, s.nan ? " NaN" : "");
                if (drive.special.from < 0) continue;
                const Score w = Scored(samples, out, drive.special);
                char line[256];
                if (drive.name == "standstill") {
                    const Score rw = Scored(samples, Records(samples, false), drive.special);
                    std::snprintf(line, sizeof line, "| %g Hz | %s | %.2f | %.2f | %.2f |", rate, m.name,
                                  MaxSpeed(samples, out, drive.special), w.rms, rw.rms);
                } else {
                    std::size_t first = 0;
                    while (first < samples.size() && samples[first].truth->t < drive.special.from) ++first;
                    const double e0 =
                        first < samples.size() ? ErrorOf(samples[first], out[first], nullptr) : 0.0;
                    std::snprintf(line, sizeof line, "| %g Hz | %s | %.2f | %.2f | %.2f | %.2f |", rate,
                                  m.name, e0, w.max, 2 * raw.rms, w.speedRms);
                }
                special.push_back(drive.name + line);
            }
        }
    }
    std::printf("\nDuring the 20 s standstill:\n\n| rate | method | max speed km/h | RMS m | raw RMS m |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    for (const std::string& s : special)
        if (s.rfind("standstill", 0) == 0) std::printf("%s\n", s.c_str() + 10);
    std::printf(
        "\nThe 20 s after the 30 s tunnel:\n\n| rate | method | first fix m | max m | 2x raw RMS m | speed "
        "RMS km/h |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    for (const std::string& s : special)
        if (s.rfind("tunnel", 0) == 0) std::printf("%s\n", s.c_str() + 6);
    return 0;
}
