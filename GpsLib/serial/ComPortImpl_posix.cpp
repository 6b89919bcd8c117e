// POSIX serial backend on termios.
//
// The port is opened non-blocking and read through poll(), which gives the
// time-outs of the Windows comm driver the library was designed around: a read
// of n bytes returns when n bytes have come, 100 ms after the last byte once one
// has come, or n + 100 ms after the call; and as soon as a line end has come,
// so that a complete sentence is handed on without waiting for the quiet gap
// (the gap is only for bytes that are not yet a line). A pipe lets Close wake a read that
// is waiting on the reader thread, and Close waits until that read has left
// the descriptor before closing it, so a descriptor is never closed (and maybe
// reused) under a running read.
//
// A device that goes away while the port is open (a USB receiver unplugged:
// the tty hangs up) is released at once, so that the kernel can give the
// receiver its name again when it comes back, and later reads open it again
// with the same settings on the schedule of serial/SourceReopen.h, announcing
// the loss and the return on the event bus.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/Descriptor_posix.h"
#include "records/GpsEvents.h"
#include "serial/ComPort.h"
#include "serial/SourceReopen.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kIntervalTimeoutMs = 100;       // longest gap between two bytes of one read
constexpr long kTotalTimeoutConstantMs = 100;  // plus 1 ms per requested byte
constexpr unsigned long kLongestReadMs = 24UL * 3600UL * 1000UL;

struct BaudRate {
    unsigned int bitsPerSecond;
    speed_t code;
};

// Every rate the termios of this system can name.
const BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool SpeedCode(unsigned int bitsPerSecond, speed_t& code) {
    for (const BaudRate& rate : kBaudRates) {
        if (rate.bitsPerSecond == bitsPerSecond) {
            code = rate.code;
            return true;
        }
    }
    return false;
}

// The c_cflag bits of the frame: data bits, parity, stop bits. False for a
// setting this system cannot give (mark and space parity need CMSPAR; one and
// a half stop bits do not exist in termios).
bool FrameFlags(unsigned int parity, unsigned int byteSize, unsigned int stopBits, tcflag_t& flags) {
    flags = 0;
    switch (byteSize) {
        case 5:
            flags |= CS5;
            break;
        case 6:
            flags |= CS6;
            break;
        case 7:
            flags |= CS7;
            break;
        case 8:
            flags |= CS8;
            break;
        default:
            return false;
    }
    switch (parity) {
        case 0:
            break;
        case 1:
            flags |= PARENB | PARODD;
            break;
        case 2:
            flags |= PARENB;
            break;
#ifdef CMSPAR
        case 3:
            flags |= PARENB | CMSPAR | PARODD;
            break;
        case 4:
            flags |= PARENB | CMSPAR;
            break;
#endif
        default:
            return false;
    }
    switch (stopBits) {
        case 0:
            break;
        case 2:
            flags |= CSTOPB;
            break;
        default:
            return false;
    }
    return true;
}

constexpr tcflag_t kFrameMask = CSIZE | PARENB | PARODD | CSTOPB
#ifdef CMSPAR
                                | CMSPAR
#endif
    ;

// Opens `device` for exclusive use and configures it; the descriptor, or -1
// when the device is absent or busy or refuses a setting.
int OpenConfigured(const char* device, speed_t speed, tcflag_t frame, unsigned int parity) {
    int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;

    // Exclusive use: the advisory lock on the device file refuses a second
    // user (root included) and goes with its holder, also one that was killed.
    // The tty's exclusive flag (TIOCEXCL) is not used: it would outlive a
    // killed holder and refuse every later open but root's. One left behind
    // by such a holder is cleared here: with the lock ours, nobody holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        platform::CloseDescriptor(fd);
        return -1;
    }
#ifdef TIOCNXCL
    (void)::ioctl(fd, TIOCNXCL);
#endif

    termios tio;
    if (::tcgetattr(fd, &tio) != 0) {
        platform::CloseDescriptor(fd);
        return -1;
    }
    // Raw bytes both ways: no line editing, echo, signals, translation or
    // software flow control; modem lines ignored (CLOCAL); no hardware flow
    // control. Reads return what is there (VMIN 1 on a non-blocking
    // descriptor), poll() does the waiting.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | INPCK | IGNPAR);
#ifdef IXANY
    tio.c_iflag &= ~static_cast<tcflag_t>(IXANY);
