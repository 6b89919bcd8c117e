// The listener of replay --raw --listen on POSIX sockets and poll().
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "io/Errors.h"
#include "os/Descriptor.h"
#include "serve/GpsdServer.h"
#include "serve/LineBroadcast.h"
#include "serve/Sockets.h"

namespace teskgps {
namespace {

using Clock = std::chrono::steady_clock;

// Accept refuses a connection past this count, which bounds the memory: with the default 256 KiB
// queue, 256 clients hold at most 64 MiB, plus one block of Send each.
constexpr std::size_t kMostClients = 256;

struct Client {
    // -1 marks a client that is gone. It stays in `clients` until RemoveGone, so a loop over the
    // vector can close clients without moving the others.
    int fd = -1;
    std::string name;
    std::string out;
    // Bytes of `out` before this offset are already with the kernel. It never passes out.size(),
    // so Waiting cannot wrap around.
    std::size_t sent = 0;
    std::size_t Waiting() const { return out.size() - sent; }
};

}  // namespace

struct LineBroadcast::Impl {
    std::size_t queueBytes;
    std::string address;
    int listener = -1;
    std::string listeningOn;
    std::vector<Client> clients;

    void Accept();
    void Take(Client& c);
    void Flush(Client& c);
    void Drop(Client& c, const std::string& why);
    void RemoveGone();
    // Polls the listener, the clients and `stop` for at most `timeoutMs`;
    // false when `stop` is readable.
    bool Pass(int timeoutMs, int stop, bool accept);
};

// Closes but does not erase: Send calls this while it iterates over `clients`.
void LineBroadcast::Impl::Drop(Client& c, const std::string& why) {
    PrintError("replay", "dropped client " + c.name + ": " + why);
    CloseDescriptor(c.fd);
}

void LineBroadcast::Impl::Accept() {
    for (;;) {
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (fd < 0) {
            // Neither error says the backlog is empty: a signal came, or that one client gave up
            // before it was taken.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // none waiting, or out of descriptors: the next pass tries again
        }
        const std::string name = AddressText(reinterpret_cast<sockaddr*>(&peer));
        if (clients.size() >= kMostClients || !SetNonBlocking(fd)) {
            PrintError("replay",
                       "refused client " + name + ": " + std::to_string(kMostClients) + " are connected");
            // Taken and closed rather than left in the backlog, where it would keep the listener
            // readable and make every poll() return at once.
            CloseDescriptor(fd);
            continue;
        }
        TuneClient(fd);
        Client c;
        c.fd = fd;
        c.name = name;
        clients.push_back(std::move(c));
    }
}

// What the client sent is dropped; its end closes it.
void LineBroadcast::Impl::Take(Client& c) {
    char drop[4096];
    // At most 16 reads of 4096 bytes, 64 KiB a call, so a client that sends without pause cannot
    // hold up the others. poll() reports the rest in the next pass.
    for (int reads = 0; reads < 16 && c.fd >= 0; ++reads) {
        const ssize_t n = ::recv(c.fd, drop, sizeof drop, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        CloseDescriptor(c.fd);  // gone (or reset)
    }
}

void LineBroadcast::Impl::Flush(Client& c) {
    while (c.fd >= 0 && c.Waiting() > 0) {
        // Without MSG_NOSIGNAL, a client that has closed its end would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.Waiting(), MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        CloseDescriptor(c.fd);
        return;
    }
    // The sent part is cut off only once it is about half of the string, so a slow client does not
    // cost a move of the whole queue at each send. With 100 bytes in `out`, 30 sent stay in place;
    // at 60 sent, the last 40 move to the front.
    if (c.Waiting() == 0) {
        c.out.clear();
        c.sent = 0;
    } else if (c.sent >= c.out.size() / 2) {
        c.out.erase(0, c.sent);
        c.sent = 0;
    }
}

void LineBroadcast::Impl::RemoveGone() {
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                  clients.end());
}

bool LineBroadcast::Impl::Pass(int timeoutMs, int stop, bool accept) {
    std::vector<pollfd> fds;
    fds.reserve(clients.size() + 2);
    // poll() skips a negative descriptor and leaves its revents 0, so -1 serves for no `stop` and,
    // below, for a listener that is not to be polled.
    fds.push_back({stop, POLLIN, 0});
    fds.push_back({accept ? listener : -1, POLLIN, 0});
    // POLLOUT is asked for only when bytes wait: an idle socket is nearly always writable, and
    // poll() would return at once, over and over.
    for (const Client& c : clients)
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.Waiting() > 0 ? POLLOUT : 0)), 0});
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) return true;  // the time passed, or a signal (its byte shows in the next pass)
    if (fds[0].revents != 0) return false;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const short events = fds[i + 2].revents;
        // A hangup or error goes to Take too, where recv() reports it and the client is closed.
        // Flush then does nothing, as it checks `fd`.
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) Take(clients[i]);
        if ((events & POLLOUT) != 0) Flush(clients[i]);
    }
    // Accept and RemoveGone change `clients`, so they come after the loop, which pairs clients[i]
    // with fds[i + 2].
    if (fds[1].revents != 0) Accept();
    RemoveGone();
    return true;
}

