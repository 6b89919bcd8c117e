// tesk-gps serve with many clients, one of which may stop reading: how late
// the others get each epoch.
//
// BM_ServeLatency/stalled:0|1 starts `tesk-gps serve --replay` of the bundled
// drive (656 epochs) at 100 times real time (an epoch every 10 ms), connects
// 49 clients that read everything, and with stalled:1 one more that watches
// but never reads (its receive buffer made small, so its queue fills within
// the run). The replay schedules epoch k at start + (UTC time of k - UTC time
// of the first) / 100; a client's latency for epoch k is when its TPV
// arrived minus that schedule, the start chosen so that the earliest arrival
// of all is on time (latency 0). Reported over every epoch of every reading
// client: median, 99th percentile and maximum latency in ms, and whether the
// stalled client was dropped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReaders = 49;
constexpr double kRate = 100.0;

struct Serve {
    pid_t pid = -1;
    int err = -1;
    std::string errText;
    int port = 0;

    explicit Serve(const std::vector<std::string>& args) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        err = pipeFds[0];
        // "tesk-gps serve: listening on 127.0.0.1:PORT"
        while (port == 0 && ReadErr(10000)) {
            const std::size_t at = errText.find("listening on ");
            const std::size_t end = errText.find('\n', at);
            if (at != std::string::npos && end != std::string::npos) {
                port = std::atoi(errText.c_str() + errText.rfind(':', end) + 1);
            }
        }
    }
    bool ReadErr(int timeoutMs) {
        pollfd p = {err, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(err, buffer, sizeof buffer);
        if (n <= 0) return false;
        errText.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    ~Serve() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (err >= 0) ::close(err);
    }
};

int Connect(int port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Seconds of the day in "...THH:MM:SS.sssZ".
double TimeOfDay(const std::string& line) {
    const std::size_t at = line.find("\"time\":\"");
    if (at == std::string::npos) return -1;
    const char* t = line.c_str() + at + 8 + 11;
    return std::atoi(t) * 3600.0 + std::atoi(t + 3) * 60.0 + std::strtod(t + 6, nullptr);
}

void BM_ServeLatency(benchmark::State& state) {
    const bool stalled = state.range(0) != 0;
    for (auto _ : state) {
        Serve serve({TESK_GPS_TOOL, "serve", "--replay",
                     std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea", "--rate", "100", "--queue",
                     "64", "--listen", "127.0.0.1:0"});
        if (serve.port == 0) {
            state.SkipWithError("serve did not start");
            return;
        }
        const char watch[] = "?WATCH={\"enable\":true,\"json\":true};\n";
        std::vector<int> readers;
        for (int i = 0; i < kReaders; ++i) readers.push_back(Connect(serve.port, 0));
        for (int fd : readers)
            (void)!::send(fd, watch, sizeof watch - 1, MSG_NOSIGNAL);  // the first starts it
        int stall = -1;
        if (stalled) {
            stall = Connect(serve.port, 4096);
            (void)!::send(stall, watch, sizeof watch - 1, MSG_NOSIGNAL);
        }

        // Arrival of each TPV at each reader, by its time of day.
        std::vector<std::map<double, Clock::time_point>> arrivals(readers.size());
        std::vector<std::string> pending(readers.size());
        std::size_t open = readers.size();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (open > 0 && Clock::now() < deadline) {
            std::vector<pollfd> fds;
            for (int fd : readers) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < readers.size(); ++i) {
                if (fds[i].revents == 0 || readers[i] < 0) continue;
                char buffer[65536];
                const ssize_t n = ::recv(readers[i], buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(readers[i]);
                    readers[i] = -1;
                    --open;
                    continue;
                }
                pending[i].append(buffer, static_cast<std::size_t>(n));
                for (std::size_t lf; (lf = pending[i].find('\n')) != std::string::npos;) {
                    const std::string line = pending[i].substr(0, lf);
                    pending[i].erase(0, lf + 1);
                    if (line.find("\"class\":\"TPV\"") != std::string::npos)
                        arrivals[i].emplace(TimeOfDay(line), now);
                }
            }
        }
        while (serve.ReadErr(100)) {
        }
        if (stall >= 0) ::close(stall);

        // The schedule: UTC time / rate after a start chosen so that the
        // earliest arrival of all is on time (no arrival is before it).
        double first = 1e9;
        for (const auto& a : arrivals) {
            if (!a.empty()) first = std::min(first, a.begin()->first);
        }
        const auto offset = [&](double time) {
            return std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>((time - first) / kRate));
        };
        Clock::time_point start = Clock::time_point::max();
        for (const auto& a : arrivals) {
            for (const auto& [time, when] : a) start = std::min(start, when - offset(time));
        }
        std::vector<double> latencies;
        std::size_t epochs = 0;
        for (const auto& a : arrivals) {
            epochs = std::max(epochs, a.size());
            for (const auto& [time, when] : a) {
                const auto due = start + offset(time);
                latencies.push_back(std::chrono::duration<double, std::milli>(when - due).count());
            }
        }
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty()) {
            state.SkipWithError("no epoch arrived");
            return;
        }
        state.counters["epochs"] = static_cast<double>(epochs);
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
        state.counters["max_ms"] = latencies.back();
        state.counters["dropped"] = serve.errText.find("dropped client") != std::string::npos ? 1 : 0;
    }
}
BENCHMARK(BM_ServeLatency)
    ->ArgName("stalled")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