#endif
    if (parity != 0) tio.c_iflag |= INPCK;  // bytes with a parity error read as 0
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~kFrameMask;
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= frame | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        platform::CloseDescriptor(fd);
        return -1;
    }
    // tcsetattr succeeds when any part of the change was taken: check that the
    // driver holds the frame and speed asked for.
    termios check;
    if (::tcgetattr(fd, &check) != 0 || (check.c_cflag & kFrameMask) != frame ||
        ::cfgetispeed(&check) != speed || ::cfgetospeed(&check) != speed) {
        platform::CloseDescriptor(fd);
        return -1;
    }

    // Raise DTR and RTS (a pseudo-terminal has no modem lines: ignored there),
    // then drop whatever the driver queued before this open.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &lines);
    (void)::tcflush(fd, TCIOFLUSH);

    return fd;
}

class CPosixComPort final : public CComPortImpl {
public:
    ~CPosixComPort() override { Close(); }

    bool Open(const char* device, unsigned int baudRate, unsigned int parity, unsigned int byteSize,
              unsigned int stopBits) override;
    bool Close() override;
    bool Read(void* buffer, unsigned long size, unsigned long* got) override;
    bool Write(const void* buffer, unsigned long size, unsigned long* written) override;

private:
    // Registers a read or write; false when the port is closed or closing.
    // `fd` is -1 while the device is away.
    bool Enter(int& fd, int& wake);
    void Leave();
    // The read's device hung up: closes it (once no write uses it) so the
    // name is free for the receiver's return, and announces the loss.
    void ReleaseLostDevice(int fd);
    // For a read while the device is away: opens it again when the schedule
    // says so, until `deadline` or Close. The new descriptor, or -1.
    int Reopen(int wake, Clock::time_point deadline);

    std::mutex lock;
    std::condition_variable idle;  // users dropped
    int handle = -1;               // the device; -1 while it is away
    int wakeRead = -1;             // readable once Close has begun; -1 when the port is closed
    int wakeWrite = -1;
    bool closing = false;
    int users = 0;  // reads and writes running on the descriptors

    // What the device is opened again with. The schedule belongs to the
    // reads (one at a time, on the reader thread).
    std::string path;
    speed_t speedCode = 0;
    tcflag_t frameFlags = 0;
    unsigned int parityCode = 0;
    CReopenSchedule schedule;
};

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Milliseconds from now until `deadline`, rounded up so that a wait never
// ends a fraction of a millisecond early and turns into a busy loop.
int WaitMs(Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>((us + 999) / 1000, 1 << 30));
}

bool CPosixComPort::Open(const char* device, unsigned int baudRate, unsigned int parity,
                         unsigned int byteSize, unsigned int stopBits) {
    std::unique_lock<std::mutex> guard(lock);
    if (wakeRead >= 0) return false;  // CComPort never opens an open backend

    speed_t speed = 0;
    tcflag_t frame = 0;
    if (!SpeedCode(baudRate, speed) || !FrameFlags(parity, byteSize, stopBits, frame)) return false;

    if (device == nullptr || *device == '\0') return false;
    int fd = OpenConfigured(device, speed, frame, parity);
    if (fd < 0) return false;

    int wake[2] = {-1, -1};
    if (::pipe(wake) != 0) {
        platform::CloseDescriptor(fd);
        return false;
    }
    for (int end : wake) {
        (void)::fcntl(end, F_SETFD, FD_CLOEXEC);
        (void)::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }

    handle = fd;
    wakeRead = wake[0];
    wakeWrite = wake[1];
    closing = false;
    path = device;
    speedCode = speed;
    frameFlags = frame;
    parityCode = parity;
    schedule = CReopenSchedule();
    return true;
}

bool CPosixComPort::Close() {
    std::unique_lock<std::mutex> guard(lock);
    if (wakeRead < 0) return true;
    closing = true;
    idle.notify_all();  // a read waiting to release a lost device
    const char byte = 1;
    (void)!::write(wakeWrite, &byte, 1);
    idle.wait(guard, [this] { return users == 0; });
    if (handle >= 0) {
        (void)::tcflush(handle, TCIOFLUSH);
        (void)::flock(handle, LOCK_UN);
        platform::CloseDescriptor(handle);
    }
    platform::CloseDescriptor(wakeRead);
    platform::CloseDescriptor(wakeWrite);
    closing = false;
    return true;
}

bool CPosixComPort::Enter(int& fd, int& wake) {
    std::lock_guard<std::mutex> guard(lock);
    if (wakeRead < 0 || closing) return false;
    ++users;
    fd = handle;
    wake = wakeRead;
    return true;
}

void CPosixComPort::Leave() {
    std::lock_guard<std::mutex> guard(lock);
    --users;
    idle.notify_all();
}