LineBroadcast::LineBroadcast(std::size_t queueBytes) : impl_(new Impl) {
    impl_->queueBytes = queueBytes;
}

LineBroadcast::~LineBroadcast() {
    for (Client& c : impl_->clients) CloseDescriptor(c.fd);
    CloseDescriptor(impl_->listener);
}

bool LineBroadcast::Listen(const std::string& address, const std::string& port, std::string& error) {
    Impl& s = *impl_;
    s.address = address;
    return ListenOn(address, port, s.listener, s.listeningOn, error);
}

std::string LineBroadcast::ListeningOn() const {
    return impl_->listeningOn;
}

std::string LineBroadcast::Warning() const {
    return ListenWarning(impl_->address);
}

bool LineBroadcast::ServeUntil(Clock::time_point when, int stop) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
        // The cast to milliseconds cuts off the fraction, so one is added: 2.7 ms left gives 2,
        // and a wait of 3. Longer waits go in steps of a second.
        const int timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, 1000)));
        if (!impl_->Pass(left > 0 ? timeout : 0, stop, true)) return false;
        // Tested after the pass, so even a `when` already past gets one pass that does not wait,
        // and `stop` is still noticed.
        if (left <= 0) return true;
    }
}

bool LineBroadcast::AwaitClient(int stop) {
    while (impl_->clients.empty()) {
        if (!impl_->Pass(1000, stop, true)) return false;
    }
    return true;
}

void LineBroadcast::Send(const std::string& bytes) {
    Impl& s = *impl_;
    for (Client& c : s.clients) {
        if (c.fd < 0) continue;
        // A block of lines due together may be larger than the queue: a
        // client is dropped once it is a whole queue behind.
        if (c.Waiting() >= s.queueBytes) {
            s.Drop(c,
                   std::to_string(s.queueBytes / 1024) + " KiB behind (it reads slower than the log goes)");
            continue;
        }
        // The check above comes before the append: a client 255 KiB behind a 256 KiB queue still
        // gets a block of 100 KiB, and is dropped at the next Send if it is still 256 KiB or more
        // behind.
        c.out += bytes;
        s.Flush(c);
    }
    s.RemoveGone();
}

bool LineBroadcast::Finish(Clock::duration grace, int stop) {
    Impl& s = *impl_;
    const Clock::time_point end = Clock::now() + grace;
    bool stopped = false;
    for (;;) {
        bool waiting = false;
        for (const Client& c : s.clients) waiting = waiting || c.Waiting() > 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Running out of `grace` is not a failure: the result is false only for `stop`. A `grace`
        // of zero closes the clients without a pass.
        if (!waiting || left <= 0) break;
        if (!s.Pass(static_cast<int>(std::min<long long>(left + 1, 1000)), stop, false)) {
            stopped = true;
            break;
        }
    }
    for (Client& c : s.clients) {
        if (c.fd < 0) continue;
        if (c.Waiting() > 0) PrintError("replay", "client " + c.name + " did not take the last lines");
        // What the client sent and the loop has not read would make the
        // close a reset, which can cost the client the last lines.
        (void)::shutdown(c.fd, SHUT_WR);
        s.Take(c);
        CloseDescriptor(c.fd);
    }
    s.clients.clear();
    CloseDescriptor(s.listener);
    return !stopped;
}

std::size_t LineBroadcast::clients() const {
    return impl_->clients.size();
}

}  // namespace teskgps
