// The other end of a network source, on the loopback interface: a TCP server
// that takes one connection at a time (a multiplexer, or a stand-in for
// gpsd), a UDP sender, and ports the kernel has free. POSIX sockets; every
// descriptor is closed on exec, so programs a test starts hold none of them.
#pragma once

#include <string>

namespace testsupport {

class TcpPeer {
public:
    TcpPeer() = default;
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    // Listens on 127.0.0.1:`port`; 0 lets the kernel choose (see port()).
    bool Listen(int port = 0);
    int port() const { return port_; }
    // Waits up to `timeoutMs` for a connection and takes it (in place of
    // the one before).
    bool Accept(int timeoutMs);
    bool Send(const std::string& bytes);
    // One line from the connection (its LF included), within `timeoutMs`.
    std::string ReceiveLine(int timeoutMs);
    // Closes the connection, then the listening socket: the source has gone.
    void Stop();

private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

// A TCP or UDP port free on 127.0.0.1 a moment ago (the kernel's choice), for
// a program that must be told its port (gpsd -S, udp://:PORT).
int FreeTcpPort();
int FreeUdpPort();

// A TCP port on 127.0.0.1 whose peer never answers a new connection: it
// listens with the smallest backlog and never accepts, and a connection of its
// own fills that backlog, so the kernel drops every further SYN (Linux) and a
// client waits as for a host that is gone.
class SilentTcpPeer {
public:
    SilentTcpPeer() = default;
    ~SilentTcpPeer();
    SilentTcpPeer(const SilentTcpPeer&) = delete;
    SilentTcpPeer& operator=(const SilentTcpPeer&) = delete;

    // False when the port could not be made or its backlog not filled
    // within `timeoutMs`.
    bool Listen(int timeoutMs);
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// Waits up to `timeoutMs` until some socket of this machine is trying to
// connect to 127.0.0.1:`port` (its SYN sent and not answered, as
// /proc/net/tcp lists it).
bool WaitUntilConnecting(int port, int timeoutMs);

// Sends `datagram` to 127.0.0.1:`port`.
bool SendDatagram(int port, const std::string& datagram);

// Waits up to `timeoutMs` until a UDP socket of this machine is bound to
// `port`, as the kernel lists them in /proc/net/udp and udp6. Looking there
// takes the port from nobody (a bind of the test's own to find out would make
// the program's bind fail when both came at once).
bool WaitUntilUdpBound(int port, int timeoutMs);

}  // namespace testsupport