void CPosixComPort::ReleaseLostDevice(int fd) {
    {
        std::unique_lock<std::mutex> guard(lock);
        // A write on the descriptor sees the hang-up too and leaves soon.
        idle.wait(guard, [this] { return users == 1 || closing; });
        if (closing || handle != fd) return;  // Close releases it
        (void)::flock(handle, LOCK_UN);
        platform::CloseDescriptor(handle);
    }
    schedule.Lost(NowMs());
    SendSourceEvent(GPS_EVENT_SOURCE_LOST);
}

int CPosixComPort::Reopen(int wake, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        if (schedule.IsDue(NowMs())) {
            int fd = -1;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (closing) return -1;
                fd = OpenConfigured(path.c_str(), speedCode, frameFlags, parityCode);
                if (fd >= 0) handle = fd;
            }
            if (fd >= 0) {
                schedule.Restored();
                SendSourceEvent(GPS_EVENT_SOURCE_BACK);
                return fd;
            }
            schedule.Failed(NowMs());
        }
        const Clock::time_point due =
            Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, schedule.DueMs() - NowMs()));
        pollfd wakeFd = {wake, POLLIN, 0};
        const int ready = ::poll(&wakeFd, 1, WaitMs(std::min(deadline, due)));
        if (ready > 0) return -1;  // Close has begun
    }
    return -1;
}

bool CPosixComPort::Read(void* buffer, unsigned long size, unsigned long* got) {
    if (got != nullptr) *got = 0;
    if (buffer == nullptr) return false;
    std::memset(buffer, 0, size);
    int fd = -1, wake = -1;
    if (!Enter(fd, wake)) return false;

    char* bytes = static_cast<char*>(buffer);
    const Clock::time_point start = Clock::now();
    const Clock::time_point totalDeadline =
        start + std::chrono::milliseconds(std::min(size, kLongestReadMs) + kTotalTimeoutConstantMs);
    if (fd < 0) fd = Reopen(wake, totalDeadline);
    if (fd < 0) {
        Leave();
        return false;  // still away, or closing
    }
    Clock::time_point lastByte = start;
    unsigned long count = 0;
    bool lineGone = false;  // hung up or failing: wait out the time-out, then fail

    while (count < size) {
        Clock::time_point deadline = totalDeadline;
        if (count > 0)
            deadline = std::min(deadline, lastByte + std::chrono::milliseconds(kIntervalTimeoutMs));
        if (Clock::now() >= deadline) break;

        pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = ::poll(fds, lineGone ? 1 : 2, WaitMs(deadline));
        if (ready < 0) {
            if (errno != EINTR) lineGone = true;
            continue;
        }
        if (ready == 0) continue;
        if (fds[0].revents != 0) break;  // Close has begun: hand back what came
        if (lineGone) continue;
        const short events = fds[1].revents;
        bool hungUp = false;
        if (events & POLLIN) {
            const ssize_t n = ::read(fd, bytes + count, size - count);
            if (n > 0) {
                const bool lineEnd = std::memchr(bytes + count, '\n', static_cast<std::size_t>(n)) != nullptr;
                count += static_cast<unsigned long>(n);
                lastByte = Clock::now();
                // A line end hands on what has come at once: a complete
                // sentence never waits for the quiet gap.
                if (lineEnd) break;
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                hungUp = true;  // end of file or I/O error: the device went away
            }
        } else if (events & (POLLHUP | POLLERR | POLLNVAL)) {
            hungUp = true;
        }
        if (hungUp) {
            lineGone = true;
            ReleaseLostDevice(fd);
        }
    }
    Leave();
    if (got != nullptr) *got = count;
    return count > 0 || !lineGone;
}

bool CPosixComPort::Write(const void* buffer, unsigned long size, unsigned long* written) {
    if (written != nullptr) *written = 0;
    if (buffer == nullptr && size != 0) return false;
    int fd = -1, wake = -1;
    if (!Enter(fd, wake)) return false;
    if (fd < 0) {
        Leave();
        return false;  // the device is away
    }
    const char* bytes = static_cast<const char*>(buffer);
    unsigned long count = 0;
    bool ok = true;
    while (count < size) {
        const ssize_t n = ::write(fd, bytes + count, size - count);
        if (n > 0) {
            count += static_cast<unsigned long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No write time-out: wait until the driver takes more, or Close.
            pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLOUT, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                ok = false;
                break;
            }
            if (fds[0].revents != 0 || (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                ok = false;
                break;
            }
            continue;
        }
        ok = false;
        break;
    }
    Leave();
    if (written != nullptr) *written = count;
    return ok;
}

}  // namespace

// The serial row of serial/PortBackends.cpp.
CComPortImpl* CreateSerialPort() {
    return new (std::nothrow) CPosixComPort();
}
