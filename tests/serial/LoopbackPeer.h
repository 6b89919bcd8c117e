// The other end of a network source, on the loopback interface: a TCP server
// that accepts one connection at a time (a multiplexer, or a stand-in for
// gpsd), and a UDP sender.
#pragma once

#include <string>

namespace serialtest {

class TcpPeer {
public:
    TcpPeer() = default;
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    // Listens on 127.0.0.1:`port`; 0 lets the kernel choose (see port()).
    bool Listen(int port = 0);
    int port() const { return port_; }
    // Waits up to `timeoutMs` for a connection and takes it.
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

// A UDP port free on 127.0.0.1 a moment ago (the kernel's choice).
int FreeUdpPort();

// Sends `datagram` to 127.0.0.1:`port`.
bool SendDatagram(int port, const std::string& datagram);

}  // namespace serialtest
