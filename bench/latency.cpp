// How late the live receiver announces an epoch.
//
//   BM_EpochLatency/rate/transport   a receiver sending one cycle of the
//       sample drive (ZDA, RMC, VTG, GSA, GSV, ending with GGA, which closes
//       the epoch) `rate` times a second for 20 s to a GPS::CGPSCOMDevice,
//       over a TCP connection on loopback (transport 0: the device reads
//       tcp://127.0.0.1:PORT) or a pseudo-terminal (transport 1). The delay
//       of each epoch is the moment its GPS_EVENT_EPOCH reaches a handler
//       minus the moment the write of the cycle's last byte returned.
//       Reported: p50_ms, p95_ms, max_ms over every cycle, and epochs
//       (announced) against cycles (sent).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/GPSCOMDevice.h"
#include "platform/ComPortMap.h"
#include "platform/Event.h"
#include "records/GpsEvents.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPort = 7;
constexpr int kSeconds = 20;

// The cycles of the sample drive: the lines after one GGA up to the next GGA.
std::vector<std::string> DriveCycles() {
    std::vector<std::string> cycles;
    std::ifstream in(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea", std::ios::binary);
    std::string line, cycle;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("$GP", 0) != 0) continue;
        cycle += line + "\r\n";
        if (line.rfind("$GPGGA", 0) == 0) {
            cycles.push_back(cycle);
            cycle.clear();
        }
    }
    return cycles;
}

// The time of every epoch event, in order; the slots are made beforehand so
// the handler on the reader thread only stores a time.
class EpochTimes : public event::EventHandler {
public:
    explicit EpochTimes(std::size_t capacity) : times_(capacity) { event::EventHouse::AddHandler(this); }
    ~EpochTimes() override { event::EventHouse::RemoveHandler(this); }
    void onEvent(const event::Event& e) override {
        if (e.getId() != GPS_EVENT_EPOCH) return;
        const Clock::time_point now = Clock::now();
        const std::size_t i = count_.load(std::memory_order_relaxed);
        if (i < times_.size()) times_[i] = now;
        count_.store(i + 1, std::memory_order_release);
    }
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    Clock::time_point At(std::size_t i) const { return times_[i]; }

private:
    std::vector<Clock::time_point> times_;
    std::atomic<std::size_t> count_{0};
};

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A loopback TCP server that the device connects to; the accepted
// connection is the receiver's end.
struct TcpSource {
    int listener = -1;
    int port = 0;
    bool Listen() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    int Accept() {
        pollfd p = {listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return -1;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            const int yes = 1;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        }
        return fd;
    }
    ~TcpSource() {
        if (listener >= 0) ::close(listener);
    }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t i =
        std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

void BM_EpochLatency(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const bool overPty = state.range(1) != 0;
    const std::vector<std::string> cycles = DriveCycles();
    if (cycles.empty()) {
        state.SkipWithError("examples/drive.nmea not available");
        return;
    }
    const std::size_t count = static_cast<std::size_t>(rate * kSeconds);
    std::vector<double> delays;
    std::size_t announced = 0;
    for (auto _ : state) {
        int writer = -1, master = -1, slave = -1;
        TcpSource tcp;
        if (overPty) {
            char name[128] = {};
            if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
                state.SkipWithError("no pseudo-terminals here");
                return;
            }
            termios tio;
            ::tcgetattr(slave, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
            BindComPort(kPort, name);
            writer = master;
        } else {
            if (!tcp.Listen()) {
                state.SkipWithError("cannot listen on loopback");
                return;
            }
            BindComPort(kPort, ("tcp://127.0.0.1:" + std::to_string(tcp.port)).c_str());
        }
        EpochTimes epochs(count + 16);
        std::vector<Clock::time_point> sent(count);
        {
            GPS::CGPSCOMDevice device;
            device.SetGPSCOMParam(kPort, 115200, 0, 8, 0);
            // The device connects inside OpenGPS; the connection waits in the
            // listener's backlog until it is taken.
            const bool opened = device.OpenGPS();
            if (!overPty) writer = opened ? tcp.Accept() : -1;
            if (!opened || writer < 0) {
                state.SkipWithError("cannot open the receiver");
                BindComPort(kPort, nullptr);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const Clock::time_point start = Clock::now();
            const auto period =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
            for (std::size_t i = 0; i < count; ++i) {
                std::this_thread::sleep_until(start + period * static_cast<long>(i));
                if (!WriteAll(writer, cycles[i % cycles.size()])) break;
                sent[i] = Clock::now();
            }
            // Every epoch is announced long before this.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            device.CloseGPS();
        }
        announced = epochs.Count();
        delays.clear();
        for (std::size_t i = 0; i < count && i < announced; ++i)
            delays.push_back(std::chrono::duration<double, std::milli>(epochs.At(i) - sent[i]).count());
        BindComPort(kPort, nullptr);
        if (overPty) {
            ::close(master);
            ::close(slave);
        } else {
            ::close(writer);
        }
    }
    state.counters["cycles"] = static_cast<double>(count);
    state.counters["epochs"] = static_cast<double>(announced);
    state.counters["p50_ms"] = Percentile(delays, 0.50);
    state.counters["p95_ms"] = Percentile(delays, 0.95);
    state.counters["max_ms"] = delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end());
}
BENCHMARK(BM_EpochLatency)
    ->ArgNames({"rate", "pty"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({25, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({25, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
